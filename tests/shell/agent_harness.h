// The real `quorvex-desktop` binary on this display and session bus, with its data in a temporary
// directory and the web application served by the test on the development origin: the fixture
// that starts it and runs commands in its page, and a client of the X server it runs on.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent_process.h"
#include "test_util.h"
#include "web_harness.h"

namespace quorvex::testing {

namespace fs = std::filesystem;
using nlohmann::json;

// The page runs the test's jobs: it asks the server for the next command, invokes it through the
// page-global object and posts the outcome back; events it listens to are posted as well, and so is
// a refused listen (a page of an origin the access check refuses carries on without events).
constexpr const char* kAppPage = R"(<!doctype html><title>test app</title><script>
const api = window.__QUORVEX__;
const post = (data) => fetch('/report', {method: 'POST', body: JSON.stringify(data)});
(async () => {
  await api.event.listen('desktop-auth', (e) => post({event: e.event, payload: e.payload}))
    .catch((e) => post({listen: e}));
  await post({ready: true});
  for (;;) {
    const r = await fetch('/next', {cache: 'no-store'});
    if (r.status === 200) {
      const job = await r.json();
      try {
        post({id: job.id, ok: true, value: await api.core.invoke(job.command, job.args)});
      } catch (e) {
        post({id: job.id, ok: false, value: e});
      }
    } else {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }
})();
</script>)";

// Talks to the X server the agent runs on.
class XDisplay {
 public:
  XDisplay() : conn_(xcb_connect(nullptr, nullptr)) {}
  ~XDisplay() { xcb_disconnect(conn_); }
  bool ok() const { return xcb_connection_has_error(conn_) == 0; }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  // The mapped top-level window of process `pid` that carries `title`.
  xcb_window_t find_window(pid_t pid, const std::string& title) {
    xcb_window_t root = screen()->root;
    auto* tree = xcb_query_tree_reply(conn_, xcb_query_tree(conn_, root), nullptr);
    if (tree == nullptr) return XCB_WINDOW_NONE;
    xcb_window_t found = XCB_WINDOW_NONE;
    xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
      if (cardinal(children[i], atom("_NET_WM_PID")) == static_cast<uint32_t>(pid) &&
          text(children[i], atom("_NET_WM_NAME")) == title) {
        found = children[i];
      }
    }
    free(tree);
    return found;
  }

  bool viewable(xcb_window_t w) {
    auto* r = xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, w), nullptr);
    bool v = r != nullptr && r->map_state == XCB_MAP_STATE_VIEWABLE;
    free(r);
    return v;
  }

  // What a window manager sends when the user clicks the close button.
  void request_close(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom("WM_PROTOCOLS");
    ev.data.data32[0] = atom("WM_DELETE_WINDOW");
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(conn_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(conn_);
  }

  void set_active_window(xcb_window_t w) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, screen()->root, atom("_NET_ACTIVE_WINDOW"),
                        XCB_ATOM_WINDOW, 32, 1, &w);
    xcb_flush(conn_);
  }

 private:
  xcb_screen_t* screen() { return xcb_setup_roots_iterator(xcb_get_setup(conn_)).data; }
  uint32_t cardinal(xcb_window_t w, xcb_atom_t prop) {
    auto* r =
        xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, prop, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    uint32_t v = 0;
    if (r != nullptr && xcb_get_property_value_length(r) == 4)
      v = *static_cast<uint32_t*>(xcb_get_property_value(r));
    free(r);
    return v;
  }
  std::string text(xcb_window_t w, xcb_atom_t prop) {
    auto* r = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    std::string v;
    if (r != nullptr)
      v.assign(static_cast<char*>(xcb_get_property_value(r)),
               static_cast<size_t>(xcb_get_property_value_length(r)));
    free(r);
    return v;
  }
  xcb_connection_t* conn_;
};

class AgentTest : public testing::AgentProcessTest {
 protected:
  // Serves the test application on http://localhost:`port`; the access check admits the
  // development origin's port 3030 only.
  ::testing::AssertionResult serve(guint port = 3030) {
    server_ = std::make_unique<TestHttpServer>(port);
    if (!server_->ok()) return ::testing::AssertionFailure() << server_->error();
    server_->set_page("/app", {200, "text/html", kAppPage});
    server_->set_handler("/next", [this](const TestHttpServer::Request&) -> TestHttpServer::Page {
      if (jobs_.empty()) return {204, "text/plain", ""};
      json job = jobs_.front();
      jobs_.pop_front();
      return {200, "application/json", job.dump()};
    });
    server_->set_handler("/report", [this](const TestHttpServer::Request& r) -> TestHttpServer::Page {
      reports_.push_back(json::parse(r.body, nullptr, false));
      return {200, "text/plain", "ok"};
    });
    app_url_ = server_->url("/app");
    return ::testing::AssertionSuccess();
  }

  bool wait_ready(int timeout_ms = 30000) {
    return wait_until([&] { return find_report([](const json& r) { return r.value("ready", false); }); },
                      timeout_ms);
  }

  template <typename Pred>
  const json* find_report(Pred pred) const {
    for (const auto& r : reports_) {
      if (r.is_object() && pred(r)) return &r;
    }
    return nullptr;
  }

  // Runs one command in the page; answers {ok, value}.
  json invoke(const std::string& command, json args = json::object(), int timeout_ms = 15000) {
    int id = next_job_++;
    jobs_.push_back({{"id", id}, {"command", command}, {"args", std::move(args)}});
    const json* r = nullptr;
    wait_until(
        [&] { return (r = find_report([&](const json& x) { return x.value("id", -1) == id; })) != nullptr; },
        timeout_ms);
    if (r == nullptr) return json{{"ok", false}, {"value", "no answer from the page"}};
    json out = *r;
    out.erase("id");
    return out;
  }

  std::vector<json> events() const {
    std::vector<json> out;
    for (const auto& r : reports_) {
      if (r.is_object() && r.contains("event")) out.push_back(r);
    }
    return out;
  }

  std::unique_ptr<TestHttpServer> server_;
  std::deque<json> jobs_;
  std::vector<json> reports_;
  int next_job_ = 1;
};

}  // namespace quorvex::testing
