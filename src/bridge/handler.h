// Routing and the three routes of the bridge, apart from any HTTP server: a request in, a status
// and a JSON body out. Runs on the bridge thread, one request at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge_state.h"
#include "bridge/decode.h"
#include "bridge/open_path.h"
#include "common/app_handle.h"
#include "common/clock.h"
#include "store/store.h"
#include "watcher/watcher_state.h"

namespace quorvex {

// The most body bytes a route looks at; the HTTP layer keeps no more than this in memory.
inline constexpr std::size_t kMaxBodyBytes = 524288;

struct BridgeRequest {
  std::string method;
  std::string target;  // the request target as sent, query included
  // Headers of one name keep the order they were received in.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;          // the first kMaxBodyBytes bytes of the body at most
  bool body_failed = false;  // reading the body ended in an error; `body` holds what came before
};

struct BridgeReply {
  int status = 0;
  std::string body;
  bool operator==(const BridgeReply&) const = default;
};

// Routes on the method, then on the whole target compared byte for byte. "/spans" checks the
// bearer key against the stored `bridgeKey`, answers without storing while tracking is disabled
// or paused, and stores the spans that pass validation; "/open" brings window `main` forward and
// may navigate its web view. Never fails: every problem is one of the error replies. A key the
// store cannot read, or a span it cannot store, answers 503 {"error":"StoreUnavailable"} so the
// client keeps its spans; the first such answer after working ones logs a warning, the first
// stored span after it an info record.
BridgeReply handle_bridge_request(const BridgeRequest& request, Store& store, Watcher& watcher,
                                  BridgeState& state, AppHandle& app, Clock& clock);

struct IngestResult {
  std::size_t accepted = 0;   // passed validation and are in the store, written now or before
  std::size_t written = 0;    // of those, written by this call
  bool store_failed = false;  // a passing span could not be stored; the spans after it were not tried
  bool operator==(const IngestResult&) const = default;
};

// Validates each span against `clock`'s current time and stores those that pass as spans of the
// application "web" under the day of their start, in batch order. A span the store already holds
// counts as accepted. Stops at the first span the store fails to take: the client is told to post
// again, and a failing store would fail the rest as well (a locked file after a wait each).
IngestResult ingest_web_spans(Store& store, const SpanBatch& batch, Clock& clock);

}  // namespace quorvex
