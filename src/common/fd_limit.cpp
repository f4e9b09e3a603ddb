/*
 * Raises the soft open-descriptor limit to the hard limit and reports the soft limit in force
 * afterwards.
 */
#include "common/fd_limit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvex {

Result<std::uint64_t> raise_fd_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return make_error(ErrorCode::kIo, std::string("getrlimit: ") + std::strerror(errno));
  }
  // setrlimit is skipped when the soft limit already equals the hard one; errno is read right
  // after the failing call to build the message.
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      return make_error(ErrorCode::kIo, std::string("setrlimit: ") + std::strerror(errno));
    }
    // The answer comes from the values just set, not from a second getrlimit.
    limit = raised;
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace quorvex
