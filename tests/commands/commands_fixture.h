// A command state over a real store in a temporary directory, a fake shell and a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "app/task_pool.h"
#include "bridge/bridge_state.h"
#include "commands/deep_link.h"
#include "commands/dispatcher.h"
#include "fakes.h"
#include "store/store.h"
#include "test_util.h"
#include "watcher/watcher_state.h"

namespace quorvex::testing {

// 2026-01-02 12:00:00 UTC.
inline constexpr Timestamp kNoon = 1767355200000;

// Gives each test a CommandState backed by a real store in a fresh TempDir. It also holds new
// watcher, bridge and deep-link objects, the shared fake app and clock, and a task pool.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_store(dir_.str());
    ASSERT_OK(store);
    state_.store = *store;
    state_.watcher = std::make_shared<Watcher>();
    state_.bridge = std::make_shared<BridgeState>();
    state_.pending = std::make_shared<PendingDeepLink>();
    state_.app = app_;
    state_.clock = clock_;
    state_.pool = std::make_shared<TaskPool>(3, 256);
  }

  // Every call goes through state_, so a test can swap the store per case by assigning
  // state_.store.
  CommandReplyValue call(std::string_view name, std::string_view args = "{}") {
    return call_command(name, args, state_);
  }
  // A successful call's JSON text.
  std::string ok_text(std::string_view name, std::string_view args = "{}") {
    // A reply that is unanswered or failed is recorded as a test failure, but its text is still
    // returned for comparison.
    auto reply = call(name, args);
    EXPECT_TRUE(reply.answered) << name;
    EXPECT_TRUE(reply.ok) << name << " " << args << " -> " << reply.text;
    return reply.text;
  }

  // These accessors dereference the current state_ objects, so they follow any swap a test makes.
  Store& store() { return *state_.store; }
  Watcher& watcher() { return *state_.watcher; }

  TempDir dir_;
  // app_ and clock_ are created with the fixture, and SetUp puts the same objects into state_, so
  // tests can inspect app_->calls() afterwards.
  std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
  std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>(kNoon);
  CommandState state_;
};

}  // namespace quorvex::testing
