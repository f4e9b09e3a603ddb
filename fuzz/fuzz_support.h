// Shared pieces of the fuzz targets: stand-ins for the shell and the clock, a scratch directory
// for a real store, and a check that stops the run with a message when a property fails.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/app_handle.h"
#include "common/clock.h"

// Stops the run: libFuzzer keeps the input that got here as a crash artifact.
#define FUZZ_CHECK(cond, what)                                              \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "fuzz property failed: %s (%s)\n", what, #cond); \
      std::abort();                                                         \
    }                                                                       \
  } while (0)

namespace quorvex::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text before the first line feed and the text after it (empty when there is none).
inline std::pair<std::string_view, std::string_view> split_first_line(std::string_view text) {
  const std::size_t lf = text.find('\n');
  if (lf == std::string_view::npos) return {text, {}};
  return {text.substr(0, lf), text.substr(lf + 1)};
}

// 2026-01-02T09:00:00Z, so that seeds with spans of that morning pass validation.
inline constexpr Timestamp kFuzzNow = 1767344400000;

class FixedClock final : public Clock {
 public:
  Timestamp now_ms() override { return kFuzzNow; }
};

// Window `main` exists and shows a page of the web application; every action does nothing.
class QuietApp final : public AppHandle {
 public:
  bool main_window_exists() override { return true; }
  void show_main_window() override {}
  void unminimize_main_window() override {}
  void focus_main_window() override {}
  std::optional<std::string> main_window_url() override { return "http://localhost:3030/today?tab=2"; }
  void eval_in_main_window(std::string script) override { last_script = std::move(script); }
  void emit_event(std::string_view name, std::string payload_json) override {
    last_event = std::string(name);
    last_payload = std::move(payload_json);
    ++events;
  }
  void refresh_tray_menu() override {}
  void exit_app(int) override {}

  std::string last_script;
  std::string last_event;
  std::string last_payload;
  int events = 0;
};

// A directory for the run's store, on a memory file system when there is one (inserts there cost
// no disk sync), removed when the process exits normally.
inline const std::string& scratch_dir() {
  static const std::string dir = [] {
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    std::string templ = (base / "quorvex-fuzz-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return templ;
  }();
  static const bool cleanup = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch_dir(), ec);
    });
    return true;
  }();
  (void)cleanup;
  return dir;
}

}  // namespace quorvex::fuzz
