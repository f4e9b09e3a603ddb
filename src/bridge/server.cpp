#include "bridge/server.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "bridge/handler.h"
#include "bridge/response.h"
#include "common/log.h"
#include "common/thread_annotations.h"

namespace quorvex {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct ContextUnref {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct LoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ServerPtr = std::unique_ptr<SoupServer, GObjectUnref>;
using ContextPtr = std::unique_ptr<GMainContext, ContextUnref>;
using LoopPtr = std::unique_ptr<GMainLoop, LoopUnref>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

constexpr const char* kBodyKey = "quorvex-bridge-body";

// The kept part of one request's body, filled chunk by chunk as the server reads it.
struct BodyCapture {
  std::string bytes;
  bool failed = false;
};

void on_got_chunk(SoupServerMessage*, GBytes* chunk, gpointer data) noexcept {
  auto* capture = static_cast<BodyCapture*>(data);
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk, &size));
  const std::size_t room = kMaxBodyBytes - capture->bytes.size();
  try {
    capture->bytes.append(bytes, std::min<std::size_t>(size, room));
  } catch (...) {
    capture->failed = true;
  }
}

void delete_capture(gpointer data) { delete static_cast<BodyCapture*>(data); }

// Runs before anything of the request is read: from here on the server passes the body to us
// chunk by chunk instead of collecting all of it.
void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer) noexcept {
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  auto* capture = new (std::nothrow) BodyCapture;
  if (capture == nullptr) return;
  g_object_set_data_full(G_OBJECT(msg), kBodyKey, capture, &delete_capture);
  g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), capture);
}

BridgeRequest read_request(SoupServerMessage* msg) {
  BridgeRequest request;
  request.method = soup_server_message_get_method(msg);
  // The server keeps only the parsed target, so it is put back together here. That form is
  // normalized: dot segments are removed and escapes of unreserved characters decoded, so
  // "/x/../health" and "/%68ealth" reach the routes as "/health".
  if (soup_server_message_is_options_ping(msg)) {
    request.target.push_back('*');
  } else if (GUri* uri = soup_server_message_get_uri(msg)) {
    request.target = g_uri_get_path(uri);
    if (const char* query = g_uri_get_query(uri)) {
      request.target += '?';
      request.target += query;
    }
    if (const char* fragment = g_uri_get_fragment(uri)) {
      request.target += '#';
      request.target += fragment;
    }
  }
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup_server_message_get_request_headers(msg));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) request.headers.emplace_back(name, value);
  if (auto* capture = static_cast<BodyCapture*>(g_object_get_data(G_OBJECT(msg), kBodyKey))) {
    request.body = std::move(capture->bytes);
    request.body_failed = capture->failed;
  } else {
    request.body_failed = true;
  }
  return request;
}

struct Handler {
  BridgeServices services;
  std::shared_ptr<Clock> clock;
};

void on_request(SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer data) noexcept {
  auto* handler = static_cast<Handler*>(data);
  HttpResponse response;
  try {
    const BridgeRequest request = read_request(msg);
    BridgeReply reply = handle_bridge_request(request, *handler->services.store, *handler->services.watcher,
                                              *handler->services.state, *handler->services.app,
                                              *handler->clock);
    response = build_json_response(reply.status, std::move(reply.body));
  } catch (...) {
    // Only an allocation failure gets here; answer something rather than nothing.
    response.status = 500;
    response.reason = "Internal Server Error";
  }
  soup_server_message_set_status(msg, static_cast<guint>(response.status), response.reason.c_str());
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (const auto& [name, value] : response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (!response.body.empty()) {
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                             response.body.data(), response.body.size());
  }
}

std::optional<std::uint16_t> listening_port(SoupServer* server) {
  for (GSList* l = soup_server_get_listeners(server); l != nullptr; l = l->next) {
    auto* socket = static_cast<GSocket*>(l->data);
    std::unique_ptr<GSocketAddress, GObjectUnref> address(g_socket_get_local_address(socket, nullptr));
    if (address && G_IS_INET_SOCKET_ADDRESS(address.get())) {
      return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address.get()));
    }
  }
  return std::nullopt;
}

// What `serve` tells its starter once it listens or has given up.
struct Started {
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;  // null when binding failed
  std::optional<std::uint16_t> port;
};

// Binds and runs the server loop on the calling thread until the loop is quit.
void serve(const BridgeServices& services, const std::function<void(const Started&)>& on_started) {
  ContextPtr context(g_main_context_new());
  g_main_context_push_thread_default(context.get());

  Handler handler{services, services.clock ? services.clock : std::make_shared<SystemClock>()};
  ServerPtr server(static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, nullptr)));
  g_signal_connect(server.get(), "request-started", G_CALLBACK(on_request_started), nullptr);
  soup_server_add_handler(server.get(), nullptr, &on_request, &handler, nullptr);
  // The server files the target "*" apart from every path.
  soup_server_add_handler(server.get(), "*", &on_request, &handler, nullptr);

  const std::uint16_t port = services.state->port;
  GError* raw_error = nullptr;
  if (!soup_server_listen_local(server.get(), port, SOUP_SERVER_LISTEN_IPV4_ONLY, &raw_error)) {
    ErrorPtr error(raw_error);
    log_record(LogLevel::kWarn, kTargetBridge,
               "bridge failed to bind 127.0.0.1:" + std::to_string(port) + ": " +
                   (error ? error->message : "unknown error"));
    server.reset();
    g_main_context_pop_thread_default(context.get());
    if (on_started) on_started(Started{context.get(), nullptr, std::nullopt});
    return;
  }

  LoopPtr loop(g_main_loop_new(context.get(), FALSE));
  if (on_started) on_started(Started{context.get(), loop.get(), listening_port(server.get())});
  g_main_loop_run(loop.get());

  soup_server_disconnect(server.get());
  server.reset();
  // Let the closed connections finish their clean-up before the context goes.
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context.get());
}

}  // namespace

void run_bridge_server(std::shared_ptr<Store> store, std::shared_ptr<Watcher> watcher,
                       std::shared_ptr<BridgeState> state, std::shared_ptr<AppHandle> app) {
  serve(BridgeServices{std::move(store), std::move(watcher), std::move(state), std::move(app), nullptr}, {});
}

struct BridgeServer::Impl {
  std::thread thread;
  Mutex mutex;
  std::condition_variable_any started_cv;
  bool started GUARDED_BY(mutex) = false;
  std::optional<std::uint16_t> port GUARDED_BY(mutex);
  ContextPtr context GUARDED_BY(mutex);
  LoopPtr loop GUARDED_BY(mutex);  // null when binding failed
};

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// Runs on the bridge thread. Taking the mutex that `stop` holds while it hands this over also
// orders GLib's hand-over for the thread sanitizer, which cannot see GLib's own locks.
gboolean quit_loop(gpointer data) {
  auto* impl = static_cast<BridgeServer::Impl*>(data);
  MutexLock lock(impl->mutex);
  g_main_loop_quit(impl->loop.get());
  return G_SOURCE_REMOVE;
}

}  // namespace

std::unique_ptr<BridgeServer> BridgeServer::start(BridgeServices services) {
  auto impl = std::make_unique<Impl>();
  Impl* raw = impl.get();
  raw->thread = std::thread([raw, services = std::move(services)] {
    serve(services, [raw](const Started& s) {
      MutexLock lock(raw->mutex);
      raw->context.reset(g_main_context_ref(s.context));
      if (s.loop != nullptr) raw->loop.reset(g_main_loop_ref(s.loop));
      raw->port = s.port;
      raw->started = true;
      raw->started_cv.notify_all();
    });
  });
  {
    MutexLock lock(raw->mutex);
    while (!raw->started) raw->started_cv.wait(raw->mutex);
  }
  return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
}

BridgeServer::~BridgeServer() { stop(); }

std::optional<std::uint16_t> BridgeServer::bound_port() const {
  MutexLock lock(impl_->mutex);
  return impl_->loop ? impl_->port : std::nullopt;
}

void BridgeServer::stop() {
  if (!impl_->thread.joinable()) return;
  {
    MutexLock lock(impl_->mutex);
    if (impl_->loop) g_main_context_invoke(impl_->context.get(), &quit_loop, impl_.get());
  }
  impl_->thread.join();
  MutexLock lock(impl_->mutex);
  impl_->loop.reset();
  impl_->context.reset();
}

}  // namespace quorvex
