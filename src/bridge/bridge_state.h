// `BridgeState`: the bridge's port and the time of its last accepted span post. One per process.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvex {

struct BridgeState {
  std::uint16_t port = 43117;               // never changes after creation
  std::atomic<std::int64_t> last_web_ts{0};  // epoch ms; 0 until a post had a valid span
};

}  // namespace quorvex
