// Log records with a level and the target of the module that wrote them.
//
// The core writes records through `log_record`; the process installs one sink at start-up
// (`set_log_sink`). Without a sink, records are dropped. Thread-safe.
#pragma once

#include <functional>
#include <string_view>

namespace quorvex {

enum class LogLevel { kError, kWarn, kInfo, kDebug, kTrace };

// Log targets of the modules that log.
inline constexpr std::string_view kTargetCommands = "app_lib::commands";
inline constexpr std::string_view kTargetBridge = "app_lib::bridge";
inline constexpr std::string_view kTargetApp = "app_lib";

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Replaces the process-wide sink; pass an empty function to drop records again.
void set_log_sink(LogSink sink);

void log_record(LogLevel level, std::string_view target, std::string_view message);

}  // namespace quorvex
