// The logging facility: records of level Info and above go to standard output and to one log file
// that is deleted and begun anew when a write would take it past `max_bytes` (or when it already
// holds that much when logging starts). One line a record:
//   [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/log.h"
#include "common/result.h"
#include "common/thread_annotations.h"

namespace quorvex {

inline constexpr std::uint64_t kLogFileLimit = 40000;

// The record line without its newline; `ts` is the UTC time in epoch milliseconds.
std::string format_log_line(Timestamp ts, LogLevel level, std::string_view target,
                            std::string_view message);

class LogFile {
 public:
  // Opens (creating the directory) `dir`/`file_name` for appending. Fails when it cannot.
  static Result<std::unique_ptr<LogFile>> open(const std::string& dir, const std::string& file_name,
                                               std::uint64_t max_bytes = kLogFileLimit,
                                               bool echo_to_stdout = true);
  ~LogFile();

  // Any thread. Debug and Trace records are dropped.
  void write(LogLevel level, std::string_view target, std::string_view message);

 private:
  LogFile(std::string path, std::FILE* file, std::uint64_t size, std::uint64_t max_bytes, bool echo);
  void reopen_empty() EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const std::string path_;
  const std::uint64_t max_bytes_;
  const bool echo_;
  Mutex mutex_;
  std::FILE* file_ GUARDED_BY(mutex_);
  std::uint64_t size_ GUARDED_BY(mutex_);
};

// Opens the log file in the application's log directory and installs it as the process-wide
// log sink. Fails when the file cannot be opened.
Result<void> install_logging();

}  // namespace quorvex
