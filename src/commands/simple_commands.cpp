/*
 * Small command bodies that read or write the app address setting, report the bridge port and the
 * shell version, open an allowed address, store the bridge key or hand over a pending deep link.
 */
#include <cstdlib>
#include <string>

#include "bridge/bridge_state.h"
#include "commands/command_bodies.h"
#include "commands/deep_link.h"
#include "commands/url_policy.h"
#include "common/text.h"
#include "common/version.h"
#include "store/settings_keys.h"
#include "store/store.h"

namespace quorvex::commands {

using json::OrderedJson;

JsonReply app_url(const Call& call) {
  Store& store = call.store();
  // The QUORVEX_APP_URL environment variable wins over the stored setting, but only when it is
  // valid UTF-8; an invalid value falls through to the stored one.
  if (const char* env = std::getenv("QUORVEX_APP_URL"); env != nullptr && is_valid_utf8(env)) {
    return JsonReply::value(env);
  }
  auto stored = store.get_setting(kSettingAppUrl);
  // With no stored address, the reply is empty.
  return stored ? JsonReply::value(*stored) : JsonReply{};
}

JsonReply bridge_info(const Call& call) {
  OrderedJson info = OrderedJson::object();
  info["port"] = call.bridge().port;
  return JsonReply::value(info);
}

JsonReply open_external(const Call& call) {
  const std::string url = call.args.text("url");
  // A disallowed address is dropped without an error; the reply is empty either way.
  if (allowed_url(url)) launch_opener(url);
  return {};
}

// Does nothing and answers an empty reply.
JsonReply open_screen_settings(const Call&) { return {}; }

JsonReply set_app_url(const Call& call) {
  const std::string url = call.args.text("url");
  Store& store = call.store();
  // Applies the same address policy as open_external, so a refused address leaves the stored
  // setting unchanged.
  if (allowed_url(url)) store.set_setting(kSettingAppUrl, url);
  return {};
}

JsonReply set_bridge_key(const Call& call) {
  const std::string key = call.args.text("key");
  call.store().store_bridge_key(key);
  return {};
}

JsonReply shell_version(const Call&) { return JsonReply::value(kVersion); }

JsonReply take_pending_deep_link(const Call& call) {
  auto url = call.pending().take();
  // An absent link answers an empty reply.
  return url ? JsonReply::value(*url) : JsonReply{};
}

}  // namespace quorvex::commands
