// Day keys: the local calendar date "%Y-%m-%d" of an instant in the machine's time zone.
#pragma once

#include <string>

#include "common/clock.h"

namespace quorvex {

// The local date of `ts_ms` (milliseconds floor-divided to seconds). The empty text when the
// instant lies outside the range localtime_r can place (years beyond what a 32-bit tm_year holds).
std::string day_key(Timestamp ts_ms);

}  // namespace quorvex
