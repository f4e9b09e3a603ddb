// OS seams for time: the UTC wall clock and a sleeper. Tests inject their own.
#pragma once

#include <chrono>
#include <cstdint>

namespace quorvex {

// Milliseconds since the Unix epoch, UTC, sub-millisecond part truncated.
using Timestamp = std::int64_t;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Timestamp now_ms() = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Blocks the calling thread for about `ms`; may return early when woken (see implementations).
  virtual void sleep_ms(std::int64_t ms) = 0;
};

// The real UTC clock.
class SystemClock final : public Clock {
 public:
  Timestamp now_ms() override;
};

// The current UTC time in epoch milliseconds.
Timestamp utc_now_ms();

}  // namespace quorvex
