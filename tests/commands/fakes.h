// Test doubles for the shell side of the commands: an application handle that records what was
// asked of it, a settable clock, and a synchronous way to call a command.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "common/app_handle.h"
#include "common/clock.h"

namespace quorvex::testing {

// Records, under one mutex, the name of each window, tray or exit call in call order; events also
// keep their name and payload, and exit keeps its code.
class FakeAppHandle : public AppHandle {
 public:
  struct Event {
    std::string name;
    std::string payload;
    bool operator==(const Event&) const = default;
  };

  // Tests set this to control what main_window_exists reports.
  bool window_exists = true;

  bool main_window_exists() override { return window_exists; }
  void show_main_window() override { record("show"); }
  void unminimize_main_window() override { record("unminimize"); }
  void focus_main_window() override { record("focus"); }
  std::optional<std::string> main_window_url() override { return std::nullopt; }
  void eval_in_main_window(std::string) override { record("eval"); }
  void emit_event(std::string_view name, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(name), std::move(payload_json)});
    calls_.push_back("emit");
  }
  void refresh_tray_menu() override { record("refresh"); }
  void exit_app(int code) override {
    std::lock_guard lock(mutex_);
    exit_code_ = code;
    calls_.push_back("exit");
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::optional<int> exit_code() {
    std::lock_guard lock(mutex_);
    return exit_code_;
  }
  // The exit code is not reset here, only the calls and the events.
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
    events_.clear();
  }

 private:
  void record(const char* what) {
    std::lock_guard lock(mutex_);
    calls_.emplace_back(what);
  }

  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<Event> events_;
  std::optional<int> exit_code_;
};

class FakeClock : public Clock {
 public:
  explicit FakeClock(Timestamp now) : now_(now) {}
  Timestamp now_ms() override { return now_.load(); }
  void set(Timestamp now) { now_.store(now); }

 private:
  // Atomic because the clock may be read from pool threads while a test sets it.
  std::atomic<Timestamp> now_;
};

struct CommandReplyValue {
  bool ok = false;
  std::string text;
  // Stays false in the default value returned on a timeout, which tells a missing reply apart from
  // a real one.
  bool answered = false;
  nlohmann::ordered_json json() const { return nlohmann::ordered_json::parse(text); }
};

// Calls a command and waits for its reply (async commands included).
inline CommandReplyValue call_command(std::string_view name, std::string_view args,
                                      const CommandState& state) {
  // The promise is shared with the callback, so it stays alive if the reply arrives after this
  // function has already returned on a timeout.
  auto promise = std::make_shared<std::promise<CommandReplyValue>>();
  auto future = promise->get_future();
  dispatch_command(name, args, state, [promise](JsonReply reply) {
    promise->set_value({reply.ok, std::move(reply.json), true});
  });
  // A command that does not answer within 20 s yields an empty value with answered false.
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return {};
  return future.get();
}

}  // namespace quorvex::testing
