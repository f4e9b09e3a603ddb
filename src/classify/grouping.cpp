#include "classify/grouping.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "common/text.h"

namespace quorvex {
namespace {

constexpr std::string_view kWebApp = "web";
constexpr std::string_view kWebKeyPrefix = "web::";
constexpr std::string_view kKeySeparator = "::";

constexpr std::array<std::string_view, 14> kBrowserApps = {
    "safari",
    "safari technology preview",
    "firefox",
    "firefox developer edition",
    "chromium",
    "google chrome",
    "google chrome beta",
    "google chrome canary",
    "microsoft edge",
    "brave browser",
    "arc",
    "vivaldi",
    "opera",
    "zen",
};

// Caches the browser test per distinct application text: a day has few applications and many spans.
class BrowserTest {
 public:
  bool operator()(const std::string& app) {
    auto it = cache_.find(app);
    if (it == cache_.end()) it = cache_.emplace(app, is_browser_app(app)).first;
    return it->second;
  }

 private:
  std::unordered_map<std::string, bool> cache_;
};

}  // namespace

std::int64_t effective_min_group_minutes(std::optional<std::int64_t> min_group_minutes) {
  if (!min_group_minutes) return kDefaultMinGroupMinutes;
  return std::max<std::int64_t>(*min_group_minutes, 1);
}

bool is_web_span(const Span& span) { return span.app == kWebApp; }

bool is_browser_app(std::string_view app) {
  const std::string lowered = to_lower(app);
  return std::find(kBrowserApps.begin(), kBrowserApps.end(), lowered) != kBrowserApps.end();
}

std::string span_display_app(const Span& span) {
  if (!is_web_span(span)) return span.app;
  std::string_view host = span.signal_key;
  while (host.starts_with(kWebKeyPrefix)) host.remove_prefix(kWebKeyPrefix.size());
  return std::string(host);
}

// The overlap sum of [s, e) with every web span is the integral over [s, e) of the number of web
// spans covering each instant, F(e) - F(s) with F(t) = sum over starts <= t of (t - start) minus
// sum over ends <= t of (t - end). Sorted starts and ends with prefix sums give F in O(log n).
// Empty and inverted web spans overlap nothing and are left out.
WebOverlap::WebOverlap(const std::vector<Span>& day_spans) {
  for (const Span& s : day_spans) {
    if (!is_web_span(s) || s.end_ts <= s.start_ts) continue;
    starts_.push_back(s.start_ts);
    ends_.push_back(s.end_ts);
  }
  std::sort(starts_.begin(), starts_.end());
  std::sort(ends_.begin(), ends_.end());
  start_prefix_.assign(starts_.size() + 1, 0);
  end_prefix_.assign(ends_.size() + 1, 0);
  for (std::size_t i = 0; i < starts_.size(); ++i) {
    start_prefix_[i + 1] = start_prefix_[i] + starts_[i];
    end_prefix_[i + 1] = end_prefix_[i] + ends_[i];
  }
}

WideInt WebOverlap::integral_to(Timestamp t) const {
  const auto started =
      static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), t) - starts_.begin());
  const auto ended =
      static_cast<std::size_t>(std::upper_bound(ends_.begin(), ends_.end(), t) - ends_.begin());
  const WideInt wt = t;
  return (static_cast<WideInt>(started) * wt - start_prefix_[started]) -
         (static_cast<WideInt>(ended) * wt - end_prefix_[ended]);
}

WideInt WebOverlap::sum(Timestamp start, Timestamp end) const {
  if (end <= start || starts_.empty()) return 0;
  return integral_to(end) - integral_to(start);
}

std::vector<std::int64_t> measure_span_activity(const std::vector<Span>& spans, const WebOverlap& web) {
  std::vector<std::int64_t> active;
  active.reserve(spans.size());
  BrowserTest browser;
  for (const Span& s : spans) {
    // Exact in 128 bits: a length spans up to 2^64 and the overlap of many web spans more.
    WideInt ms = WideInt{s.end_ts} - s.start_ts;
    if (!is_web_span(s) && browser(s.app)) ms -= web.sum(s.start_ts, s.end_ts);
    active.push_back(saturate(ms));
  }
  return active;
}

std::optional<std::int64_t> credited_gap(const Span& previous, const Span& next) {
  // The true difference of two stored times can exceed the 64-bit range; only small ones count.
  const WideInt gap = WideInt{next.start_ts} - previous.end_ts;
  if (gap < 1 || gap > kMaxCreditedGapMs) return std::nullopt;
  return static_cast<std::int64_t>(gap);
}

void credit_window_gaps(const std::vector<Span>& spans,
                        const std::function<void(std::size_t earlier, std::int64_t gap)>& credit) {
  std::optional<std::size_t> previous;
  for (std::size_t next = 0; next < spans.size(); ++next) {
    if (is_web_span(spans[next])) continue;
    if (previous) {
      if (const auto gap = credited_gap(spans[*previous], spans[next])) credit(*previous, *gap);
    }
    previous = next;
  }
}

bool should_ask_ai(const ActivityGroup& group, const SkipMap& skips, Timestamp now_ms) {
  const auto it = skips.find(group.key);
  if (it == skips.end()) return true;
  // Wide arithmetic: stored values come back from the database and must not overflow here.
  const StoredSkip& skip = it->second;
  if (WideInt{now_ms} - skip.ts > kSkipMaxAgeMs) return true;
  return WideInt{group.minutes} >= WideInt{skip.minutes} + kSkipGrowthMinutes;
}

void TitleTotals::add(const std::string& title, std::int64_t ms) {
  auto [it, added] = index_.emplace(title, totals_.size());
  if (added) totals_.emplace_back(title, 0);
  add_saturated(totals_[it->second].second, ms);
}

std::vector<std::string> TitleTotals::top(std::size_t n) const {
  std::vector<std::size_t> order(totals_.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [this](std::size_t a, std::size_t b) { return totals_[a].second > totals_[b].second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < order.size() && out.size() < n; ++i) out.push_back(totals_[order[i]].first);
  return out;
}

// The steps of `group_activity`, in the order it takes them.
namespace {

// Running totals of one signal key while the day's spans are scanned.
struct GroupAccumulator {
  std::string key;
  std::string app;
  std::string title;
  TitleTotals page_title_ms;
  std::int64_t total_ms = 0;
  Timestamp first_start = 0;
};

ActivityGroup accumulator_to_group(GroupAccumulator&& acc) {
  ActivityGroup group;
  group.key = std::move(acc.key);
  group.app = std::move(acc.app);
  group.page_titles = acc.page_title_ms.top(kPageTitlesPerGroup);
  group.title = group.page_titles.empty() ? std::move(acc.title) : group.page_titles.front();
  group.minutes = acc.total_ms / kMsPerMinute;
  group.first_start = acc.first_start;
  return group;
}

void sort_by_minutes(std::vector<ActivityGroup>& groups) {
  std::stable_sort(groups.begin(), groups.end(),
                   [](const ActivityGroup& a, const ActivityGroup& b) { return a.minutes > b.minutes; });
}

// The accumulators of one scan, in creation order, so that groups of equal minutes come out in the
// order in which their keys first contributed during the day.
struct Accumulators {
  std::vector<GroupAccumulator> list;
  std::unordered_map<std::string, std::size_t> by_key;
};

// Every span with active time joins the accumulator of its signal key; `app` and `title` come
// from the span that created it.
Accumulators accumulate_spans(const std::vector<Span>& spans) {
  const std::vector<std::int64_t> active = measure_span_activity(spans, WebOverlap(spans));
  Accumulators accs;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const Span& s = spans[i];
    if (active[i] <= 0) continue;
    auto [it, added] = accs.by_key.emplace(s.signal_key, accs.list.size());
    if (added) {
      GroupAccumulator acc;
      acc.key = s.signal_key;
      acc.app = span_display_app(s);
      acc.title = s.title;
      acc.first_start = s.start_ts;
      accs.list.push_back(std::move(acc));
    }
    GroupAccumulator& acc = accs.list[it->second];
    add_saturated(acc.total_ms, active[i]);
    acc.first_start = std::min(acc.first_start, s.start_ts);
    if (is_web_span(s) && !s.title.empty()) acc.page_title_ms.add(s.title, active[i]);
  }
  return accs;
}

// Spans ignored by the scan still take part; a gap after a key with no accumulator is lost.
void credit_gaps(const std::vector<Span>& spans, Accumulators& accs) {
  credit_window_gaps(spans, [&](std::size_t earlier, std::int64_t gap) {
    if (auto it = accs.by_key.find(spans[earlier].signal_key); it != accs.by_key.end()) {
      add_saturated(accs.list[it->second].total_ms, gap);
    }
  });
}

// Minutes descending.
std::vector<ActivityGroup> accumulators_to_groups(Accumulators&& accs) {
  std::vector<ActivityGroup> groups;
  groups.reserve(accs.list.size());
  for (GroupAccumulator& acc : accs.list) groups.push_back(accumulator_to_group(std::move(acc)));
  sort_by_minutes(groups);
  return groups;
}

std::string_view key_prefix(std::string_view key) {
  const auto at = key.find(kKeySeparator);
  return at == std::string_view::npos ? key : key.substr(0, at);
}

// Groups whose minutes fall under `min` go into the bucket of their key's prefix; a bucket is
// absorbed by the staying group of that key, becomes a new group when it reaches `min`, or is
// dropped. Buckets are handled in the order of their first member (most minutes first), so new
// groups of equal minutes come out in that order.
std::vector<ActivityGroup> roll_up(std::vector<ActivityGroup> sorted, std::int64_t min) {
  struct Bucket {
    std::string prefix;
    std::vector<std::size_t> members;  // indices into `sorted`, minutes descending
  };
  std::vector<ActivityGroup> out;
  std::unordered_map<std::string, std::size_t> staying_by_key;
  std::vector<Bucket> buckets;
  std::unordered_map<std::string, std::size_t> bucket_by_prefix;

  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const ActivityGroup& g = sorted[i];
    const bool web_group = g.key.size() >= kWebKeyPrefix.size() && g.key.starts_with(kWebKeyPrefix);
    if (g.minutes >= min || web_group) {
      staying_by_key.emplace(g.key, out.size());
      out.push_back(g);
      continue;
    }
    std::string prefix(key_prefix(g.key));
    auto [it, added] = bucket_by_prefix.emplace(prefix, buckets.size());
    if (added) buckets.push_back(Bucket{std::move(prefix), {}});
    buckets[it->second].members.push_back(i);
  }

  for (const Bucket& bucket : buckets) {
    std::int64_t sum = 0;
    Timestamp start = sorted[bucket.members.front()].first_start;
    std::vector<std::string> titles;
    for (std::size_t m : bucket.members) {
      const ActivityGroup& member = sorted[m];
      add_saturated(sum, member.minutes);
      start = std::min(start, member.first_start);
      if (!member.title.empty() && titles.size() < kRollUpTitles) titles.push_back(member.title);
    }

    if (auto it = staying_by_key.find(bucket.prefix); it != staying_by_key.end()) {
      ActivityGroup& owner = out[it->second];
      add_saturated(owner.minutes, sum);
      owner.first_start = std::min(owner.first_start, start);
      if (owner.page_titles.empty()) {
        if (owner.title.empty() && !titles.empty()) owner.title = titles.front();
        owner.page_titles = std::move(titles);
      }
    } else if (sum >= min) {
      ActivityGroup rolled;
      rolled.key = bucket.prefix;
      rolled.app = sorted[bucket.members.front()].app;
      rolled.title = titles.empty() ? std::string() : titles.front();
      rolled.page_titles = std::move(titles);
      rolled.minutes = sum;
      rolled.first_start = start;
      out.push_back(std::move(rolled));
    }
  }

  sort_by_minutes(out);
  std::erase_if(out, [min](const ActivityGroup& g) { return g.minutes < min; });
  return out;
}

// Drops the groups whose key a draft accepted or dismissed earlier on the day holds; the others
// keep their order.
void drop_resolved_groups(std::vector<ActivityGroup>& groups, const std::vector<std::string>& resolved_keys) {
  const std::unordered_set<std::string> resolved(resolved_keys.begin(), resolved_keys.end());
  std::erase_if(groups, [&](const ActivityGroup& g) { return resolved.contains(g.key); });
}

std::vector<std::string> group_keys(const std::vector<ActivityGroup>& groups) {
  std::vector<std::string> keys;
  keys.reserve(groups.size());
  for (const ActivityGroup& g : groups) keys.push_back(g.key);
  return keys;
}

// Learned rules whose candidate is among the candidates.
KeyMap assign_by_rules(const std::vector<std::string>& keys, const CandidateIds& candidate_ids,
                       ActivityStore& store) {
  KeyMap assignments;
  for (auto& [key, candidate_id] : store.rules_for_keys(keys)) {
    if (candidate_ids.contains(candidate_id)) {
      assignments.insert_or_assign(key, KeyAssignment{candidate_id, kRuleConfidence, kSourceRule});
    }
  }
  return assignments;
}

// Remembered AI assignments of the day, asked for the keys no rule assigned, whose candidate is
// among the candidates.
void assign_by_remembered_ai(std::string_view day, const std::vector<std::string>& keys,
                             const CandidateIds& candidate_ids, ActivityStore& store, KeyMap& assignments) {
  std::vector<std::string> unruled;
  for (const std::string& key : keys) {
    if (!assignments.contains(key)) unruled.push_back(key);
  }
  for (auto& [key, stored] : store.llm_assignments_for_keys(day, unruled)) {
    if (candidate_ids.contains(stored.candidate_id)) {
      // A rule found before keeps its key even if the store answered more than was asked.
      assignments.emplace(key, KeyAssignment{stored.candidate_id, stored.confidence, kSourceAi});
    }
  }
}

// The unassigned groups, in group order, that are to be offered to the AI.
std::vector<PendingActivity> select_pending(std::string_view day, const std::vector<ActivityGroup>& groups,
                                            const KeyMap& assignments, ActivityStore& store,
                                            Timestamp now_ms) {
  std::vector<const ActivityGroup*> unassigned;
  std::vector<std::string> unassigned_keys;
  for (const ActivityGroup& g : groups) {
    if (assignments.contains(g.key)) continue;
    unassigned.push_back(&g);
    unassigned_keys.push_back(g.key);
  }
  const SkipMap skips = store.llm_skips_for_keys(day, unassigned_keys);
  std::vector<PendingActivity> pending;
  for (const ActivityGroup* g : unassigned) {
    if (should_ask_ai(*g, skips, now_ms))
      pending.push_back(PendingActivity{g->key, g->minutes, g->page_titles});
  }
  return pending;
}

}  // namespace

CandidateIds candidate_ids_of(const std::vector<Candidate>& candidates) {
  CandidateIds ids;
  for (const Candidate& c : candidates) ids.insert(c.id);
  return ids;
}

GroupingResult group_activity(std::string_view day, const std::vector<Candidate>& candidates,
                              std::optional<std::int64_t> min_group_minutes, bool split_blocks,
                              ActivityStore& store, Timestamp now_ms) {
  const std::int64_t min = effective_min_group_minutes(min_group_minutes);
  const std::vector<Span> spans = store.spans_for_day(day);
  Accumulators accs = accumulate_spans(spans);
  credit_gaps(spans, accs);
  std::vector<ActivityGroup> groups = roll_up(accumulators_to_groups(std::move(accs)), min);
  if (!split_blocks) drop_resolved_groups(groups, store.resolved_signal_keys(day));

  GroupingResult result;
  if (groups.empty()) return result;
  const std::vector<std::string> keys = group_keys(groups);
  const CandidateIds candidate_ids = candidate_ids_of(candidates);
  result.assignments = assign_by_rules(keys, candidate_ids, store);
  assign_by_remembered_ai(day, keys, candidate_ids, store, result.assignments);
  result.pending = select_pending(day, groups, result.assignments, store, now_ms);
  result.groups = std::move(groups);
  return result;
}

std::vector<PendingActivity> collect_pending_activity(std::string_view day,
                                                      const std::vector<Candidate>& candidates,
                                                      std::optional<std::int64_t> min_group_minutes,
                                                      bool split_blocks, ActivityStore& store,
                                                      Timestamp now_ms) {
  return group_activity(day, candidates, min_group_minutes, split_blocks, store, now_ms).pending;
}

}  // namespace quorvex
