/*
 * Tests how the tracking commands and tray events change the watcher's enabled and paused flags,
 * the stored settings and the tray menu. tray_menu_for builds the menu from a Watcher alone.
 * set_tracking, set_paused and tray events run through the CommandsTest fixture, whose recording
 * app logs refreshes, window calls and exit. Enabling or disabling tracking writes trackingEnabled
 * and trackingPrompted and issues a refresh, and enabling also clears pause. Pausing changes only
 * the in-memory flag. Each test checks flags, settings and the running count of "refresh" calls
 * after a sequence of commands.
 */
#include "commands/tracking.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands_fixture.h"

namespace quorvex {
namespace {

using testing::CommandsTest;

// Reduces a menu to its item ids in order, so a test can compare layout without repeating labels
// or check states.
std::vector<std::string> ids_of(const TrayMenu& menu) {
  std::vector<std::string> ids;
  for (const auto& item : menu) ids.push_back(item.id);
  return ids;
}

// The pause item appears only while tracking is enabled. With tracking disabled, the paused flag
// has no visible effect and the menu is the same in both rows.
TEST(TrayMenuTest, ItemsByState) {
  struct Case {
    bool enabled;
    bool paused;
    TrayMenu menu;
  };
  // For the pause item, the fourth field follows the paused flag, the same value later read as
  // checked. The third field is true in both enabled rows.
  const TrayMenuItem open{"open", "Open Quorvex", false, false};
  const TrayMenuItem enable{"enable", "Enable tracking", false, false};
  const TrayMenuItem disable{"disable", "Disable tracking", false, false};
  const TrayMenuItem quit{"quit", "Quit", false, false};
  const Case cases[] = {
      {true, false, {open, {"pause", "Pause tracking", true, false}, disable, quit}},
      {true, true, {open, {"pause", "Pause tracking", true, true}, disable, quit}},
      {false, false, {open, enable, quit}},
      {false, true, {open, enable, quit}},
  };
  for (const auto& c : cases) {
    // A fresh Watcher for each case, so one case's flags never carry into the next.
    Watcher w;
    w.tracking_enabled = c.enabled;
    w.paused = c.paused;
    EXPECT_EQ(tray_menu_for(w), c.menu) << "enabled=" << c.enabled << " paused=" << c.paused;
  }
}

class TrackingTest : public CommandsTest {
 protected:
  // Reads the fixture's live watcher, so the result reflects whatever the last command changed.
  std::vector<std::string> menu() { return ids_of(tray_menu_for(watcher())); }
  // Calls the same handler the tray uses, with the fixture's app and state.
  void tray(std::string_view id) { handle_tray_menu_event(*app_, state_, id); }
  // Counts only "refresh" entries in the app's call log. Nothing clears the log within these
  // tests, so the count is cumulative.
  int refreshes() {
    int n = 0;
    for (const auto& c : app_->calls()) n += c == "refresh";
    return n;
  }
};

TEST_F(TrackingTest, SetTrackingPersistsAndRefreshes) {
  // ok_text yields the JSON text of a successful reply; set_tracking answers null.
  EXPECT_EQ(ok_text("set_tracking", R"({"enabled":true})"), "null");
  EXPECT_TRUE(watcher().tracking_enabled.load());
  EXPECT_EQ(store().get_setting("trackingEnabled"), "1");
  EXPECT_EQ(store().get_setting("trackingPrompted"), "1");
  EXPECT_EQ(refreshes(), 1);

  // A junk value here proves that disabling writes trackingPrompted again, rather than leaving the
  // earlier write in place.
  store().set_setting("trackingPrompted", "x");
  EXPECT_EQ(ok_text("set_tracking", R"({"enabled":false})"), "null");
  EXPECT_FALSE(watcher().tracking_enabled.load());
  EXPECT_EQ(store().get_setting("trackingEnabled"), "0");
  EXPECT_EQ(store().get_setting("trackingPrompted"), "1");
  EXPECT_EQ(refreshes(), 2);
  EXPECT_EQ(menu(), (std::vector<std::string>{"open", "enable", "quit"}));
}

TEST_F(TrackingTest, RejectedSetTrackingChangesNothing) {
  watcher().tracking_enabled = true;
  // A missing member, null, a string instead of a bool, and text that is not JSON are all refused.
  // Each refusal must leave the flag, the settings and the refresh count untouched.
  for (const char* args : {"{}", R"({"enabled":null})", R"({"enabled":"false"})", "not json"}) {
    auto reply = call("set_tracking", args);
    EXPECT_FALSE(reply.ok) << args;
    EXPECT_TRUE(watcher().tracking_enabled.load()) << args;
  }
  // nullopt shows the setting was never written at all, not merely reset.
  EXPECT_EQ(store().get_setting("trackingEnabled"), std::nullopt);
  EXPECT_EQ(store().get_setting("trackingPrompted"), std::nullopt);
  EXPECT_EQ(refreshes(), 0);
}

TEST_F(TrackingTest, DisableWhilePausedThenEnableClearsPause) {
  ok_text("set_tracking", R"({"enabled":true})");
  tray("pause");
  EXPECT_TRUE(watcher().paused.load());
  EXPECT_TRUE(tray_menu_for(watcher())[1].checked);
  tray("disable");
  EXPECT_TRUE(watcher().paused.load());  // disabling keeps the flag
  EXPECT_EQ(menu(), (std::vector<std::string>{"open", "enable", "quit"}));
  // Re-enabling is what clears pause, so the pause item returns unchecked.
  tray("enable");
  EXPECT_TRUE(watcher().tracking_enabled.load());
  EXPECT_FALSE(watcher().paused.load());
  EXPECT_EQ(tray_menu_for(watcher())[1], (TrayMenuItem{"pause", "Pause tracking", true, false}));
  EXPECT_EQ(store().get_setting("trackingEnabled"), "1");
}

TEST_F(TrackingTest, SetPausedWorksWhileDisabledAndIsNotPersisted) {
  // set_paused is accepted while tracking is disabled. The flag is set and one refresh is issued,
  // but the menu still hides the pause item.
  EXPECT_EQ(ok_text("set_paused", R"({"paused":true})"), "null");
  EXPECT_TRUE(watcher().paused.load());
  EXPECT_EQ(menu(), (std::vector<std::string>{"open", "enable", "quit"}));
  EXPECT_EQ(refreshes(), 1);
  EXPECT_EQ(store().get_setting("trackingEnabled"), std::nullopt);
  EXPECT_EQ(store().get_setting("trackingPrompted"), std::nullopt);
  // Enabling afterwards clears the pause that was set while disabled.
  ok_text("set_tracking", R"({"enabled":true})");
  EXPECT_FALSE(watcher().paused.load());
}

TEST_F(TrackingTest, EnablingTwiceRewritesAndRefreshes) {
  ok_text("set_tracking", R"({"enabled":true})");
  ok_text("set_paused", R"({"paused":true})");
  // A stale value proves that a repeated enable writes the setting again instead of skipping
  // because tracking is already on.
  store().set_setting("trackingEnabled", "stale");
  ok_text("set_tracking", R"({"enabled":true})");
  EXPECT_EQ(store().get_setting("trackingEnabled"), "1");
  EXPECT_FALSE(watcher().paused.load());
  // Three refreshes: one from each of the two set_tracking calls and one from set_paused.
  EXPECT_EQ(refreshes(), 3);
}

// "open" needs an existing window: with one it shows and focuses it, and without one it does
// nothing. Ids are matched exactly, so "Open", the empty id and an unknown id make no calls.
TEST_F(TrackingTest, TrayEvents) {
  struct Case {
    const char* id;
    bool window;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"open", true, {"show", "focus"}},
      {"open", false, {}},
      {"quit", true, {"exit"}},
      {"pause", true, {"refresh"}},
      {"enable", true, {"refresh"}},
      {"disable", true, {"refresh"}},
      {"Open", true, {}},
      {"", true, {}},
      {"unknown", true, {}},
  };
  for (const auto& c : cases) {
    // Empties the call log so each case sees only its own calls.
    app_->clear();
    app_->window_exists = c.window;
    tray(c.id);
    EXPECT_EQ(app_->calls(), c.calls) << c.id << " window=" << c.window;
  }
  // The quit case asked the app to exit with code 0.
  EXPECT_EQ(app_->exit_code(), 0);
}

// Each pause event flips the flag, so two events return it to false.
TEST_F(TrackingTest, PauseItemToggles) {
  watcher().tracking_enabled = true;
  tray("pause");
  EXPECT_TRUE(watcher().paused.load());
  tray("pause");
  EXPECT_FALSE(watcher().paused.load());
  EXPECT_EQ(store().get_setting("trackingEnabled"), std::nullopt);  // pausing is not persisted
}

}  // namespace
}  // namespace quorvex
