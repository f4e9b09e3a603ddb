// Helpers for tests that run the shell or a web view on this thread's GLib main context: waits
// that spin the loop, script evaluation, and a small HTTP server on the same context.
#pragma once

#include <glib.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvex::testing {

// Spins the default main context until `done` holds or `timeout_ms` passed; answers `done()`.
inline bool wait_until(const std::function<bool()>& done, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

inline void spin_for(int ms) {
  wait_until([] { return false; }, ms);
}

// Runs `body` as an async function in the top frame (it may `await`); answers the JSON text of
// its result, or absent when it threw or did not finish within `timeout_ms`.
inline std::optional<std::string> run_js(WebKitWebView* view, const std::string& body,
                                         int timeout_ms = 10000) {
  struct Out {
    bool done = false;
    std::optional<std::string> json;
  } out;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* o = static_cast<Out*>(data);
        GError* err = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        if (v != nullptr) {
          if (jsc_value_is_undefined(v)) {
            o->json = "undefined";
          } else {
            char* j = jsc_value_to_json(v, 0);
            o->json = j ? j : "null";
            g_free(j);
          }
          g_object_unref(v);
        } else {
          o->json = std::nullopt;
          g_error_free(err);
        }
        o->done = true;
      },
      &out);
  if (!wait_until([&] { return out.done; }, timeout_ms)) return std::nullopt;
  return out.json;
}

// An HTTP server on the default main context. Pages are served by path; every request is recorded.
class TestHttpServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::string body;
    std::chrono::steady_clock::time_point at;
  };
  struct Page {
    int status = 200;
    std::string content_type = "text/html; charset=utf-8";
    std::string body;
  };

  // Port 0 picks a free port. A fixed port that is busy (another test run on this machine) is
  // tried again for up to three minutes.
  explicit TestHttpServer(guint port = 0) {
    server_ = soup_server_new("server-header", "quorvex-test", nullptr);
    soup_server_add_handler(server_, nullptr, &TestHttpServer::handle, this, nullptr);
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (;;) {
      GError* err = nullptr;
      ok_ = soup_server_listen_local(server_, port, SOUP_SERVER_LISTEN_IPV4_ONLY, &err);
      if (err != nullptr) {
        error_ = err->message;
        bool busy = g_error_matches(err, G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE);
        g_error_free(err);
        if (busy && port != 0 && std::chrono::steady_clock::now() < give_up) {
          g_usleep(500000);
          continue;
        }
      }
      break;
    }
    if (ok_) {
      GSList* uris = soup_server_get_uris(server_);
      port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    }
  }
  ~TestHttpServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  guint port() const { return port_; }
  std::string url(const std::string& path = "/") const {
    return "http://localhost:" + std::to_string(port_) + path;
  }
  void set_page(const std::string& path, Page page) {
    handlers_[path] = [page = std::move(page)](const Request&) { return page; };
  }
  // Answers requests of `path` with what `handler` makes of each.
  void set_handler(const std::string& path, std::function<Page(const Request&)> handler) {
    handlers_[path] = std::move(handler);
  }
  const std::vector<Request>& requests() const { return requests_; }
  std::vector<Request> requests_for(const std::string& path) const {
    std::vector<Request> out;
    for (const auto& r : requests_) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<TestHttpServer*>(data);
    Request r{soup_server_message_get_method(msg), path, "", std::chrono::steady_clock::now()};
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (body != nullptr && body->length > 0) r.body.assign(body->data, static_cast<size_t>(body->length));
    self->requests_.push_back(r);
    auto it = self->handlers_.find(path);
    if (it == self->handlers_.end()) {
      soup_server_message_set_status(msg, 404, "Not Found");
      return;
    }
    Page page = it->second(r);
    soup_server_message_set_status(msg, static_cast<guint>(page.status), nullptr);
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Cache-Control", "no-store");
    soup_server_message_set_response(msg, page.content_type.c_str(), SOUP_MEMORY_COPY, page.body.data(),
                                     page.body.size());
  }

  SoupServer* server_ = nullptr;
  bool ok_ = false;
  std::string error_;
  guint port_ = 0;
  std::map<std::string, std::function<Page(const Request&)>> handlers_;
  std::vector<Request> requests_;
};

}  // namespace quorvex::testing
