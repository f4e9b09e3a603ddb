// Clang thread-safety annotations; no-ops on other compilers.
#pragma once

#include <mutex>

#if defined(__clang__)
// Under Clang each macro below expands to the matching attribute, which -Wthread-safety checks.
// Elsewhere QUORVEX_TSA drops its argument, so the annotations compile to nothing.
#define QUORVEX_TSA(x) __attribute__((x))
#else
#define QUORVEX_TSA(x)
#endif

#define CAPABILITY(x) QUORVEX_TSA(capability(x))
#define SCOPED_CAPABILITY QUORVEX_TSA(scoped_lockable)
#define GUARDED_BY(x) QUORVEX_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) QUORVEX_TSA(pt_guarded_by(x))
#define EXCLUSIVE_LOCKS_REQUIRED(...) QUORVEX_TSA(exclusive_locks_required(__VA_ARGS__))
#define LOCKS_EXCLUDED(...) QUORVEX_TSA(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) QUORVEX_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QUORVEX_TSA(release_capability(__VA_ARGS__))

namespace quorvex {

// A std::mutex the analysis understands.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }

 private:
  std::mutex m_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  // Locks in the constructor and unlocks in the destructor. Copying is deleted, so one guard can
  // never unlock the same mutex twice.
  explicit MutexLock(Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~MutexLock() RELEASE() { m_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& m_;
};

}  // namespace quorvex
