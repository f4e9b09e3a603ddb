// The shell in a real web view: the loader page, the page-global API and its IPC path, the access
// check by frame origin, page events and the window's close handling.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/startup.h"
#include "common/glib_handle.h"
#include "context/app/app_context.h"
#include "shell/shell.h"
#include "test_util.h"
#include "web_harness.h"

namespace quorvex {
namespace {

using nlohmann::json;
using testing::run_js;
using testing::ScopedEnv;
using testing::TempDir;
using testing::TestHttpServer;
using testing::wait_until;
using Clock = std::chrono::steady_clock;

constexpr guint kDevPort = 3030;  // the development origin the access check admits

// Holds one dispatched call and the time it reached the dispatcher. The retry test uses these
// timestamps to measure the gaps between successive app_url calls.
struct Call {
  IpcCall call;
  Clock::time_point at;
};

// Gives each test fresh data and cache directories through the XDG variables, a table of fake
// application commands, and a log of every call the shell dispatched, whether or not a command
// answered it.
class ShellWebTest : public ::testing::Test {
 protected:
  // tmp_ is declared before data_ and cache_, so its path exists when their initializers read it.
  // The ScopedEnv members set the variables for the lifetime of the fixture.
  ShellWebTest()
      : data_("XDG_DATA_HOME", (tmp_.str() + "/data").c_str()),
        cache_("XDG_CACHE_HOME", (tmp_.str() + "/cache").c_str()) {}

  // Runs a shell whose application commands are `commands_`; `body` runs on the main loop once
  // the window exists, then the shell exits.
  void run_shell(const std::function<void(Shell&)>& body) {
    // ASSERT_OK returns from run_shell on failure, so body never runs and the test fails before
    // any window exists.
    auto ctx = build_app_context(make_embedded_asset_table());
    ASSERT_OK(ctx);
    ShellOptions o;
    o.unique = false;
    o.window_event = [](ShellWindow& w, WindowEvent& e) { handle_window_event(w, e); };
    // Every call is logged before the lookup, so calls_of also sees names the table lacks. A name
    // missing from the table returns false without replying. A known name replies with its
    // handler's outcome and returns true.
    o.dispatch = [this](AppHandle&, const IpcCall& c, IpcReply reply) {
      calls_.push_back({c, Clock::now()});
      auto it = commands_.find(c.command);
      if (it == commands_.end()) return false;
      reply(it->second(c));
      return true;
    };
    // shell_ptr is set only after the Shell is built. run_body reads it later, from an idle
    // callback inside run(), by which time it is set.
    Shell* shell_ptr = nullptr;
    std::function<void()> run_body = [&] {
      body(*shell_ptr);
      shell_ptr->handle().exit_app(0);
    };
    // setup queues run_body as a low-priority idle source, which runs once higher-priority work is
    // done. run_body is a local captured by address and stays alive while run() is on the stack.
    // After body returns, exit_app(0) ends the loop, and run() must then return 0.
    o.setup = [&](AppHandle&) -> Result<void> {
      g_idle_add_full(
          G_PRIORITY_LOW,
          [](gpointer f) {
            (*static_cast<std::function<void()>*>(f))();
            return G_SOURCE_REMOVE;
          },
          &run_body, nullptr);
      return {};
    };
    Shell shell(std::move(*ctx), std::move(o));
    shell_ptr = &shell;
    char arg0[] = "shell-web-test";
    char* argv[] = {arg0, nullptr};
    EXPECT_EQ(shell.run(1, argv), 0);
  }

  // Filters the log by command name and keeps dispatch order.
  std::vector<Call> calls_of(const std::string& command) const {
    std::vector<Call> out;
    for (const auto& c : calls_) {
      if (c.call.command == command) out.push_back(c);
    }
    return out;
  }

  // webkit_web_view_get_uri can return null before any load. That case becomes an empty string, so
  // comparisons with a wanted address never read a null pointer.
  static std::string uri(Shell& shell) {
    const char* u = webkit_web_view_get_uri(shell.main_web_view());
    return u ? u : "";
  }

  // Waits until the view shows the wanted address and has finished loading, so the JavaScript that
  // follows runs in that page.
  static bool wait_for_uri(Shell& shell, const std::string& want, int timeout_ms = 15000) {
    return wait_until(
        [&] { return uri(shell) == want && !webkit_web_view_is_loading(shell.main_web_view()); }, timeout_ms);
  }

  TempDir tmp_;
  ScopedEnv data_;
  ScopedEnv cache_;
  // Maps command names to handlers. Tests fill it before run_shell, and the dispatch callback
  // looks names up in it on each page call.
  std::map<std::string, std::function<IpcOutcome(const IpcCall&)>> commands_;
  std::vector<Call> calls_;
};

// The dev server listens on the port the access check admits. The first app_url call comes from
// the loader page, so it is local, has the app origin and comes from the main window. Later calls
// from the served page carry the dev origin and are not local. The case table separates a
// command's own error, which reaches the dispatcher, from ACL refusals, which never do, and from a
// granted command the shell does not have.
TEST_F(ShellWebTest, LoaderOpensTheAppUrlAndThePageCallsCommands) {
  TestHttpServer server(kDevPort);
  ASSERT_TRUE(server.ok()) << server.error();
  server.set_page("/app", {200, "text/html", "<!doctype html><title>app</title><p>app</p>"});
  commands_["app_url"] = [&](const IpcCall&) { return IpcOutcome::value(server.url("/app")); };
  commands_["get_drafts"] = [](const IpcCall& c) {
    // Echoes the arguments back. ordered_json keeps key order, so the page receives b before a, as
    // it sent them.
    return IpcOutcome::value(nlohmann::ordered_json::parse(c.args));
  };
  commands_["draft_feedback"] = [](const IpcCall&) { return IpcOutcome::error("BadStatus"); };

  run_shell([&](Shell& shell) {
    ASSERT_TRUE(wait_for_uri(shell, server.url("/app"))) << uri(shell);
    // location.replace: the loader page is not in the history.
    EXPECT_FALSE(webkit_web_view_can_go_back(shell.main_web_view()));

    auto app_url = calls_of("app_url");
    ASSERT_FALSE(app_url.empty());
    EXPECT_TRUE(app_url[0].call.local);
    EXPECT_EQ(app_url[0].call.origin, "quorvex-app://localhost");
    EXPECT_EQ(app_url[0].call.window_label, "main");

    // The page's arguments reach the command as sent.
    auto echoed = run_js(
        shell.main_web_view(),
        "return JSON.stringify(await window.__QUORVEX__.core.invoke('get_drafts', {b: [1, 2], a: 'x'}));");
    // The expected text is produced by json dump, so its compact form matches JSON.stringify.
    EXPECT_EQ(echoed, std::optional<std::string>(json(R"({"b":[1,2],"a":"x"})").dump()));
    // Large arguments (a busy day's candidates and assignments) arrive whole.
    auto big = run_js(shell.main_web_view(),
                      "const day = 'd\u2014'.repeat(100000);"
                      "const r = await window.__QUORVEX__.core.invoke('get_drafts', {day});"
                      "return r.day === day;");
    // The page compares the returned day with the one it sent, so a truncated or altered argument
    // gives false instead of true.
    EXPECT_EQ(big, std::optional<std::string>("true"));
    auto echo = calls_of("get_drafts");
    // There are two calls: the small echo and the large one.
    ASSERT_EQ(echo.size(), 2u);
    EXPECT_FALSE(echo[0].call.local);
    EXPECT_EQ(echo[0].call.origin, "http://localhost:3030");

    struct Case {
      const char* command;
      const char* rejection;
    } cases[] = {
        {"draft_feedback", "BadStatus"},
        // Refused before anything sees it.
        {"no_such_command", "Command no_such_command not allowed by ACL"},
        {"plugin:window|set_title", "Command plugin:window|set_title not allowed by ACL"},
        {"plugin:log|log", "Command plugin:log|log not allowed by ACL"},
        // Granted, but a shell command this shell does not have.
        {"plugin:window|title", "command plugin:window|title not found"},
    };
    for (const auto& c : cases) {
      auto got = run_js(shell.main_web_view(),
                        std::string("try { await window.__QUORVEX__.core.invoke('") + c.command +
                            "'); return 'resolved'; } catch (e) { return {rejected: e}; }");
      // A rejection arrives as the bare message string. The expected value wraps it in the same
      // {rejected: e} object the script returns.
      EXPECT_EQ(got, json({{"rejected", c.rejection}}).dump()) << c.command;
    }
    // no_such_command failed the ACL check, so the dispatcher never logged it.
    EXPECT_TRUE(calls_of("no_such_command").empty());

    // The plugins' page functions exist, and their commands are refused.
    auto plugins = run_js(shell.main_web_view(),
                          "const q = window.__QUORVEX__; const out = [];"
                          "for (const f of [() => q.deepLink.getCurrent(), () => q.log.info('x')]) {"
                          "  try { await f(); out.push('resolved'); } catch (e) { out.push(e); } }"
                          "return out;");
    // Both helpers exist on the page API, but their commands fail the ACL. The messages show which
    // command each helper sends.
    EXPECT_EQ(plugins, json({"Command plugin:deep-link|get_current not allowed by ACL",
                             "Command plugin:log|log not allowed by ACL"})
                           .dump());
  });
}

// The dev-origin top page holds four frames. One comes from another server on another port, and so
// another origin. One is same-origin. One is a sandboxed srcdoc frame and one is a data: frame,
// and these two have opaque origins. Each frame reports by postMessage under its name, and the top
// page collects the reports in window.results.
TEST_F(ShellWebTest, FramesAreCheckedByTheirOwnOrigin) {
  TestHttpServer top(kDevPort);
  ASSERT_TRUE(top.ok()) << top.error();
  TestHttpServer foreign;
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  // Each frame first posts a Blob straight to the IPC scheme, which never reads a body.
  const std::string frame_script =
      "<script>fetch('quorvex-ipc://localhost/shell_version', {method: 'POST', body: new Blob(['x'])})"
      ".catch(() => {});"
      "const api = window.__QUORVEX__;"
      "if (!api) parent.postMessage({name: NAME, missing: true}, '*');"
      "else api.core.invoke('shell_version').then("
      "v => parent.postMessage({name: NAME, value: v}, '*'),"
      "e => parent.postMessage({name: NAME, rejected: e}, '*'));</script>";
  // Replaces every NAME placeholder in the script with the quoted frame name.
  auto frame = [&](const std::string& name) {
    std::string s = frame_script;
    for (size_t p; (p = s.find("NAME")) != std::string::npos;) s.replace(p, 4, "'" + name + "'");
    return s;
  };
  std::string foreign_url = "http://127.0.0.1:" + std::to_string(foreign.port()) + "/frame";
  foreign.set_page("/frame", {200, "text/html", frame("foreign")});
  top.set_page("/same", {200, "text/html", frame("same-origin")});
  std::string sandboxed = frame("sandboxed");
  // The sandboxed frame's markup goes inside a double-quoted srcdoc attribute, so each double
  // quote becomes &quot;.
  for (size_t p; (p = sandboxed.find('"')) != std::string::npos;) sandboxed.replace(p, 1, "&quot;");
  // The data: frame's markup is URI-escaped so it can sit in the src attribute after
  // "data:text/html,".
  GCharPtr data_frame(g_uri_escape_string(frame("data").c_str(), nullptr, FALSE));
  top.set_page("/app", {200, "text/html",
                        "<!doctype html><script>window.results = [];"
                        "addEventListener('message', e => results.push(e.data));</script>"
                        "<iframe src='" +
                            foreign_url +
                            "'></iframe>"
                            "<iframe src='/same'></iframe>"
                            "<iframe sandbox='allow-scripts' srcdoc=\"" +
                            sandboxed +
                            "\"></iframe>"
                            "<iframe src='data:text/html," +
                            data_frame.get() + "'></iframe>"});
  commands_["app_url"] = [&](const IpcCall&) { return IpcOutcome::value(top.url("/app")); };
  commands_["shell_version"] = [](const IpcCall&) { return IpcOutcome::value("0.1.0"); };

  run_shell([&](Shell& shell) {
    ASSERT_TRUE(wait_for_uri(shell, top.url("/app"))) << uri(shell);
    json results;
    // Waits for all four reports and reparses results on each pass. On timeout the last parse is
    // printed.
    ASSERT_TRUE(wait_until(
        [&] {
          auto r = run_js(shell.main_web_view(), "return window.results;");
          if (!r) return false;
          results = json::parse(*r);
          return results.size() == 4;
        },
        15000))
        << results.dump();
    // Reports are keyed by frame name because they can arrive in any order.
    std::map<std::string, json> by_name;
    for (const auto& r : results) by_name[r["name"].get<std::string>()] = r;
    EXPECT_EQ(by_name["same-origin"].value("value", ""), "0.1.0") << results.dump();
    EXPECT_EQ(by_name["foreign"].value("rejected", ""), "Command shell_version not allowed by ACL")
        << results.dump();
    // A null origin is refused with an answer that frame may read.
    for (const char* opaque : {"sandboxed", "data"}) {
      EXPECT_EQ(by_name[opaque].value("rejected", ""), "Command shell_version not allowed by ACL")
          << opaque << " " << results.dump();
    }
    // Only the same-origin frame reached the dispatcher: its Blob post and its call.
    EXPECT_EQ(calls_of("shell_version").size(), 2u);

    // A navigation to the IPC scheme is never a call.
    run_js(shell.main_web_view(), "location.href = 'quorvex-ipc://localhost/shell_version'; return 1;");
    testing::spin_for(500);
    // The page stays on /app and the dispatch count is unchanged, so the navigation neither left
    // the page nor reached the dispatcher.
    EXPECT_EQ(uri(shell), top.url("/app"));
    EXPECT_EQ(calls_of("shell_version").size(), 2u);
  });
}

// listen resolves to an unlisten function, stored as window.stop. Of the two emits, only
// desktop-auth has a listener, so got holds one entry. After stop(), a further emit gets 500 ms
// and the count must stay 1. The last part checks that a page's own emit reaches its listener,
// polling up to 50 times at 20 ms.
TEST_F(ShellWebTest, PagesReceiveEventsWhileListening) {
  TestHttpServer server(kDevPort);
  ASSERT_TRUE(server.ok()) << server.error();
  server.set_page("/app", {200, "text/html", "<!doctype html><p>app</p>"});
  commands_["app_url"] = [&](const IpcCall&) { return IpcOutcome::value(server.url("/app")); };

  run_shell([&](Shell& shell) {
    ASSERT_TRUE(wait_for_uri(shell, server.url("/app")));
    WebKitWebView* view = shell.main_web_view();
    ASSERT_TRUE(
        run_js(view,
               "window.got = [];"
               "window.stop = await window.__QUORVEX__.event.listen('desktop-auth', e => got.push(e));"
               "return true;"));
    // emit_event takes the payload as JSON text, so the string is passed with its quotes and the
    // page sees the parsed string.
    shell.handle().emit_event("desktop-auth", R"("quorvex://auth?code=1")");
    shell.handle().emit_event("other-event", R"("ignored")");
    std::optional<std::string> got;
    ASSERT_TRUE(wait_until(
        [&] {
          got = run_js(view, "return got.map(e => [e.event, e.payload]);");
          return got && *got != "[]";
        },
        5000));
    EXPECT_EQ(*got, R"([["desktop-auth","quorvex://auth?code=1"]])");

    ASSERT_TRUE(run_js(view, "await stop(); return true;"));
    shell.handle().emit_event("desktop-auth", R"("quorvex://second")");
    testing::spin_for(500);
    EXPECT_EQ(run_js(view, "return got.length;"), std::optional<std::string>("1"));

    // A page's own emit reaches its listeners.
    auto own =
        run_js(view,
               "const seen = [];"
               "await window.__QUORVEX__.event.listen('page-event', e => seen.push(e.payload));"
               "await window.__QUORVEX__.event.emit('page-event', {n: 1});"
               "for (let i = 0; i < 50 && !seen.length; i++) await new Promise(r => setTimeout(r, 20));"
               "return seen;");
    EXPECT_EQ(own, std::optional<std::string>(R"([{"n":1}])"));
  });
}

// The top page and its same-origin frame each listen. The foreign frame's listen is refused, and
// that refusal is the only message posted before the first emit. A count of 2 matches one channel
// per listening document. Replacing Map.prototype.get, JSON.parse, Function.prototype.call and
// apply, and TextDecoder.prototype.decode in the top page must not change delivery to either
// document. Navigating the frame and then the top page lowers the count to 1 and then 0.
TEST_F(ShellWebTest, AnEventReachesOnlyTheFramesThatListenedAndEndsWithTheirDocument) {
  TestHttpServer top(kDevPort);
  ASSERT_TRUE(top.ok()) << top.error();
  TestHttpServer foreign;
  ASSERT_TRUE(foreign.ok()) << foreign.error();
  const std::string listener =
      "<script>window.got = [];"
      "window.ready = window.__QUORVEX__.event.listen('desktop-auth', e => got.push(e.payload))"
      ".then(() => 'listening', e => e);</script>";
  top.set_page("/same", {200, "text/html", listener});
  top.set_page("/plain", {200, "text/html", "<!doctype html><p>plain</p>"});
  foreign.set_page("/frame", {200, "text/html",
                              "<script>window.__QUORVEX__.event.listen('desktop-auth',"
                              "  e => parent.postMessage({foreignGot: e.payload}, '*'))"
                              ".then(() => parent.postMessage({foreignListen: 'listening'}, '*'),"
                              "      e => parent.postMessage({foreignListen: e}, '*'));</script>"});
  top.set_page("/app",
               {200, "text/html",
                "<!doctype html><script>window.messages = [];"
                "addEventListener('message', e => messages.push(e.data));</script>" +
                    listener + "<iframe id='same' src='/same'></iframe><iframe src='http://127.0.0.1:" +
                    std::to_string(foreign.port()) + "/frame'></iframe>"});
  commands_["app_url"] = [&](const IpcCall&) { return IpcOutcome::value(top.url("/app")); };

  run_shell([&](Shell& shell) {
    ASSERT_TRUE(wait_for_uri(shell, top.url("/app"))) << uri(shell);
    WebKitWebView* view = shell.main_web_view();
    // Reads each document's listen result and received payloads, plus the posted messages, in one
    // script. A failed script gives a null json, which the waits treat as not ready.
    auto state = [&] {
      auto r =
          run_js(view,
                 "const same = document.getElementById('same').contentWindow;"
                 "return {top: [await window.ready, got], same: [await same.ready, same.got], messages};");
      return r ? json::parse(*r) : json();
    };
    json s;
    ASSERT_TRUE(wait_until([&] { return (s = state()).is_object() && s["messages"].size() == 1; }, 10000))
        << s.dump();
    EXPECT_EQ(s["messages"][0], (json{{"foreignListen", "Command plugin:event|listen not allowed by ACL"}}));
    EXPECT_EQ(s["top"][0], "listening");
    EXPECT_EQ(s["same"][0], "listening");
    EXPECT_EQ(shell.event_channel_count(), 2u);

    // Page code that replaces the built-ins the old lookup went through sees nothing and
    // redirects nothing.
    ASSERT_TRUE(
        run_js(view,
               "window.stolen = [];"
               "Map.prototype.get = () => ({event: 'desktop-auth', handler: e => stolen.push(e)});"
               "for (const [o, n] of [[JSON, 'parse'], [Function.prototype, 'call'],"
               "                      [Function.prototype, 'apply'], [TextDecoder.prototype, 'decode']]) {"
               "  const orig = o[n];"
               "  o[n] = function (...a) { stolen.push(n); return Reflect.apply(orig, this, a); };"
               "}"
               "return true;"));
    shell.handle().emit_event("desktop-auth", R"("quorvex://auth?code=1")");
    ASSERT_TRUE(
        wait_until([&] { return (s = state())["same"][1].size() == 1 && s["top"][1].size() == 1; }, 5000))
        << s.dump();
    // After both deliveries, a short pause gives a duplicate delivery, or one to the foreign
    // frame, time to show before the counts are checked.
    testing::spin_for(300);
    s = state();
    EXPECT_EQ(s["top"][1], json({"quorvex://auth?code=1"}));
    EXPECT_EQ(s["same"][1], json({"quorvex://auth?code=1"}));
    EXPECT_EQ(s["messages"].size(), 1u) << s.dump();
    // stolen stays empty, so none of the replaced or wrapped built-ins was used to deliver the
    // event.
    EXPECT_EQ(run_js(view, "return stolen;"), std::optional<std::string>("[]"));

    // A frame that navigates leaves its listeners behind.
    ASSERT_TRUE(run_js(view, "document.getElementById('same').src = '/plain'; return true;"));
    // Only the frame's channel closes. The top page still receives the second event, so its got
    // reaches 2.
    EXPECT_TRUE(wait_until([&] { return shell.event_channel_count() == 1; }, 5000))
        << shell.event_channel_count();
    shell.handle().emit_event("desktop-auth", R"("quorvex://second")");
    ASSERT_TRUE(wait_until(
        [&] { return run_js(view, "return got.length;") == std::optional<std::string>("2"); }, 5000));
    // And so does the top page.
    ASSERT_TRUE(run_js(view, "location.href = '/plain'; return true;"));
    ASSERT_TRUE(wait_for_uri(shell, top.url("/plain")));
    // Once the top page has left /app, no channel remains.
    EXPECT_EQ(shell.event_channel_count(), 0u);
  });
}

// The window_event handler installed by run_shell decides what a close does. Here the window is
// hidden while the main window still exists, and show_main_window makes it visible again. The
// check runs twice, so a second close must behave like the first. The title, default size of 1280
// by 860 and resizability are checked first.
TEST_F(ShellWebTest, ClosingTheWindowHidesIt) {
  run_shell([&](Shell& shell) {
    GtkWindow* window = GTK_WINDOW(shell.main_window());
    ASSERT_NE(window, nullptr);
    EXPECT_STREQ(gtk_window_get_title(window), "Quorvex Desktop");
    int w = 0, h = 0;
    gtk_window_get_default_size(window, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 860);
    EXPECT_TRUE(gtk_window_get_resizable(window));
    ASSERT_TRUE(wait_until([&] { return gtk_widget_get_visible(GTK_WIDGET(window)); }, 5000));
    for (int i = 0; i < 2; ++i) {
      gtk_window_close(window);
      testing::spin_for(200);
      EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window))) << "close " << i;
      EXPECT_TRUE(shell.handle().main_window_exists());
      shell.handle().show_main_window();
      EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    }
  });
}

TEST(ShellExitTest, ExitFromAnotherThreadRunsBeforeExitOnceAndEndsWithItsCode) {
  TempDir tmp;
  ScopedEnv data("XDG_DATA_HOME", (tmp.str() + "/data").c_str());
  ScopedEnv cache("XDG_CACHE_HOME", (tmp.str() + "/cache").c_str());
  auto ctx = build_app_context(make_embedded_asset_table());
  ASSERT_OK(ctx);
  int before_exit_calls = 0;
  std::optional<std::string> url_from_worker;
  bool exists_from_worker = false;
  ShellOptions o;
  o.unique = false;
  o.before_exit = [&] { ++before_exit_calls; };
  Shell* shell_ptr = nullptr;
  std::thread worker;
  // The worker holds the AppHandle and two test locals by reference. It is joined only after run()
  // returns, while the shell and those locals still exist.
  o.setup = [&](AppHandle& app) -> Result<void> {
    // The window methods block until the main loop ran them.
    worker = std::thread([&app, &url_from_worker, &exists_from_worker] {
      g_usleep(1500000);
      exists_from_worker = app.main_window_exists();
      url_from_worker = app.main_window_url();
      app.exit_app(7);
      app.exit_app(8);
    });
    return {};
  };
  Shell shell(std::move(*ctx), std::move(o));
  shell_ptr = &shell;
  char arg0[] = "shell-exit-test";
  char* argv[] = {arg0, nullptr};
  // The result is 7, not 8: the second exit_app does not replace the first code.
  EXPECT_EQ(shell_ptr->run(1, argv), 7);
  worker.join();
  EXPECT_EQ(before_exit_calls, 1);
  EXPECT_TRUE(exists_from_worker);
  // With no dispatch handler, the main window still shows index.html from the app origin.
  EXPECT_EQ(url_from_worker, std::optional<std::string>("quorvex-app://localhost/index.html"));
}

// What `app_url` answers when there is no address: nothing, an empty text, or an error.
struct NoAddressCase {
  const char* name;
  IpcOutcome answer;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo(const NoAddressCase& c, std::ostream* os) { *os << c.name; }

// Combines the fixture with a parameter, so each no-address answer runs the same loader test.
class LoaderFallbackTest : public ShellWebTest, public ::testing::WithParamInterface<NoAddressCase> {};

// The server is only navigated to, so any port works. resource-load-started records every request
// the view starts, which reveals the probe of the built-in address. The test then stores an
// address under quorvex-app-url and expects the loader to open it.
TEST_P(LoaderFallbackTest, UsesTheBuiltInAddressThenLocalStorage) {
  TestHttpServer server;  // only navigated to: any origin serves
  ASSERT_TRUE(server.ok()) << server.error();
  server.set_page("/stored", {200, "text/html", "<!doctype html><p>stored</p>"});
  // GetParam is read each time the command runs, so each instantiation answers with its own case.
  commands_["app_url"] = [](const IpcCall&) { return GetParam().answer; };

  run_shell([&](Shell& shell) {
    std::vector<std::string> loads;
    // The unary plus turns the capture-less lambda into a plain function pointer for G_CALLBACK.
    // The handler writes into the local loads, so it is disconnected before body returns.
    gulong id = g_signal_connect(
        shell.main_web_view(), "resource-load-started",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebResource*, WebKitURIRequest* r, gpointer data) {
          static_cast<std::vector<std::string>*>(data)->push_back(webkit_uri_request_get_uri(r));
        }),
        &loads);
    // The first attempt probes the built-in address (unreachable here).
    ASSERT_TRUE(wait_until(
        [&] {
          for (const auto& l : loads) {
            if (l.starts_with("https://app.quorvex.com")) return true;
          }
          return false;
        },
        10000))
        << "no probe of the built-in address";
    // An address stored meanwhile is used by the next attempt.
    ASSERT_TRUE(run_js(shell.main_web_view(), "localStorage.setItem('quorvex-app-url', '" +
                                                  server.url("/stored") + "'); return true;"));
    EXPECT_TRUE(wait_for_uri(shell, server.url("/stored"), 20000)) << uri(shell);
    g_signal_handler_disconnect(shell.main_web_view(), id);
  });
}

// The name generator uses each case's name, so the three runs are named null, empty and error.
INSTANTIATE_TEST_SUITE_P(NoAddress, LoaderFallbackTest,
                         ::testing::Values(NoAddressCase{"null", IpcOutcome::value(nullptr)},
                                           NoAddressCase{"empty", IpcOutcome::value("")},
                                           NoAddressCase{"error", IpcOutcome::error("failed")}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Timing is read from the dispatch log: the gaps between app_url calls should be about 3 s and
// then 6 s, each within 700 ms. The .offline note is still hidden one second after the first call
// and is displayed one second after the second.
TEST_F(ShellWebTest, LoaderRetriesWithGrowingPausesAndShowsTheNoteFromTheSecondFailure) {
  // Nothing listens on port 9 here: every probe fails at once.
  commands_["app_url"] = [](const IpcCall&) { return IpcOutcome::value("http://127.0.0.1:9/"); };
  run_shell([&](Shell& shell) {
    auto note = [&] {
      return run_js(shell.main_web_view(),
                    "return getComputedStyle(document.querySelector('.offline')).display;");
    };
    ASSERT_TRUE(wait_until([&] { return calls_of("app_url").size() >= 1; }, 10000));
    testing::spin_for(1000);
    // run_js returns JSON text, so the display value comes back quoted.
    EXPECT_EQ(note(), std::optional<std::string>(R"("none")"));
    ASSERT_TRUE(wait_until([&] { return calls_of("app_url").size() >= 2; }, 10000));
    testing::spin_for(1000);
    EXPECT_EQ(note(), std::optional<std::string>(R"("block")"));
    ASSERT_TRUE(wait_until([&] { return calls_of("app_url").size() >= 3; }, 15000));
    auto calls = calls_of("app_url");
    auto gap = [&](size_t i) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(calls[i].at - calls[i - 1].at).count();
    };
    EXPECT_NEAR(gap(1), 3000, 700);
    EXPECT_NEAR(gap(2), 6000, 700);
  });
}

}  // namespace
}  // namespace quorvex
