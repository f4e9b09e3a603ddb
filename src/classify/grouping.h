// Activity grouping: a day's spans become one group per signal key, measured in whole active
// minutes, small groups rolled up into the group of their application, matched to candidates by
// learned rules and remembered AI assignments.
//
// Pure functions over store reads; no state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "classify/activity_store.h"
#include "classify/classify.h"
#include "classify/saturating.h"
#include "common/clock.h"
#include "store/records.h"

namespace quorvex {

inline constexpr std::int64_t kMsPerMinute = 60000;
inline constexpr std::int64_t kDefaultMinGroupMinutes = 15;
// Gaps of 1..kMaxCreditedGapMs between consecutive window spans count as time of the earlier span.
inline constexpr std::int64_t kMaxCreditedGapMs = 1'799'999;
inline constexpr std::size_t kPageTitlesPerGroup = 3;
inline constexpr std::size_t kRollUpTitles = 3;
inline constexpr std::int64_t kSkipMaxAgeMs = 21'599'999;
inline constexpr std::int64_t kSkipGrowthMinutes = 15;
inline constexpr double kRuleConfidence = 1.0;
inline constexpr const char* kSourceRule = "rule";
inline constexpr const char* kSourceAi = "ai";

struct ActivityGroup {
  std::string key;
  std::string app;
  std::string title;
  std::vector<std::string> page_titles;  // at most 3, most time first
  std::int64_t minutes = 0;
  Timestamp first_start = 0;
  bool operator==(const ActivityGroup&) const = default;
};

struct KeyAssignment {
  std::string candidate_id;
  double confidence = 0.0;
  std::string source;  // kSourceRule or kSourceAi
  bool operator==(const KeyAssignment&) const = default;
};

using KeyMap = std::unordered_map<std::string, KeyAssignment>;

struct GroupingResult {
  std::vector<ActivityGroup> groups;     // minutes descending
  std::vector<PendingActivity> pending;  // in group order
  KeyMap assignments;
};

// 15 when absent, otherwise the value raised to 1.
std::int64_t effective_min_group_minutes(std::optional<std::int64_t> min_group_minutes);

// Browser activity posted through the bridge: `app` is exactly "web", byte for byte.
bool is_web_span(const Span& span);
// The Unicode lower-cased class is one of the 14 browser names.
bool is_browser_app(std::string_view app);
// The display application of a span: a web span's key without its leading "web::" runs, else `app`.
std::string span_display_app(const Span& span);

// The "web" spans of a day, prepared so that the summed overlap of any interval with all of them
// costs O(log n) instead of O(n).
class WebOverlap {
 public:
  explicit WebOverlap(const std::vector<Span>& day_spans);
  // Sum over the web spans w of max(0, min(end, w.end) - max(start, w.start)); web spans that
  // overlap each other are each counted in full. Exact: it may exceed the 64-bit range.
  WideInt sum(Timestamp start, Timestamp end) const;

 private:
  WideInt integral_to(Timestamp t) const;  // integral of the coverage count over (-inf, t]

  std::vector<Timestamp> starts_;      // sorted
  std::vector<Timestamp> ends_;        // sorted
  std::vector<WideInt> start_prefix_;  // start_prefix_[i] = sum of starts_[0..i)
  std::vector<WideInt> end_prefix_;
};

// Active milliseconds of each span, in span order: end - start, less the web overlap for spans of
// a browser application, saturated to the 64-bit range. May be 0 or negative.
std::vector<std::int64_t> measure_span_activity(const std::vector<Span>& spans, const WebOverlap& web);

// The gap credit between consecutive window spans: next's start minus previous's end when it is
// 1..kMaxCreditedGapMs, otherwise none.
std::optional<std::int64_t> credited_gap(const Span& previous, const Span& next);

// The gap-credit step of grouping and of time blocks: walks the window spans of `spans` in order
// (web spans in between do not break a pair) and calls `credit(earlier, gap)` for each consecutive
// pair whose gap is credited, with the index of the earlier span in `spans`.
void credit_window_gaps(const std::vector<Span>& spans,
                        const std::function<void(std::size_t earlier, std::int64_t gap)>& credit);

// The ids of `candidates`, compared byte for byte.
using CandidateIds = std::unordered_set<std::string>;
CandidateIds candidate_ids_of(const std::vector<Candidate>& candidates);

// Remembered AI skips by key.
using SkipMap = std::unordered_map<std::string, StoredSkip>;

// Whether an unassigned group is offered to the AI: no skip for its key, a skip 6 hours old or
// older, or growth of 15 minutes or more since the skip.
bool should_ask_ai(const ActivityGroup& group, const SkipMap& skips, Timestamp now_ms);

// Store calls, in this order: spans_for_day; resolved_signal_keys unless split_blocks; then, only
// when a group remains, rules_for_keys, llm_assignments_for_keys, llm_skips_for_keys once each.
// Ties are broken by first appearance, so equal input gives equal output: groups of equal minutes
// keep the order in which their keys first contributed during the day, page titles of equal time
// the order in which they were first seen, and roll-up groups the order of their largest member.
GroupingResult group_activity(std::string_view day, const std::vector<Candidate>& candidates,
                              std::optional<std::int64_t> min_group_minutes, bool split_blocks,
                              ActivityStore& store, Timestamp now_ms);

// Milliseconds per title in first-seen order; the ranking is stable, so equal times keep the order
// in which their titles first appeared.
class TitleTotals {
 public:
  void add(const std::string& title, std::int64_t ms);
  std::vector<std::string> top(std::size_t n) const;
  bool empty() const { return totals_.empty(); }

 private:
  std::vector<std::pair<std::string, std::int64_t>> totals_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace quorvex
