// Day keys: the local calendar date "%Y-%m-%d" of an instant in the machine's time zone.
#pragma once

#include <string>

#include "common/clock.h"

namespace quorvex {

// The local date of `ts_ms` (milliseconds floor-divided to seconds), in the zone in force at that
// instant; the zone (TZ or /etc/localtime) is re-read on every call, so a change of zone applies
// at once. The year has at least four digits ("-0001" for 2 BC). Range: what glibc's localtime_r
// places, years whose tm_year fits an int (about ±2.1e9); outside it the empty text. Any thread.
std::string day_key(Timestamp ts_ms);

}  // namespace quorvex
