// Open descriptors of a process, counted from /proc (Linux).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace quorvex::testing {

// The number of descriptors process `pid` holds open (this process when 0); -1 when /proc
// cannot be read.
inline int open_descriptor_count(pid_t pid = 0) {
  const std::string dir = pid == 0 ? std::string("/proc/self/fd") : "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  int count = 0;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++count;
  // This process's count includes the descriptor of the directory being read.
  return ec ? -1 : count - (pid == 0 ? 1 : 0);
}

}  // namespace quorvex::testing
