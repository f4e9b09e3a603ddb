#include "bridge/server.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/handler.h"
#include "bridge/response.h"
#include "common/fd.h"
#include "common/glib_handle.h"
#include "common/log.h"
#include "common/thread_annotations.h"

namespace quorvex {
namespace {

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
    BridgeReply reply =
        handle_bridge_request(request, *handler->services.store, *handler->services.watcher,
                              *handler->services.state, *handler->services.app, *handler->clock);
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

// Holds the server's connections to `ConnectionLimits`. libsoup 3.2 has no timeouts or bound of
// its own, and when the peer closes a kept-alive connection between requests it reads the end of
// the stream, drops its state for the next request and never closes the connection; stealing the
// connection after that crashes inside libsoup. So every connection is followed here from its
// accept to its close, by its socket, through the signals of its messages. Between requests a
// watch on the socket, at a higher priority than libsoup's own, sees the peer's close first, and
// the connection is then stolen from the server (which lets go of it) and its stream closed.
// Bridge thread only.
class ConnectionGuard {
 public:
  ConnectionGuard(GMainContext* context, const ConnectionLimits& limits)
      : context_(context), limits_(limits), sweep_interval_ms_(sweep_interval_ms(limits)) {}
  ~ConnectionGuard() { close_all(); }
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  void follow(SoupServer* server) {
    g_signal_connect(server, "request-started", G_CALLBACK(&ConnectionGuard::on_request_started), this);
  }

  // Closes every connection that libsoup has finished setting up and forgets the others, which
  // the server's own disconnect then closes.
  void close_all() {
    std::vector<Connection*> all;
    for (auto& [socket, connection] : connections_) all.push_back(connection.get());
    for (Connection* connection : all) {
      if (connection->phase == Phase::kSettingUp) {
        connections_.erase(connection->socket.get());
      } else {
        close(connection);
      }
    }
    retired_.clear();
    sweep_.reset();
    work_.reset();
  }

 private:
  enum class Phase {
    kSettingUp,  // accepted, not yet set up by libsoup: not to be touched
    kReading,    // a request is arriving
    kAnswering,  // the request is in; its reply is being made and written
    kIdle,       // between requests, with the socket watched for the peer's close
  };

  struct Connection {
    Connection(ConnectionGuard* g, GSocket* s) : guard(g), socket(GObjectPtr<GSocket>::ref(s)) {}
    ~Connection() { unwatch(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Follows `message` from now on in place of the previous one.
    void watch(SoupServerMessage* message) {
      unwatch();
      msg = GObjectPtr<SoupServerMessage>::ref(message);
      g_signal_connect(message, "connected", G_CALLBACK(&ConnectionGuard::on_connected), this);
      g_signal_connect(message, "got-body", G_CALLBACK(&ConnectionGuard::on_got_body), this);
      g_signal_connect(message, "finished", G_CALLBACK(&ConnectionGuard::on_finished), this);
      g_signal_connect(message, "disconnected", G_CALLBACK(&ConnectionGuard::on_disconnected), this);
    }
    void unwatch() {
      peer_watch.reset();
      if (msg) g_signal_handlers_disconnect_by_data(msg.get(), this);
    }
    void enter(Phase next) {
      phase = next;
      since = g_get_monotonic_time();
      peer_watch.reset();
      if (next != Phase::kIdle) return;
      peer_watch.reset(g_socket_create_source(
          socket.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP), nullptr));
      g_source_set_priority(peer_watch.get(), G_PRIORITY_HIGH);
      g_source_set_callback(peer_watch.get(), G_SOURCE_FUNC(&ConnectionGuard::on_idle_socket), this, nullptr);
      g_source_attach(peer_watch.get(), guard->context_);
    }

    ConnectionGuard* guard;
    GObjectPtr<GSocket> socket;
    GObjectPtr<SoupServerMessage> msg;  // its latest message: the connection is stolen through it
    Phase phase = Phase::kSettingUp;
    // When the phase began; a connection's first request counts from the accept.
    gint64 since = g_get_monotonic_time();
    GAttachedSourcePtr peer_watch;  // while idle
  };

  static guint sweep_interval_ms(const ConnectionLimits& limits) {
    const auto shortest = std::min(limits.idle_timeout, limits.request_timeout).count();
    return static_cast<guint>(std::clamp<std::int64_t>(shortest / 5, 20, 1000));
  }

  static gint64 to_us(std::chrono::milliseconds ms) { return static_cast<gint64>(ms.count()) * 1000; }

  static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) noexcept {
    auto* guard = static_cast<ConnectionGuard*>(data);
    GSocket* socket = soup_server_message_get_socket(msg);
    if (socket == nullptr) return;
    try {
      auto it = guard->connections_.find(socket);
      if (it != guard->connections_.end()) {
        // The next request on a kept-alive connection.
        it->second->watch(msg);
        it->second->enter(Phase::kReading);
        return;
      }
      // A new connection. libsoup looks the peer's address up when the connection is stolen and
      // warns when the peer has gone by then; asked now, it keeps the answer.
      soup_server_message_get_remote_address(msg);
      soup_server_message_get_local_address(msg);
      auto connection = std::make_unique<Connection>(guard, socket);
      connection->watch(msg);
      guard->connections_.emplace(socket, std::move(connection));
      guard->start_sweep();
      if (guard->connections_.size() > guard->limits_.max_connections) guard->schedule_work();
    } catch (...) {
      // Out of memory: the connection goes unguarded.
    }
  }

  static void on_connected(SoupServerMessage*, gpointer data) noexcept {
    auto* c = static_cast<Connection*>(data);
    if (c->phase != Phase::kSettingUp) return;
    c->phase = Phase::kReading;  // `since` stays the accept
    if (c->guard->connections_.size() > c->guard->limits_.max_connections) c->guard->schedule_work();
  }

  static void on_got_body(SoupServerMessage*, gpointer data) noexcept {
    static_cast<Connection*>(data)->enter(Phase::kAnswering);
  }

  static void on_finished(SoupServerMessage*, gpointer data) noexcept {
    static_cast<Connection*>(data)->enter(Phase::kIdle);
  }

  // The socket of an idle connection is readable: the peer has closed it (the end of the stream
  // or an error) or the next request is arriving, which libsoup then reads.
  static gboolean on_idle_socket(GSocket* socket, GIOCondition, gpointer data) noexcept {
    auto* c = static_cast<Connection*>(data);
    char byte = 0;
    const ssize_t n = ::recv(g_socket_get_fd(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) {
      c->peer_watch.reset();
    } else {
      c->guard->close(c);
    }
    return G_SOURCE_REMOVE;
  }

  // libsoup closed the connection itself (a reply with "Connection: close", an error, the end of
  // the stream during a request). The message may hold its last reference in us and is inside
  // its own signal, so the record is let go of on a later turn.
  static void on_disconnected(SoupServerMessage*, gpointer data) noexcept {
    auto* c = static_cast<Connection*>(data);
    ConnectionGuard* guard = c->guard;
    auto it = guard->connections_.find(c->socket.get());
    if (it == guard->connections_.end() || it->second.get() != c) return;
    c->unwatch();
    try {
      guard->retired_.push_back(std::move(it->second));
      guard->connections_.erase(it);
      guard->schedule_work();
    } catch (...) {
      // Out of memory: the record stays (unwatched) until it times out.
    }
  }

  // Detaches the connection from the server and closes it. Not for a connection being set up.
  void close(Connection* c) {
    auto node = connections_.extract(c->socket.get());
    if (node.empty()) return;
    const std::unique_ptr<Connection> connection = std::move(node.mapped());
    connection->unwatch();
    if (auto stream =
            GObjectPtr<GIOStream>::adopt(soup_server_message_steal_connection(connection->msg.get()))) {
      g_io_stream_close(stream.get(), nullptr, nullptr);
    }
    // Closed with the stream already, unless libsoup had let go of it before.
    g_socket_close(connection->socket.get(), nullptr);
  }

  // Over the cap: closes the connections that have waited longest on their peer (idle, or with
  // a request still arriving). One being set up or answered is left; it counts again once set up.
  void enforce_cap() {
    while (connections_.size() > limits_.max_connections) {
      Connection* oldest = nullptr;
      for (auto& [socket, c] : connections_) {
        const bool waits_on_peer = c->phase == Phase::kReading || c->phase == Phase::kIdle;
        if (waits_on_peer && (oldest == nullptr || c->since < oldest->since)) oldest = c.get();
      }
      if (oldest == nullptr) return;
      close(oldest);
    }
  }

  void close_expired() {
    const gint64 now = g_get_monotonic_time();
    std::vector<Connection*> expired;
    for (auto& [socket, c] : connections_) {
      if (c->phase == Phase::kSettingUp) continue;
      const auto timeout = c->phase == Phase::kIdle ? limits_.idle_timeout : limits_.request_timeout;
      if (now - c->since > to_us(timeout)) expired.push_back(c.get());
    }
    for (Connection* c : expired) close(c);
  }

  void start_sweep() {
    if (sweep_) return;
    sweep_.reset(g_timeout_source_new(sweep_interval_ms_));
    g_source_set_callback(sweep_.get(), &ConnectionGuard::on_sweep, this, nullptr);
    g_source_attach(sweep_.get(), context_);
  }

  static gboolean on_sweep(gpointer data) noexcept {
    auto* guard = static_cast<ConnectionGuard*>(data);
    guard->retired_.clear();
    try {
      guard->close_expired();
    } catch (...) {
    }
    if (!guard->connections_.empty()) return G_SOURCE_CONTINUE;
    guard->sweep_.reset();
    return G_SOURCE_REMOVE;
  }

  // On a later turn of the loop, outside libsoup's handling of the connection that asked.
  void schedule_work() {
    if (work_) return;
    work_.reset(g_idle_source_new());
    g_source_set_priority(work_.get(), G_PRIORITY_DEFAULT);
    g_source_set_callback(work_.get(), &ConnectionGuard::on_work, this, nullptr);
    g_source_attach(work_.get(), context_);
  }

  static gboolean on_work(gpointer data) noexcept {
    auto* guard = static_cast<ConnectionGuard*>(data);
    guard->work_.reset();
    guard->retired_.clear();
    guard->enforce_cap();
    return G_SOURCE_REMOVE;
  }

  GMainContext* context_;
  ConnectionLimits limits_;
  guint sweep_interval_ms_;
  std::unordered_map<GSocket*, std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> retired_;  // closed by libsoup; freed on a later turn
  GAttachedSourcePtr sweep_;                          // while there are connections
  GAttachedSourcePtr work_;
};

std::optional<std::uint16_t> listening_port(SoupServer* server) {
  for (GSList* l = soup_server_get_listeners(server); l != nullptr; l = l->next) {
    auto* socket = static_cast<GSocket*>(l->data);
    const auto address = GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket, nullptr));
    if (address && G_IS_INET_SOCKET_ADDRESS(address.get())) {
      return g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address.get()));
    }
  }
  return std::nullopt;
}

// Listens on 127.0.0.1:`port` like soup_server_listen_local, but with the system's longest
// queue of pending connections instead of libsoup's 10: past that queue a burst of connections
// has its handshakes dropped, and each one retried waits a second or more.
bool listen_on_loopback(SoupServer* server, std::uint16_t port, GError** error) {
  const auto socket = GObjectPtr<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, error));
  if (!socket) return false;
  g_socket_set_listen_backlog(socket.get(), SOMAXCONN);
  const auto loopback = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  const auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), port));
  return g_socket_bind(socket.get(), address.get(), TRUE, error) && g_socket_listen(socket.get(), error) &&
         soup_server_listen_socket(server, socket.get(), static_cast<SoupServerListenOptions>(0), error);
}

// What `serve` tells its starter once it listens or has given up.
struct Started {
  std::optional<std::uint16_t> port;  // absent when binding failed
};

gboolean on_stop_requested(gint, GIOCondition, gpointer loop) noexcept {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

// Binds and runs the server loop on the calling thread until `stop_fd` (an eventfd; -1 for
// none) becomes readable.
void serve(const BridgeServices& services, const ConnectionLimits& limits, int stop_fd,
           const std::function<void(const Started&)>& on_started) {
  const GMainContextPtr context(g_main_context_new());
  g_main_context_push_thread_default(context.get());

  Handler handler{services, services.clock ? services.clock : std::make_shared<SystemClock>()};
  ConnectionGuard guard(context.get(), limits);
  auto server =
      GObjectPtr<SoupServer>::adopt(static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, nullptr)));
  g_signal_connect(server.get(), "request-started", G_CALLBACK(on_request_started), nullptr);
  guard.follow(server.get());
  soup_server_add_handler(server.get(), nullptr, &on_request, &handler, nullptr);
  // The server files the target "*" apart from every path.
  soup_server_add_handler(server.get(), "*", &on_request, &handler, nullptr);

  const std::uint16_t port = services.state->port;
  GErrorPtr error;
  if (!listen_on_loopback(server.get(), port, GErrorOut(error))) {
    log_record(LogLevel::kWarn, kTargetBridge,
               "bridge failed to bind 127.0.0.1:" + std::to_string(port) + ": " +
                   error_message(error, "unknown error"));
    server.reset();
    g_main_context_pop_thread_default(context.get());
    if (on_started) on_started(Started{std::nullopt});
    return;
  }

  const GMainLoopPtr loop(g_main_loop_new(context.get(), FALSE));
  GAttachedSourcePtr stop_watch;
  if (stop_fd >= 0) {
    stop_watch.reset(g_unix_fd_source_new(stop_fd, G_IO_IN));
    g_source_set_callback(stop_watch.get(), G_SOURCE_FUNC(&on_stop_requested), loop.get(), nullptr);
    g_source_attach(stop_watch.get(), context.get());
  }
  if (on_started) on_started(Started{listening_port(server.get())});
  g_main_loop_run(loop.get());
  stop_watch.reset();

  guard.close_all();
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
  serve(BridgeServices{std::move(store), std::move(watcher), std::move(state), std::move(app), nullptr},
        ConnectionLimits{}, -1, {});
}

// `stop` reaches the bridge thread through an eventfd rather than by touching its GLib context
// from another thread: the thread sanitizer cannot see GLib's own locks.
struct BridgeServer::Impl {
  std::thread thread;
  UniqueFd stop_fd;  // an eventfd
  Mutex mutex;
  std::condition_variable_any started_cv;
  bool started GUARDED_BY(mutex) = false;
  std::optional<std::uint16_t> port GUARDED_BY(mutex);  // absent when binding failed
};

BridgeServer::BridgeServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<BridgeServer> BridgeServer::start(BridgeServices services, ConnectionLimits limits) {
  auto impl = std::make_unique<Impl>();
  Impl* raw = impl.get();
  raw->stop_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!raw->stop_fd) {
    // Without a way to stop it the thread is not started; the server counts as not bound.
    return std::unique_ptr<BridgeServer>(new BridgeServer(std::move(impl)));
  }
  raw->thread = std::thread([raw, limits, services = std::move(services)] {
    serve(services, limits, raw->stop_fd.get(), [raw](const Started& s) {
      MutexLock lock(raw->mutex);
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
  return impl_->port;
}

void BridgeServer::stop() {
  if (!impl_->thread.joinable()) return;
  if (bound_port()) (void)::eventfd_write(impl_->stop_fd.get(), 1);
  impl_->thread.join();
}

}  // namespace quorvex
