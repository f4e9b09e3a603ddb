// The process logger: records of levels Error, Warn and Info (Debug and Trace are dropped) go to
// standard output and to one file, each as one line
//   [YYYY-MM-DD][HH:MM:SS][LEVEL][target] message
// with the UTC date and time and LEVEL one of ERROR, WARN, INFO. Line breaks and other control
// characters (not tabs) in the target or message are written as \n, \r and \xhh.
//
// The file is `kLogFileName` in the log directory. It holds at most one run of lines: when a write
// would take a non-empty file past 40000 bytes, the file is deleted and begun anew with that line,
// and a file of 40000 bytes or more found at start is deleted. Writes that fail are dropped,
// a write to a standard output whose reader has gone included (it raises no SIGPIPE).
//
// Records reach it through `log_record` (common/log.h); GLib's own messages are not records and
// keep GLib's default writer. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "common/log.h"
#include "common/result.h"

namespace quorvex {

inline constexpr std::uintmax_t kLogFileLimitBytes = 40000;

// Creates `log_dir` (with parents), opens the log file and installs the logger as the log sink.
// The setup step passes the resolved `app_log_dir()` (common/paths.h).
// A later call moves logging to the new directory. Fails when the directory or the file cannot be
// made; the previous logger then stays installed.
Result<void> init_logging(const std::string& log_dir);

// Removes the logger again (tests); records are dropped afterwards.
void shutdown_logging();

// One record line, without the line break.
std::string format_log_line(Timestamp ts_ms, LogLevel level, std::string_view target,
                            std::string_view message);

// Whether records of `level` are written (Info and above).
bool log_level_enabled(LogLevel level);

}  // namespace quorvex
