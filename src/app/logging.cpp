#include "app/logging.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>
#include <utility>

#include "common/paths.h"
#include "common/thread_annotations.h"

namespace quorvex {
namespace {

// A record is one line: control characters (text from the page can reach a message) are written
// as escapes so that no message can end its line or forge the next one. Tabs stay.
void append_one_line(std::string& line, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if ((byte < 0x20 && c != '\t') || byte == 0x7f) {
      line += "\\x";
      line += kHex[byte >> 4];
      line += kHex[byte & 0xf];
    } else {
      line += c;
    }
  }
}

std::string format_line(Timestamp ts_ms, std::string_view level_text, std::string_view target,
                        std::string_view message) {
  const auto secs = static_cast<std::time_t>(ts_ms >= 0 ? ts_ms / 1000 : (ts_ms - 999) / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  std::array<char, 32> stamp{};
  std::strftime(stamp.data(), stamp.size(), "[%Y-%m-%d][%H:%M:%S]", &tm);
  std::string line(stamp.data());
  line += '[';
  line += level_text;
  line += "][";
  append_one_line(line, target);
  line += "] ";
  append_one_line(line, message);
  return line;
}

const char* level_name(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "ERROR";
    case LogLevel::kWarn:
      return "WARN";
    case LogLevel::kInfo:
      return "INFO";
    case LogLevel::kDebug:
      return "DEBUG";
    case LogLevel::kTrace:
      return "TRACE";
  }
  return "INFO";
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // dropped
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Standard output may be a pipe whose reader is gone: that write must fail, not end the program.
// SIGPIPE is held back for this thread during the write, and one it raised is consumed.
void write_stdout(std::string_view bytes) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t old_mask;
  if (::pthread_sigmask(SIG_BLOCK, &pipe_only, &old_mask) != 0) return;  // dropped
  sigset_t pending;
  const bool was_pending = ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  write_all(STDOUT_FILENO, bytes);
  if (!was_pending) {
    const timespec no_wait{};
    while (::sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

// The one log file, deleted and begun anew at the size limit.
class LogFile {
 public:
  Result<void> open(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    const std::string path = (std::filesystem::path(dir) / kLogFileName).string();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && static_cast<std::uintmax_t>(st.st_size) >= kLogFileLimitBytes) {
      ::unlink(path.c_str());
    }
    const int fd = open_fd(path, 0);
    if (fd < 0) return make_error(ErrorCode::kIo, "cannot open log file " + path);
    MutexLock lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    path_ = path;
    return {};
  }

  void close() {
    MutexLock lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  void write_line(const std::string& line) {
    MutexLock lock(mutex_);
    write_stdout(line);
    if (fd_ < 0) return;
    struct stat st {};
    const std::uintmax_t size = ::fstat(fd_, &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
    if (size > 0 && size + line.size() > kLogFileLimitBytes) {
      ::close(fd_);
      ::unlink(path_.c_str());
      fd_ = open_fd(path_, O_TRUNC);
      if (fd_ < 0) return;
    }
    write_all(fd_, line);
  }

 private:
  static int open_fd(const std::string& path, int extra) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | extra, 0644);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  Mutex mutex_;
  int fd_ GUARDED_BY(mutex_) = -1;
  std::string path_ GUARDED_BY(mutex_);
};

LogFile& log_file() {
  static auto* file = new LogFile();  // outlives every thread that may still log at exit
  return *file;
}

// The log sink: one line per record of an enabled level, to standard output and the file.
void write_record(LogLevel level, std::string_view target, std::string_view message) {
  if (!log_level_enabled(level)) return;
  log_file().write_line(format_line(utc_now_ms(), level_name(level), target, message) + "\n");
}

}  // namespace

std::string format_log_line(Timestamp ts_ms, LogLevel level, std::string_view target,
                            std::string_view message) {
  return format_line(ts_ms, level_name(level), target, message);
}

bool log_level_enabled(LogLevel level) {
  return level == LogLevel::kError || level == LogLevel::kWarn || level == LogLevel::kInfo;
}

Result<void> init_logging(const std::string& log_dir) {
  if (auto opened = log_file().open(log_dir); !opened) return opened;
  set_log_sink(write_record);
  return {};
}

void shutdown_logging() {
  set_log_sink({});
  log_file().close();
}

}  // namespace quorvex
