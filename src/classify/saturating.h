// Arithmetic on stored times and their sums. Spans come from a database that may have been edited
// by hand, so timestamps can sit anywhere in the signed 64-bit range: differences and sums are
// taken in 128 bits and brought back saturated at the ends of the range. Values that fit are
// unchanged.
#pragma once

#include <cstdint>
#include <limits>

namespace quorvex {

__extension__ using WideInt = __int128;

constexpr std::int64_t saturate(WideInt value) {
  constexpr WideInt kLow = std::numeric_limits<std::int64_t>::min();
  constexpr WideInt kHigh = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value < kLow ? kLow : value > kHigh ? kHigh : value);
}

constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) { return saturate(WideInt{a} + b); }

// Adds in place: `total` saturates instead of overflowing.
constexpr void add_saturated(std::int64_t& total, std::int64_t value) {
  total = saturating_add(total, value);
}

}  // namespace quorvex
