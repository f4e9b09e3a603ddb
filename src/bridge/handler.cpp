#include "bridge/handler.h"

#include <glib.h>

#include "common/day_key.h"
#include "common/log.h"
#include "common/text.h"
#include "watcher/sampling_loop.h"
#include "watcher/title.h"

namespace quorvex {
namespace {

// Web spans are held to the shortest span the sampling loop keeps (kMinStoredMs) and to the
// longest title it keeps (kMaxTitleChars); these limits are the bridge's own.
constexpr std::int64_t kMaxSpanMs = 43200000;   // twelve hours
constexpr std::int64_t kFutureLimitMs = 60000;  // how far past now a span may end
constexpr std::size_t kMaxHostBytes = 100;

const BridgeReply kNotFound{404, R"({"error":"NotFound"})"};
const BridgeReply kStoreUnavailable{503, R"({"error":"StoreUnavailable"})"};

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i])) return false;
  }
  return true;
}

// The body as "/spans" reads it; absent when it cannot be read as UTF-8 text.
std::optional<std::string_view> body_text(const BridgeRequest& request) {
  std::string_view body = request.body;
  if (body.size() > kMaxBodyBytes) body = body.substr(0, kMaxBodyBytes);
  if (request.body_failed || !is_valid_utf8(body)) return std::nullopt;
  return body;
}

KeyCheck check_key(const BridgeRequest& request, Store& store) {
  static constexpr std::string_view kScheme = "Bearer ";
  for (const auto& [name, value] : request.headers) {
    if (!ascii_iequals(name, "authorization")) continue;
    // Only the first authorization header counts.
    if (!std::string_view(value).starts_with(kScheme)) return KeyCheck::kNoMatch;
    return store.check_bridge_key(std::string_view(value).substr(kScheme.size()));
  }
  return KeyCheck::kNoMatch;
}

// One record when the store starts failing the bridge and one when a span is stored again, not
// one per request. Neither names a key or a span.
BridgeReply store_unavailable(BridgeState& state) {
  if (!state.store_failing.exchange(true)) {
    log_record(LogLevel::kWarn, kTargetBridge,
               "activity store failing; span posts answered StoreUnavailable");
  }
  return kStoreUnavailable;
}

void store_working(BridgeState& state) {
  if (state.store_failing.exchange(false)) {
    log_record(LogLevel::kInfo, kTargetBridge, "activity store working again");
  }
}

BridgeReply post_spans(const BridgeRequest& request, Store& store, Watcher& watcher, BridgeState& state,
                       Clock& clock) {
  switch (check_key(request, store)) {
    case KeyCheck::kMatch:
      break;
    case KeyCheck::kNoMatch:
      return {401, R"({"error":"BadToken"})"};
    case KeyCheck::kUnreadable:
      return store_unavailable(state);
  }
  const bool enabled = watcher.tracking_enabled.load();
  const bool paused = watcher.paused.load();
  if (!enabled || paused) return {200, R"({"accepted":0,"paused":true})"};
  const auto text = body_text(request);
  if (!text) return {400, R"({"error":"BadBody"})"};
  auto batch = deserialize_span_batch(*text);
  if (!batch) return {400, R"({"error":"BadJson"})"};
  const IngestResult ingested = ingest_web_spans(store, *batch, clock);
  // Stamped for the spans that are kept, even when others of the batch are not.
  if (ingested.accepted > 0) state.last_web_ts.store(clock.now_ms());
  if (ingested.store_failed) return store_unavailable(state);
  if (ingested.written > 0) store_working(state);
  return {200, R"({"accepted":)" + std::to_string(ingested.accepted) + "}"};
}

BridgeReply post_open(const BridgeRequest& request, AppHandle& app) {
  // Whatever part of the body was read still counts, as long as it is UTF-8.
  std::string_view body = request.body;
  if (body.size() > kMaxBodyBytes) body = body.substr(0, kMaxBodyBytes);
  std::optional<std::string> path;
  if (is_valid_utf8(body)) {
    if (auto decoded = deserialize_open_request(body)) path = std::move(decoded->path);
  }

  BridgeReply opened{200, R"({"opened":true})"};
  if (!app.main_window_exists()) return opened;
  app.show_main_window();
  app.unminimize_main_window();
  app.focus_main_window();
  if (path && is_navigable_path(*path)) {
    const std::optional<std::string> url = app.main_window_url();
    const std::string current = url ? path_and_query(*url) : std::string();
    if (current != *path) app.eval_in_main_window(navigation_script(*path));
  }
  return opened;
}

}  // namespace

IngestResult ingest_web_spans(Store& store, const SpanBatch& batch, Clock& clock) {
  const Timestamp limit = clock.now_ms() + kFutureLimitMs;
  IngestResult result;
  for (const WebSpan& span : batch.spans) {
    const std::string host = to_lower(trim(span.host));
    // The exact difference: in signed 64 bits it can overflow, in unsigned it cannot once the
    // end is known not to lie before the start.
    if (span.end_ts < span.start_ts) continue;
    const std::uint64_t length =
        static_cast<std::uint64_t>(span.end_ts) - static_cast<std::uint64_t>(span.start_ts);
    if (length < static_cast<std::uint64_t>(kMinStoredMs) || length > static_cast<std::uint64_t>(kMaxSpanMs))
      continue;
    if (host.empty() || host.size() > kMaxHostBytes) continue;
    if (span.end_ts > limit) continue;
    const std::string title = truncate_chars(fold_whitespace(span.title), kMaxTitleChars);
    switch (
        store.insert_span(day_key(span.start_ts), "web", title, "web::" + host, span.start_ts, span.end_ts)) {
      case InsertOutcome::kStored:
        ++result.written;
        ++result.accepted;
        break;
      case InsertOutcome::kAlreadyStored:  // a repeated post stays harmless
        ++result.accepted;
        break;
      case InsertOutcome::kFailed:
        result.store_failed = true;
        return result;
    }
  }
  return result;
}

BridgeReply handle_bridge_request(const BridgeRequest& request, Store& store, Watcher& watcher,
                                  BridgeState& state, AppHandle& app, Clock& clock) {
  if (request.method == "OPTIONS") return {204, ""};
  if (request.method == "GET") {
    if (request.target == "/health") return {200, R"({"app":"quorvex-desktop"})"};
    return kNotFound;
  }
  if (request.method == "POST") {
    if (request.target == "/open") return post_open(request, app);
    if (request.target == "/spans") return post_spans(request, store, watcher, state, clock);
    return kNotFound;
  }
  return kNotFound;
}

}  // namespace quorvex
