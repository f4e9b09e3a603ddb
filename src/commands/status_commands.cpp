/*
 * Status command bodies. day_envelope folds a day's stored presence intervals, plus the watcher's
 * open interval, into a first and last time, a count of active minutes and a list of breaks.
 * desktop_status gathers the watcher flags, the bridge activity and the settings into one object.
 * Each watcher or bridge timestamp is loaded from its atomic once per call, and the derived fields
 * use those loaded values.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/bridge_state.h"
#include "classify/grouping.h"
#include "commands/command_bodies.h"
#include "common/day_key.h"
#include "store/settings_keys.h"
#include "store/store.h"
#include "watcher/watcher_state.h"

namespace quorvex::commands {
namespace {

using json::OrderedJson;

// The sampling loop counts as alive this long after its last sample, a browser client as
// connected this long after its last post.
constexpr std::int64_t kTrackingAliveMs = 30000;
// 600000 ms is ten minutes, against 30 seconds for the sampling loop.
constexpr std::int64_t kWebConnectedMs = 600000;

// Signed decimal with an optional sign; anything else, or out of range, is 0.
std::int64_t parse_first_run_ts(std::string_view text) {
  // For example, "-9223372036854775808" accumulates to the minimum and is returned, while
  // "9223372036854775808" also reaches the minimum but has no positive counterpart, so it answers
  // 0.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // An empty text or a lone sign is 0.
  if (text.empty()) return 0;
  // Accumulate negatively so that the minimum value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    // (kMin + digit) / 10 truncates toward zero, which is the smallest value for which value * 10
    // - digit still fits, so overflow is caught before it happens.
    if (value < (kMin + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return 0;
    value = -value;
  }
  return value;
}

// now − then in wrapping 64-bit arithmetic.
std::int64_t elapsed(Timestamp now, Timestamp then) {
  // Subtracting as unsigned avoids signed overflow when `then` is 0 or far away. For example, now
  // 1000 and then 4000 give -3000.
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then));
}

}  // namespace

JsonReply day_envelope(const Call& call) {
  const std::string day = call.args.text("day");
  Store& store = call.store();
  Watcher& watcher = call.watcher();

  std::vector<PresenceInterval> intervals = store.presence_for_day(day);
  // The watcher's current interval is read from two atomics, one load each.
  const PresenceInterval open{watcher.presence_start_ts.load(), watcher.presence_end_ts.load()};
  // The interval is added only when it is non-empty and starts on the requested day; the list is
  // then re-sorted by start, so the fold below sees ascending starts.
  if (open.start_ts < open.end_ts && day_key(open.start_ts) == day) {
    intervals.push_back(open);
    std::stable_sort(
        intervals.begin(), intervals.end(),
        [](const PresenceInterval& a, const PresenceInterval& b) { return a.start_ts < b.start_ts; });
  }
  // A day with no interval at all answers an empty reply rather than a zeroed envelope.
  if (intervals.empty()) return {};

  Timestamp latest_end = 0;
  std::int64_t active = 0;
  OrderedJson breaks = OrderedJson::array();
  for (const auto& [start, end] : intervals) {
    // latest_end stays 0 until the first interval is folded, so the first interval never produces
    // a gap.
    if (latest_end > 0) {
      const std::int64_t gap = start - latest_end;
      // A gap short enough to be credited as time at the desk; a longer one is a break.
      if (gap <= kMaxCreditedGapMs) {
        // A negative gap means an overlap with an earlier interval and adds nothing here, though
        // the whole length of the overlapping interval is still added below.
        if (gap > 0) active += gap;
      } else {
        OrderedJson gap_json = OrderedJson::object();
        gap_json["startTs"] = latest_end;
        gap_json["endTs"] = start;
        breaks.push_back(std::move(gap_json));
      }
    }
    // The max keeps latest_end from moving back when an interval lies inside an earlier one.
    latest_end = std::max(latest_end, end);
    active += end - start;
  }
  OrderedJson envelope = OrderedJson::object();
  envelope["firstTs"] = intervals.front().start_ts;
  envelope["lastTs"] = latest_end;
  // The total is truncated to whole minutes by integer division.
  envelope["activeMin"] = active / kMsPerMinute;
  envelope["breaks"] = std::move(breaks);
  return JsonReply::value(envelope);
}

JsonReply desktop_status(const Call& call) {
  Store& store = call.store();
  Watcher& watcher = call.watcher();
  BridgeState& bridge = call.bridge();

  const Timestamp now = call.now();
  const Timestamp last_sample = watcher.last_sample_ts.load();
  const Timestamp last_web = bridge.last_web_ts.load();
  const bool tracking_enabled = watcher.tracking_enabled.load();
  const bool prompted = store.get_setting(kSettingTrackingPrompted).has_value();
  // A missing or malformed first-run setting reads as 0.
  const std::int64_t first_run = parse_first_run_ts(store.get_setting(kSettingFirstRunTs).value_or(""));
  const bool paused = watcher.paused.load();
  const bool titles_visible = watcher.titles_visible.load();
  const std::int64_t today_spans = store.span_count_for_day(day_key(now));

  OrderedJson status = OrderedJson::object();
  // Tracking counts as live when the last sample is under 30 s old; a sample stamped in the future
  // gives a negative elapsed time and also counts.
  status["tracking"] = elapsed(now, last_sample) < kTrackingAliveMs;
  status["trackingEnabled"] = tracking_enabled;
  status["trackingPrompted"] = prompted;
  status["firstRunTs"] = first_run;
  // This field is always reported as granted; nothing is checked.
  status["screenAccess"] = "granted";
  status["paused"] = paused;
  status["titlesVisible"] = titles_visible;
  status["todaySpanCount"] = today_spans;
  status["lastSampleTs"] = last_sample;
  // A last_web of 0 or below counts as no post yet, so the client is reported as not connected.
  status["webConnected"] = last_web > 0 && elapsed(now, last_web) < kWebConnectedMs;
  return JsonReply::value(status);
}

}  // namespace quorvex::commands
