// The bridge's HTTP server: libsoup's SoupServer on 127.0.0.1, on a thread of its own with its
// own GMainContext. Requests are answered one at a time by `handle_bridge_request`; connections
// are read and written asynchronously on that context, so an idle keep-alive connection or a
// client that sends slowly never holds up another client.
//
// Bodies: at most kMaxBodyBytes of a request body are kept. The rest is still read from the
// connection and thrown away as it arrives, so the connection stays in step and can carry further
// requests; the reply goes out once the whole body has been received.
//
// Targets: libsoup 3 keeps no copy of the request line, only the target parsed and normalized
// (dot segments removed, escapes of unreserved characters decoded, an absolute-form target cut to
// its path and query), and the routes compare that form. So "/x/../health", "/%68ealth" and
// "http://127.0.0.1/health" reach the routes as "/health"; a query, a trailing "/" or a change of
// case still make another target. Malformed requests and HTTP/1.1 requests without Host are
// answered 400 by the server itself, without CORS headers.
//
// Connections: the server closes a connection, without a reply, when its peer has closed it,
// when it has been idle between requests for longer than `idle_timeout`, and when a request has
// not arrived in full (headers and body) within `request_timeout` of its start (for the first
// request of a connection, of its accept). Past `max_connections` open connections it closes
// the one that has waited longest on its peer, so a new client is served even while the slots
// are held. A connection whose reply is being made is never closed for the cap.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "bridge/bridge_state.h"
#include "common/app_handle.h"
#include "common/clock.h"
#include "store/store.h"
#include "watcher/watcher_state.h"

namespace quorvex {

struct BridgeServices {
  std::shared_ptr<Store> store;
  std::shared_ptr<Watcher> watcher;
  std::shared_ptr<BridgeState> state;  // its `port` is the port to bind (0: the system's choice)
  std::shared_ptr<AppHandle> app;
  std::shared_ptr<Clock> clock;  // the UTC clock when null
};

// The agent runs with these defaults (tests pass shorter ones): a browser client keeps a few
// connections and sends each request in one piece over loopback, so it never comes near them,
// while a client that misbehaves holds at most 64 descriptors, each for a few seconds.
struct ConnectionLimits {
  std::size_t max_connections = 64;
  std::chrono::milliseconds idle_timeout{5000};
  std::chrono::milliseconds request_timeout{5000};
};

// The body of the bridge thread: binds "127.0.0.1:{port}" and serves for the life of the process.
// When binding fails it writes the warning "bridge failed to bind {address}: {error}" (target
// app_lib::bridge) and returns; nothing else is logged.
void run_bridge_server(std::shared_ptr<Store> store, std::shared_ptr<Watcher> watcher,
                       std::shared_ptr<BridgeState> state, std::shared_ptr<AppHandle> app);

// A bridge thread that its owner can stop (tests; the process itself never stops its bridge).
class BridgeServer {
 public:
  // Starts the thread and returns once the server listens or has failed to bind.
  static std::unique_ptr<BridgeServer> start(BridgeServices services, ConnectionLimits limits = {});
  ~BridgeServer();  // stops and joins
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // The port the server listens on; absent when binding failed (the thread has then ended) or
  // the thread could not be started.
  std::optional<std::uint16_t> bound_port() const;

  // Ends the server loop from any thread and joins the bridge thread. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit BridgeServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvex
