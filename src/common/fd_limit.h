// The process's limit on open descriptors.
#pragma once

#include <cstdint>

#include "common/result.h"

namespace quorvex {

// Raises the soft RLIMIT_NOFILE to the hard limit, so that a burst of connections or files does
// not starve other threads of descriptors first. Answers the soft limit in force afterwards; on
// failure the limit is left as it was. Any thread; meant to be called once, first thing in main.
Result<std::uint64_t> raise_fd_limit();

}  // namespace quorvex
