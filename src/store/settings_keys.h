// The keys of the settings table (`Store::get_setting` / `set_setting`), one row per key.
#pragma once

namespace quorvex {

// The first start's timestamp as signed decimal text; written once, by the setup step.
inline constexpr const char* kSettingFirstRunTs = "firstRunTs";
// "1" (on) or "0" (off); tracking starts enabled only on exactly "1".
inline constexpr const char* kSettingTrackingEnabled = "trackingEnabled";
// Present (written as "1") once the user was asked about tracking; the value is not read.
inline constexpr const char* kSettingTrackingPrompted = "trackingPrompted";
// The web application's address, as `set_app_url` accepted it.
inline constexpr const char* kSettingAppUrl = "appUrl";
// The marked digest of the bridge key, never the key itself (`Store::store_bridge_key`).
inline constexpr const char* kSettingBridgeKey = "bridgeKey";

}  // namespace quorvex
