#include "bridge/bridge_state.h"

#include <cstdlib>

namespace quorvex {

std::uint16_t parse_bridge_port(std::optional<std::string_view> text) {
  if (!text) return kDefaultBridgePort;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultBridgePort;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultBridgePort;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked per digit so that a long run of digits cannot wrap around.
    if (value > 65535) return kDefaultBridgePort;
  }
  return static_cast<std::uint16_t>(value);
}

std::shared_ptr<BridgeState> bridge_state_from_env() {
  auto state = std::make_shared<BridgeState>();
  const char* raw = std::getenv(kBridgePortEnv);
  state->port = parse_bridge_port(raw ? std::optional<std::string_view>(raw) : std::nullopt);
  return state;
}

}  // namespace quorvex
