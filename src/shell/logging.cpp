/*
 * Turns log records into dated text lines and appends them to a size-capped file, echoing each
 * line to standard output when asked. `format_log_line` builds the line from a millisecond UTC
 * timestamp. `LogFile::open` measures any existing file and picks append or truncate. `write`
 * drops low levels, formats outside the lock, then under the mutex echoes the line, resets the
 * file if the line would overflow it, and writes. `install_logging` hands one `LogFile` to the
 * process-wide sink.
 */
#include "shell/logging.h"

#include <ctime>
#include <filesystem>
#include <system_error>

#include "common/paths.h"

namespace quorvex {
namespace {

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kError: return "ERROR";
    case LogLevel::kWarn: return "WARN";
    case LogLevel::kInfo: return "INFO";
    case LogLevel::kDebug: return "DEBUG";
    case LogLevel::kTrace: return "TRACE";
  }
  // Reached only for a value that matches no enumerator, such as an out-of-range cast; it is then
  // labelled INFO.
  return "INFO";
}

}  // namespace

std::string format_log_line(Timestamp ts, LogLevel level, std::string_view target,
                            std::string_view message) {
  // Floor division, so times before the epoch fall in the right second: ts = -1 gives (-1 - 999) /
  // 1000 = -1, where plain -1 / 1000 would give 0. ts = 1500 gives 1.
  std::time_t secs = static_cast<std::time_t>(ts >= 0 ? ts / 1000 : (ts - 999) / 1000);
  std::tm tm{};
  // Broken down in UTC, not local time, so the stamp matches the header's promise of UTC.
  gmtime_r(&secs, &tm);
  char stamp[32];
  // The stamp "[YYYY-MM-DD][HH:MM:SS]" is 22 characters for a four-digit year, so 32 bytes leave
  // room for the terminator.
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M:%S]", &tm);
  std::string line = stamp;
  line += '[';
  line += level_name(level);
  line += "][";
  line += target;
  line += "] ";
  line += message;
  return line;
}

Result<std::unique_ptr<LogFile>> LogFile::open(const std::string& dir, const std::string& file_name,
                                               std::uint64_t max_bytes, bool echo_to_stdout) {
  std::error_code ec;
  // A failure here is not reported on its own; it shows up as the fopen below failing.
  std::filesystem::create_directories(dir, ec);
  std::string path = (std::filesystem::path(dir) / file_name).string();
  std::uint64_t size = 0;
  // A missing file leaves `ec` set and `size` at 0, so the file is created by appending.
  if (auto s = std::filesystem::file_size(path, ec); !ec) size = s;
  // A file already at the limit is begun anew.
  std::FILE* f = std::fopen(path.c_str(), size >= max_bytes ? "w" : "a");
  if (f == nullptr) return make_error(ErrorCode::kIo, "cannot open log file " + path);
  // After "w" truncation the file is empty, so the count restarts. With `max_bytes` 0 this branch
  // is always taken.
  if (size >= max_bytes) size = 0;
  return std::unique_ptr<LogFile>(new LogFile(path, f, size, max_bytes, echo_to_stdout));
}

LogFile::LogFile(std::string path, std::FILE* file, std::uint64_t size, std::uint64_t max_bytes,
                 bool echo)
    : path_(std::move(path)), max_bytes_(max_bytes), echo_(echo), file_(file), size_(size) {}

LogFile::~LogFile() {
  MutexLock lock(mutex_);
  if (file_ != nullptr) std::fclose(file_);
}

// Runs with the mutex held, from `write`. When fopen fails, `file_` stays null and `size_` stays
// 0, so later records are only echoed.
void LogFile::reopen_empty() {
  if (file_ != nullptr) std::fclose(file_);
  std::error_code ec;
  std::filesystem::remove(path_, ec);
  file_ = std::fopen(path_.c_str(), "w");
  size_ = 0;
}

void LogFile::write(LogLevel level, std::string_view target, std::string_view message) {
  // Dropped before formatting and locking, so Debug and Trace calls cost almost nothing.
  if (level == LogLevel::kDebug || level == LogLevel::kTrace) return;
  std::string line = format_log_line(utc_now_ms(), level, target, message);
  line += '\n';
  // The lock keeps one line's echo, size check and file write together against other threads.
  // Formatting above stays outside it.
  MutexLock lock(mutex_);
  if (echo_) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  // The `size_ > 0` guard lets a line longer than the limit still go into an empty file instead of
  // resetting it every time. With a limit of 100, size 90 and a 20-byte line, 110 > 100, so the
  // file is begun anew and ends at 20.
  if (size_ > 0 && size_ + line.size() > max_bytes_) reopen_empty();
  // When reopening failed, the record has only gone to standard output.
  if (file_ == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  size_ += line.size();
}

Result<void> install_logging() {
  auto file = LogFile::open(app_log_dir(), kLogFileName);
  if (!file) return file.error();
  // A shared_ptr can be copied into the lambda, which a unique_ptr cannot. The `LogFile` lives as
  // long as a copy of the sink does.
  std::shared_ptr<LogFile> shared = std::move(*file);
  set_log_sink([shared](LogLevel level, std::string_view target, std::string_view message) {
    shared->write(level, target, message);
  });
  return {};
}

}  // namespace quorvex
