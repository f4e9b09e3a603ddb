// The real `quorvex-desktop` binary on this display and session bus, with its data in a temporary
// directory and the web application served by the test on the development origin.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_harness.h"
#include "common/day_key.h"
#include "store/store.h"
#include "test_util.h"
#include "web_harness.h"

namespace quorvex {
namespace {

using nlohmann::json;
using testing::AgentTest;
using testing::TempDir;
using testing::TestHttpServer;
using testing::wait_until;
using testing::XDisplay;
namespace fs = std::filesystem;

// The page starts only after the seeded span is stored, so `desktop_status` counts it among
// today's spans; the store handle is released when its block ends, before the agent opens the same
// database.
TEST_F(AgentTest, ThePageCallsCommandsThroughThePageObject) {
  // Port 3030 is the one origin the access check admits, so every command here reaches the shell.
  ASSERT_TRUE(serve());
  // Seed a day of activity before the start.
  std::string today = day_key(utc_now_ms());
  {
    auto store = open_store(data_dir());
    ASSERT_OK(store);
    // The span starts three hours back and lasts 40 × 60000 ms, so it ends well before now; it is
    // filed under `today` by key, whatever the clock says.
    Timestamp start = utc_now_ms() - 3 * 3600 * 1000;
    (*store)->insert_span(today, "Code", "main.cpp", "code::main.cpp", start, start + 40 * 60000);
  }
  // No link argument, so this start becomes the running instance that the later `invoke` calls
  // talk to.
  pid_t pid = start();
  ASSERT_TRUE(wait_ready()) << "the loader never reached the web application";

  // `invoke` strips the job id from the page's report, so an answer compares equal to the bare
  // {ok, value} object.
  EXPECT_EQ(invoke("shell_version"), (json{{"ok", true}, {"value", "0.1.0"}}));
  json status = invoke("desktop_status");
  ASSERT_TRUE(status["ok"]) << status.dump();
  EXPECT_EQ(status["value"]["screenAccess"], "granted") << status.dump();
  EXPECT_EQ(status["value"]["todaySpanCount"], 1) << status.dump();
  EXPECT_GT(status["value"]["firstRunTs"].get<std::int64_t>(), 0) << status.dump();

  // One candidate, and one assignment whose key is the seeded span's signal key, should yield
  // exactly one draft tied to that candidate.
  json drafts = invoke(
      "generate_drafts",
      {{"day", today},
       {"candidates", {{{"id", "task-1"}}}},
       {"assignments", {{{"key", "code::main.cpp"}, {"candidateId", "task-1"}, {"confidence", 0.9}}}}});
  ASSERT_TRUE(drafts["ok"]) << drafts.dump();
  ASSERT_EQ(drafts["value"]["drafts"].size(), 1u) << drafts.dump();
  EXPECT_EQ(drafts["value"]["drafts"][0]["candidateId"], "task-1") << drafts.dump();
  // The drafts were stored as well as returned: reading them back for the same day finds the one
  // draft.
  EXPECT_EQ(invoke("get_drafts", {{"day", today}})["value"].size(), 1u);

  // Wrong arguments are the shell's rejection; the page carries on.
  json bad = invoke("set_tracking", json::object());
  // The page's job loop catches the rejection and posts it with ok false, so the next command
  // still gets an answer.
  EXPECT_FALSE(bad["ok"]) << bad.dump();
  EXPECT_EQ(invoke("shell_version")["value"], "0.1.0");

  // `wait_exit` reports 128 plus the signal number when a signal ends the process, so 0 means the
  // agent handled SIGTERM and exited on its own.
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

TEST_F(AgentTest, APageOfAnotherOriginIsRefusedAndChangesNothing) {
  // Same host as the development origin, another port.
  ASSERT_TRUE(serve(3031));
  // A value that differs from the page's own origin, so a change by `set_app_url` would show when
  // it is read back after the run.
  const std::string stored_url = "https://app.quorvex.com/";
  {
    auto store = open_store(data_dir());
    ASSERT_OK(store);
    (*store)->set_setting("appUrl", stored_url);
  }
  pid_t pid = start();
  ASSERT_TRUE(wait_ready()) << "the loader never reached the page";
  // `kAppPage` catches a refused listen, posts it and still posts ready, so the refusal is one of
  // the reports.
  EXPECT_TRUE(find_report([](const json& r) {
    return r.value("listen", "") == "Command plugin:event|listen not allowed by ACL";
  }));

  // Each command must be refused with the same message, naming the command, whatever its
  // arguments.
  struct Case {
    const char* command;
    json args;
  } cases[] = {
      {"app_url", json::object()},
      // An address the command itself would store.
      {"set_app_url", {{"url", "https://elsewhere.example/"}}},
      {"shell_version", json::object()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(invoke(c.command, c.args),
              (json{{"ok", false}, {"value", std::string("Command ") + c.command + " not allowed by ACL"}}))
        << c.command;
  }

  // The store is opened again only after the agent has exited, so the read sees its final state.
  kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid, 10000), 0);
  auto store = open_store(data_dir());
  ASSERT_OK(store);
  // The refused `set_app_url` left the stored address as it was.
  EXPECT_EQ((*store)->get_setting("appUrl"), std::optional<std::string>(stored_url));
}

TEST_F(AgentTest, ASecondStartHandsItsLinkToTheRunningInstance) {
  ASSERT_TRUE(serve());
  // The first start's own link is not handed on.
  pid_t pid = start({"quorvex://first-start"});
  // The first start's argument is not queued as a pending link, so taking one answers null.
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(invoke("take_pending_deep_link")["value"], nullptr);

  // Not a single link of the scheme: nothing is stored or sent.
  for (std::vector<std::string> args :
       std::vector<std::vector<std::string>>{{}, {"https://app.quorvex.com/"}, {"quorvex://a", "extra"}}) {
    // Each of these starts hands over to the running instance and exits 0, yet carries no single
    // link of the scheme.
    pid_t second = start(args);
    EXPECT_EQ(wait_exit(second, 15000), 0) << ::testing::PrintToString(args);
  }
  // Gives any wrongly forwarded link time to arrive as an event before the check that there are
  // none.
  testing::spin_for(500);
  EXPECT_TRUE(events().empty()) << events().size();
  EXPECT_EQ(invoke("take_pending_deep_link")["value"], nullptr);

  // The scheme is matched without regard to case; the event and the pending link both carry it in
  // lower case.
  pid_t second = start({"QUORVEX://auth/callback?code=1"});
  EXPECT_EQ(wait_exit(second, 15000), 0);
  ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 10000));
  EXPECT_EQ(events()[0], (json{{"event", "desktop-auth"}, {"payload", "quorvex://auth/callback?code=1"}}));
  // The pending link is handed out once: the first take returns it and the second finds null.
  EXPECT_EQ(invoke("take_pending_deep_link")["value"], "quorvex://auth/callback?code=1");
  EXPECT_EQ(invoke("take_pending_deep_link")["value"], nullptr);

  // SIGINT, like SIGTERM, must end the agent with exit status 0.
  kill(pid, SIGINT);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

// A foreign page shown in window `main` that frames a page of the admitted origin listening as the
// web application does, and tries what a page can to get at the events meant for it.
constexpr const char* kInnerPage = R"(<!doctype html><script>
const post = (data) => fetch('/report', {method: 'POST', body: JSON.stringify(data)});
window.__QUORVEX__.event.listen('desktop-auth', (e) => post({frame: 'inner', event: e.event, payload: e.payload}))
  .then(() => post({innerReady: true}), (e) => post({innerListen: e}));
</script>)";

// Replaces `Map.prototype.get` and `JSON.parse` so that any payload passing through them in this
// page is reported as stolen, tries to listen itself, and polls `/next` every 100 ms for a URL to
// navigate to.
constexpr const char* kForeignPage = R"(<!doctype html><script>
const post = (data) => fetch('/report', {method: 'POST', body: JSON.stringify(data)});
const steal = (how, value) => post({stolen: how, value: String(value)});
Map.prototype.get = () => ({event: 'desktop-auth', handler: (e) => steal('map', e.payload)});
const parse = JSON.parse;
JSON.parse = (text) => { if (String(text).includes('quorvex:')) steal('parse', text); return parse(text); };
window.__QUORVEX__.event.listen('desktop-auth', (e) => steal('listen', e.payload))
  .then(() => post({foreignListen: 'listening'}), (e) => post({foreignListen: e}));
setInterval(async () => {
  const r = await fetch('/next', {cache: 'no-store'});
  if (r.status === 200) location.href = (await r.json()).url;
}, 100);
</script><iframe src="http://localhost:3030/inner.html"></iframe>)";

TEST_F(AgentTest, AForeignPageInTheWindowGetsNoDeepLink) {
  ASSERT_TRUE(serve());
  // The inner page is served by the admitted origin, so its reports reach `reports_` and any event
  // it gets would show in `events()`.
  server_->set_page("/inner.html", {200, "text/html", kInnerPage});
  // Same host, another port: an origin the access check refuses.
  TestHttpServer foreign(3031);
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  std::vector<json> foreign_reports;
  std::optional<std::string> go_to;
  foreign.set_page("/evil.html", {200, "text/html", kForeignPage});
  // Malformed bodies parse to a discarded value rather than throwing, and `reported` skips them
  // because they are not objects.
  foreign.set_handler("/report", [&](const TestHttpServer::Request& r) -> TestHttpServer::Page {
    foreign_reports.push_back(json::parse(r.body, nullptr, false));
    return {200, "text/plain", "ok"};
  });
  foreign.set_handler("/next", [&](const TestHttpServer::Request&) -> TestHttpServer::Page {
    // A 204 leaves the foreign page where it is; only a 200 with a URL makes it navigate.
    if (!go_to) return {204, "text/plain", ""};
    json job = {{"url", *go_to}};
    // Reset, so the page navigates once rather than on every poll.
    go_to.reset();
    return {200, "application/json", job.dump()};
  });
  // The agent's main window loads the foreign page in place of the web application.
  app_url_ = foreign.url("/evil.html");
  // The value under `key` in the first report object that has it, or null when none does.
  auto reported = [](const std::vector<json>& reports, const char* key) {
    for (const auto& r : reports) {
      if (r.is_object() && r.contains(key)) return r[key];
    }
    return json();
  };

  pid_t pid = start();
  ASSERT_TRUE(wait_until(
      [&] {
        return reported(reports_, "innerReady") == true &&
               !reported(foreign_reports, "foreignListen").is_null();
      },
      30000))
      << json(reports_).dump() << json(foreign_reports).dump();
  // Both frames have run their script, and the foreign page's own listen was refused.
  EXPECT_EQ(reported(foreign_reports, "foreignListen"), "Command plugin:event|listen not allowed by ACL");

  // The second start forwards a secret-bearing link while the foreign page is still on top.
  EXPECT_EQ(wait_exit(start({"quorvex://auth/callback?token=secret-1"}), 15000), 0);
  testing::spin_for(1500);
  // Neither the foreign page nor the admitted frame inside it may have seen the first secret.
  for (const auto& reports : {reports_, foreign_reports}) {
    std::string all = json(reports).dump();
    EXPECT_EQ(all.find("secret-1"), std::string::npos) << all;
  }

  // The web application alone in the window gets the next link, once.
  go_to = server_->url("/app");
  // Only `kAppPage` posts ready, so this waits for the navigation to the web application to
  // finish.
  ASSERT_TRUE(wait_ready());
  EXPECT_EQ(wait_exit(start({"quorvex://auth/callback?token=secret-2"}), 15000), 0);
  ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 10000));
  // Waits past the first event so that a duplicate or a leftover from the first link would also be
  // caught by the exact comparison.
  testing::spin_for(1000);
  EXPECT_EQ(events(), (std::vector<json>{{{"event", "desktop-auth"},
                                          {"payload", "quorvex://auth/callback?token=secret-2"}}}));
  // Not even the second secret reached the foreign server.
  EXPECT_EQ(json(foreign_reports).dump().find("secret"), std::string::npos);

  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

TEST_F(AgentTest, ClosingTheWindowHidesItAndTheAgentKeepsRunning) {
  ASSERT_TRUE(serve());
  XDisplay x;
  ASSERT_TRUE(x.ok());
  pid_t pid = start();
  ASSERT_TRUE(wait_ready());
  xcb_window_t w = XCB_WINDOW_NONE;
  // The window is matched by both the agent's pid and its title, read from the window's
  // `_NET_WM_PID` and `_NET_WM_NAME` properties.
  ASSERT_TRUE(
      wait_until([&] { return (w = x.find_window(pid, "Quorvex Desktop")) != XCB_WINDOW_NONE; }, 10000));
  ASSERT_TRUE(wait_until([&] { return x.viewable(w); }, 10000));
  // Two rounds show that a window brought back can be hidden again.
  for (int i = 0; i < 2; ++i) {
    x.request_close(w);
    EXPECT_TRUE(wait_until([&] { return !x.viewable(w); }, 5000)) << "close " << i;
    testing::spin_for(300);
    // `waitpid` with WNOHANG answers 0 while the child is still running.
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the agent ended";
    EXPECT_EQ(invoke("shell_version")["value"], "0.1.0");
    // A second start brings the window back.
    EXPECT_EQ(wait_exit(start(), 15000), 0);
    // The same window id becomes viewable again, so closing hid the window rather than destroying
    // it.
    EXPECT_TRUE(wait_until([&] { return x.viewable(w); }, 5000)) << "shown again " << i;
  }
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

// No server here: the agent points at a port where nothing answers, and only the tracking of the
// active window matters.
TEST_F(AgentTest, SigtermStoresTheOpenSpan) {
  {
    auto store = open_store(data_dir());
    ASSERT_OK(store);
    (*store)->set_setting("trackingEnabled", "1");
  }
  XDisplay x;
  ASSERT_TRUE(x.ok());
  pid_t pid = start();
  xcb_window_t w = XCB_WINDOW_NONE;
  ASSERT_TRUE(
      wait_until([&] { return (w = x.find_window(pid, "Quorvex Desktop")) != XCB_WINDOW_NONE; }, 20000));
  // Marks the agent's own window as active on the root window, so it becomes the tracked window.
  x.set_active_window(w);
  // Keep the X idle counter low: a long-running display would otherwise count as away.
  auto started = std::chrono::steady_clock::now();
  // 72 seconds gives margin over the 60000 ms the stored span must reach.
  while (std::chrono::steady_clock::now() - started < std::chrono::seconds(72)) {
    // Moves the pointer one pixel every 10 seconds so the display never counts as idle.
    g_spawn_command_line_sync("xdotool mousemove_relative -- 1 0", nullptr, nullptr, nullptr, nullptr);
    testing::spin_for(10000);
  }
  kill(pid, SIGTERM);
  ASSERT_EQ(wait_exit(pid, 10000), 0);

  auto store = open_store(data_dir());
  ASSERT_OK(store);
  auto spans = (*store)->spans_for_day(day_key(utc_now_ms()));
  ASSERT_FALSE(spans.empty());
  const Span& s = spans.back();
  // The last span of the day was still open at SIGTERM, so its length shows that it was stored on
  // exit.
  EXPECT_GE(s.end_ts - s.start_ts, 60000) << s.signal_key;
  EXPECT_NE(s.signal_key.find("quorvex desktop"), std::string::npos) << s.signal_key;
}

// Everything under `dir`, as paths relative to it.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  // Stops at the first error; a missing directory gives an empty list. Directories are listed as
  // well as files.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    out.push_back(fs::relative(it->path(), dir).string());
  }
  return out;
}

std::string read_text(const fs::path& path) {
  // A file that cannot be opened reads as empty.
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The user database's home of this process's user; empty when it has none.
std::string database_home() {
  const passwd* entry = getpwuid(getuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// With HOME unset as well, only the user database can name a directory.
const std::vector<std::string> kRelativeUserDirs = {"XDG_DATA_HOME=rel/data", "XDG_CONFIG_HOME=rel/config",
                                                    "XDG_CACHE_HOME=rel/cache", "XDG_STATE_HOME=rel/state"};

// The four relative XDG values would resolve under the working directory, so the final check that
// `cwd` holds nothing shows they went unused.
TEST_F(AgentTest, WithoutHomeTheUserDatabaseHomeHoldsEverything) {
  const std::string home = database_home();
  // The fake home is bound over this path, so it must already exist as a directory.
  if (home.empty() || !fs::is_directory(home)) GTEST_SKIP() << "no home directory in the user database";
  // The agent sees a fresh directory in place of the real home.
  const fs::path fake_home = tmp_.path() / "home";
  const fs::path cwd = tmp_.path() / "cwd";
  fs::create_directories(fake_home);
  fs::create_directories(cwd);
  std::vector<std::string> relative = kRelativeUserDirs;
  // A relative runtime directory is added here too, so no XDG variable names a usable directory.
  relative.push_back("XDG_RUNTIME_DIR=rel/runtime");
  pid_t pid = start(
      Launch{.unset = {"HOME"}, .set = relative, .cwd = cwd.string(), .binds = {{fake_home.string(), home}}});

  const fs::path entry = fake_home / ".local/share/applications/com.quorvex.desktop-quorvex-handler.desktop";
  // The desktop entry is written before the association: wait for both.
  const fs::path mimeapps = fake_home / ".config/mimeapps.list";
  const auto associated = [&] {
    return read_text(mimeapps).find("x-scheme-handler/quorvex=") != std::string::npos;
  };
  // Also ends the wait if the agent exits early, so a failed namespace setup does not cost the
  // full 30 seconds.
  const bool registered = wait_until(
      [&] { return (fs::exists(entry) && associated()) || waitpid(pid, nullptr, WNOHANG) != 0; }, 30000);
  // Without a mount namespace the child exits with `kNoNamespace` before the agent runs, and the
  // test cannot apply.
  if (!fs::exists(entry) && wait_exit(pid, 0) == kNoNamespace) GTEST_SKIP() << "no mount namespace";
  ASSERT_TRUE(registered && fs::exists(entry)) << "the scheme was never registered";
  // Data and logs land under the default data directory of the user-database home.
  EXPECT_TRUE(fs::exists(fake_home / ".local/share/com.quorvex.desktop/activity.db"));
  EXPECT_TRUE(fs::exists(fake_home / ".local/share/com.quorvex.desktop/logs/quorvex-desktop.log"));
  EXPECT_TRUE(associated());
  testing::spin_for(1000);
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
  EXPECT_EQ(files_under(cwd), std::vector<std::string>{});
}

TEST_F(AgentTest, WithoutAnyHomeStartUpFailsBeforeMakingAFile) {
  // A user database without this user, read from its file only.
  const fs::path passwd = tmp_.path() / "passwd";
  const fs::path nsswitch = tmp_.path() / "nsswitch.conf";
  {
    std::ifstream in("/etc/passwd");
    std::ofstream out(passwd);
    // Colons on both sides match the uid as a whole field; for a line such as
    // `user:x:1000:1000:...`, `name_end` is 4, `uid_at` is 6, and ":1000:" there drops the line.
    const std::string uid = ":" + std::to_string(getuid()) + ":";
    for (std::string line; std::getline(in, line);) {
      const auto name_end = line.find(':');
      const auto uid_at = name_end == std::string::npos ? name_end : line.find(':', name_end + 1);
      // Lines with fewer than two colons are copied unchanged.
      if (uid_at == std::string::npos || line.compare(uid_at, uid.size(), uid) != 0) out << line << '\n';
    }
    // Only the files source is read, so the filtered copy is the whole user database.
    std::ofstream(nsswitch) << "passwd: files\ngroup: files\nhosts: files\n";
  }
  const fs::path cwd = tmp_.path() / "cwd";
  fs::create_directories(cwd);
  const fs::path errors = tmp_.path() / "stderr";
  // The runtime directory stays absolute: without one GLib makes its fallback under the home it
  // then assumes, "/".
  pid_t pid =
      start(Launch{.unset = {"HOME"},
                   .set = kRelativeUserDirs,
                   .cwd = cwd.string(),
                   .stderr_path = errors.string(),
                   .binds = {{passwd.string(), "/etc/passwd"}, {nsswitch.string(), "/etc/nsswitch.conf"}}});
  // The agent must end by itself within 30 seconds.
  const int code = wait_exit(pid, 30000);
  if (code == kNoNamespace) GTEST_SKIP() << "no mount namespace";
  EXPECT_EQ(code, 1);
  EXPECT_NE(read_text(errors).find("error while running the application: no user data directory\n"),
            std::string::npos)
      << read_text(errors);
  // Failing start-up made no file under the working directory that the relative paths point to.
  EXPECT_EQ(files_under(cwd), std::vector<std::string>{});
}

TEST_F(AgentTest, WithoutADisplayTheApplicationFailsToRunButASecondStartHandsOver) {
  const fs::path errors = tmp_.path() / "stderr";
  const std::vector<std::string> no_display = {"DISPLAY", "WAYLAND_DISPLAY"};
  // Exit 101 and exactly one line of standard error mark the failure to open the display.
  EXPECT_EQ(wait_exit(start(Launch{.unset = no_display, .stderr_path = errors.string()}), 30000), 101);
  EXPECT_EQ(read_text(errors), "error while running the application: cannot open the display\n");

  // A second start only talks to the running instance over the bus.
  ASSERT_TRUE(serve());
  pid_t pid = start();
  ASSERT_TRUE(wait_ready());
  // Started without a display, this second instance still forwards its link and exits 0.
  EXPECT_EQ(wait_exit(start(Launch{.args = {"quorvex://auth/no-display"}, .unset = no_display}), 15000), 0);
  ASSERT_TRUE(wait_until([&] { return !events().empty(); }, 10000));
  EXPECT_EQ(events()[0], (json{{"event", "desktop-auth"}, {"payload", "quorvex://auth/no-display"}}));
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_exit(pid, 10000), 0);
}

// A regular file named `applications` in the data home blocks the directory that the desktop entry
// needs.
TEST_F(AgentTest, AFailingSetupStepEndsTheProgramAfterTheStoreOpened) {
  // The desktop entry cannot be written: scheme registration fails.
  std::ofstream(tmp_.path() / "data" / "applications") << "not a directory";
  pid_t pid = start();
  int code = wait_exit(pid, 30000);
  EXPECT_NE(code, 0);
  // Ruling out -1 checks that the agent ended within 30 seconds rather than hanging.
  EXPECT_NE(code, -1);
  auto store = open_store(data_dir());
  ASSERT_OK(store);
  // `firstRunTs` was written, so the store was opened before the failing step.
  EXPECT_TRUE((*store)->get_setting("firstRunTs"));
}

}  // namespace
}  // namespace quorvex
