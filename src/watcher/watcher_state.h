// `Watcher`: the shared tracking state, one per process.
//
// Written by the sampling thread, the tray and the tracking commands; read by the commands, the
// tray and the bridge. Each field is an independent atomic cell: plain loads and stores, no lock,
// no ordering between fields, so a reader may combine values of two passes.
#pragma once

#include <atomic>
#include <cstdint>

namespace quorvex {

struct Watcher {
  std::atomic<std::int64_t> last_sample_ts{0};
  std::atomic<std::int64_t> presence_start_ts{0};  // 0 when no presence interval is open
  std::atomic<std::int64_t> presence_end_ts{0};    // 0 when no presence interval is open
  std::atomic<bool> tracking_enabled{false};
  std::atomic<bool> paused{false};
  std::atomic<bool> titles_visible{false};  // set once a focused window had a non-empty title
};

}  // namespace quorvex
