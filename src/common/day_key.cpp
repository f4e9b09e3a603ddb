#include "common/day_key.h"

#include <time.h>

#include <cstdio>
#include <ctime>

namespace quorvex {

std::string day_key(Timestamp ts_ms) {
  // Floor division, so that -1 ms is the last millisecond of the day before the epoch.
  Timestamp seconds = ts_ms / 1000;
  if (ts_ms % 1000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  // glibc's localtime_r reads the zone only once per process unless tzset runs.
  tzset();
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return {};
  const long long year = static_cast<long long>(local.tm_year) + 1900;
  char buf[40];
  const int n = std::snprintf(buf, sizeof buf, "%s%04lld-%02d-%02d", year < 0 ? "-" : "",
                              year < 0 ? -year : year, local.tm_mon + 1, local.tm_mday);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace quorvex
