// `BridgeState`: the bridge's port, the time of its last accepted span post and whether the store
// is failing it. One per process,
// shared by the shell's state registry and the bridge thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace quorvex {

inline constexpr std::uint16_t kDefaultBridgePort = 43117;
inline constexpr const char* kBridgePortEnv = "QUORVEX_BRIDGE_PORT";

struct BridgeState {
  std::uint16_t port = kDefaultBridgePort;   // never changes after creation; 0 = system's choice
  std::atomic<std::int64_t> last_web_ts{0};  // epoch ms; 0 until a post had a span kept
  // Bridge thread only: the store failed the latest post that reached it, and that was logged.
  std::atomic<bool> store_failing{false};
};

// The port that the text of QUORVEX_BRIDGE_PORT names: an optional "+" and one or more ASCII
// digits of value at most 65535 (leading zeros allowed). Anything else, and an absent value, gives
// 43117.
std::uint16_t parse_bridge_port(std::optional<std::string_view> text);

// A fresh state with the port from the environment and `last_web_ts` 0.
std::shared_ptr<BridgeState> bridge_state_from_env();

}  // namespace quorvex
