/*
 * Reads the system clock as UTC epoch milliseconds, for both the free function and SystemClock.
 */
#include "common/clock.h"

namespace quorvex {

Timestamp utc_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Timestamp SystemClock::now_ms() { return utc_now_ms(); }

}  // namespace quorvex
