// A file descriptor owned by one object, and the poll timeout left before a deadline.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace quorvex {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { close(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // False when the descriptor was open and closing it failed (written data may not have reached
  // the file). The descriptor is released either way.
  bool close() {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

// Milliseconds from now until `deadline`, never below `floor_ms` (0 polls without waiting; a
// library that reads 0 as "no timeout" wants 1).
inline int remaining_ms(std::chrono::steady_clock::time_point deadline, int floor_ms = 0) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  return static_cast<int>(std::clamp<long long>(left, floor_ms, 1LL << 30));
}

}  // namespace quorvex
