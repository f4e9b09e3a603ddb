// Shared test helpers: result assertions and a per-fixture temporary directory.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/result.h"

#define ASSERT_OK(expr)                                                                 \
  do {                                                                                  \
    const auto& quorvex_r_ = (expr);                                                    \
    ASSERT_TRUE(quorvex_r_.ok()) << #expr << " failed: " << quorvex_r_.error().message; \
  } while (0)

#define EXPECT_OK(expr)                                                                 \
  do {                                                                                  \
    const auto& quorvex_r_ = (expr);                                                    \
    EXPECT_TRUE(quorvex_r_.ok()) << #expr << " failed: " << quorvex_r_.error().message; \
  } while (0)

namespace quorvex::testing {

// A fresh directory under the system temp dir, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvex-test-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object, restoring the old value after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (had_)
      ::setenv(name_.c_str(), old_.c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_ = false;
};

// Sets the immutable attribute (chattr +i) of a file or directory for the lifetime of the object:
// no process, root included, may then write it, and a directory takes no new entries. Needs
// CAP_LINUX_IMMUTABLE and a file system that keeps the attribute; ok() tells whether it was set.
class ScopedImmutable {
 public:
  explicit ScopedImmutable(const std::string& path) : path_(path) { ok_ = set(true); }
  ~ScopedImmutable() { release(); }
  ScopedImmutable(const ScopedImmutable&) = delete;
  ScopedImmutable& operator=(const ScopedImmutable&) = delete;

  bool ok() const { return ok_; }
  void release() {
    if (ok_) set(false);
    ok_ = false;
  }

 private:
  bool set(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::string path_;
  bool ok_ = false;
};

}  // namespace quorvex::testing
