/*
 * Turns a day's grouped activity into pending drafts, either one per candidate built from its
 * groups or one per time block of a candidate's spans. build_drafts groups the day, merges
 * accepted AI assignments into the grouping's key map and records skips, then picks
 * per_candidate_drafts or build_block_drafts by split_blocks. It stable-sorts the result by
 * duration, stores it, and reconciles pushed drafts against the new ids. A draft's confidence is
 * the lowest among its keys, and its source becomes AI once any key came from AI. Evidence is
 * ranked by minutes and trimmed to kEvidencePerDraft.
 */
#include "classify/drafts.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

namespace quorvex {
namespace {

// The sort is stable, so items with equal minutes keep their first-seen order; for example minutes
// 3, 5, 3 become 5, 3, 3 with the two 3s in their original order.
void rank_evidence(std::vector<EvidenceItem>& evidence) {
  std::stable_sort(evidence.begin(), evidence.end(),
                   [](const EvidenceItem& a, const EvidenceItem& b) { return a.minutes > b.minutes; });
  if (evidence.size() > kEvidencePerDraft) evidence.resize(kEvidencePerDraft);
}

// A NaN confidence leaves the running minimum unchanged.
void lower_confidence(double& running, double confidence) {
  if (confidence < running) running = confidence;
}

// Buckets are kept in the order of each candidate's first group (most minutes first), so drafts
// of equal duration come out in that order after the stable sort.
std::vector<Draft> per_candidate_drafts(std::string_view day, const std::vector<ActivityGroup>& groups,
                                        const KeyMap& key_map) {
  // With no assigned key, no group could land in a bucket.
  if (key_map.empty()) return {};
  std::vector<std::pair<std::string, CandidateBucket>> buckets;
  std::unordered_map<std::string, std::size_t> bucket_by_candidate;
  for (const ActivityGroup& g : groups) {
    const auto found = key_map.find(g.key);
    if (found == key_map.end()) continue;
    const KeyAssignment& a = found->second;
    // emplace keeps the existing index when the candidate is already present, so added is true
    // only for the candidate's first group.
    auto [it, added] = bucket_by_candidate.emplace(a.candidate_id, buckets.size());
    if (added) {
      CandidateBucket fresh;
      // Seeded from this group so that the following min compares against a real start.
      fresh.start = g.first_start;
      buckets.emplace_back(a.candidate_id, std::move(fresh));
    }
    CandidateBucket& b = buckets[it->second].second;
    add_saturated(b.minutes, g.minutes);
    // start ends as the earliest group start; bucket_to_draft later derives end_ts from start plus
    // total minutes, not from any group's end.
    b.start = std::min(b.start, g.first_start);
    lower_confidence(b.confidence, a.confidence);
    // Once any of the candidate's groups came from AI, the bucket stays AI.
    if (a.source == kSourceAi) b.source = kSourceAi;
    b.signal_keys.push_back(g.key);
    b.evidence.push_back(EvidenceItem{g.app, g.title, g.minutes});
  }
  std::vector<Draft> drafts;
  drafts.reserve(buckets.size());
  for (auto& [candidate_id, bucket] : buckets)
    drafts.push_back(bucket_to_draft(day, candidate_id, std::move(bucket)));
  return drafts;
}

// A span paired with the active time measured for it and its effective end, which moves past the
// span's end_ts when a window gap is credited to it.
struct SpanActivity {
  const Span* span = nullptr;
  std::int64_t active_ms = 0;
  Timestamp end = 0;
};

// end is the furthest end among the members, against which the next record's start is compared.
struct TimeBlock {
  std::vector<const SpanActivity*> members;
  Timestamp end = 0;
};

// The time of one signal key within one block.
struct BlockKeyTotal {
  std::string key;
  std::string app;
  TitleTotals page_title_ms;
  std::int64_t ms = 0;
};

bool covered_by_resolved(const SpanActivity& record, const std::string& candidate_id,
                         const std::vector<ResolvedWindow>& windows) {
  const Span& s = *record.span;
  return std::any_of(windows.begin(), windows.end(), [&](const ResolvedWindow& w) {
    // Both sides are strict, so a record ending exactly at w.start_ts, or starting exactly at
    // w.end_ts, is not covered.
    const bool overlaps = s.start_ts < w.end_ts && record.end > w.start_ts;
    return overlaps &&
           (w.candidate_id == candidate_id ||
            std::find(w.signal_keys.begin(), w.signal_keys.end(), s.signal_key) != w.signal_keys.end());
  });
}

// Keys, evidence and page titles keep the order in which their key or title first appeared among
// the block's members; ranking is stable.
std::optional<Draft> block_to_draft(std::string_view day, const std::string& candidate_id,
                                    const TimeBlock& block, std::int64_t min, const KeyMap& key_map) {
  std::int64_t total_ms = 0;
  for (const SpanActivity* m : block.members) add_saturated(total_ms, m->active_ms);
  // Minutes are truncated once from the block's summed milliseconds, so members' partial minutes
  // still add up toward the total.
  const std::int64_t minutes = total_ms / kMsPerMinute;
  if (minutes < min) return std::nullopt;

  std::vector<BlockKeyTotal> totals;
  std::unordered_map<std::string, std::size_t> total_by_key;
  for (const SpanActivity* m : block.members) {
    const Span& s = *m->span;
    // The index map keeps per-key totals in first-appearance order.
    auto [it, added] = total_by_key.emplace(s.signal_key, totals.size());
    if (added) totals.push_back(BlockKeyTotal{s.signal_key, span_display_app(s), {}, 0});
    BlockKeyTotal& t = totals[it->second];
    add_saturated(t.ms, m->active_ms);
    // Untitled spans add time to their key but never become a page title.
    if (!s.title.empty()) t.page_title_ms.add(s.title, m->active_ms);
  }

  Draft d;
  // members is never empty, because every block is created holding one record.
  const Span& first = *block.members.front()->span;
  // The first member's start_ts is part of the id, so blocks of one candidate get distinct ids
  // whenever their first spans start at different times.
  d.id = std::string(day) + ":" + candidate_id + ":" + std::to_string(first.start_ts);
  d.day = std::string(day);
  d.candidate_id = candidate_id;
  d.start_ts = first.start_ts;
  d.end_ts = block.end;
  d.duration_min = minutes;
  // Confidence starts at 1.0 and can only go down through lower_confidence; source starts as rule
  // and switches to AI if any key is AI.
  d.confidence = 1.0;
  d.source = kSourceRule;
  d.status = kStatusPending;
  for (BlockKeyTotal& t : totals) {
    // at() cannot miss: build_block_drafts keeps a record only when key_map has its signal key.
    const KeyAssignment& a = key_map.at(t.key);
    lower_confidence(d.confidence, a.confidence);
    if (a.source == kSourceAi) d.source = kSourceAi;
    // The evidence title is the key's page title with the most time, or empty when the key had
    // none.
    std::vector<std::string> best = t.page_title_ms.top(1);
    d.evidence.push_back(EvidenceItem{
        std::move(t.app), best.empty() ? std::string() : std::move(best.front()), t.ms / kMsPerMinute});
    d.signal_keys.push_back(std::move(t.key));
  }
  rank_evidence(d.evidence);
  return d;
}

}  // namespace

Draft bucket_to_draft(std::string_view day, const std::string& candidate_id, CandidateBucket bucket) {
  Draft d;
  d.id = std::string(day) + ":" + candidate_id;
  d.day = std::string(day);
  d.candidate_id = candidate_id;
  d.start_ts = bucket.start;
  // Computed in WideInt and saturated, so a large start plus minutes does not overflow; gaps
  // between groups are not counted in the span.
  d.end_ts = saturate(WideInt{bucket.start} + WideInt{bucket.minutes} * kMsPerMinute);
  d.duration_min = bucket.minutes;
  d.confidence = bucket.confidence;
  d.source = std::move(bucket.source);
  d.status = kStatusPending;
  d.signal_keys = std::move(bucket.signal_keys);
  d.evidence = std::move(bucket.evidence);
  rank_evidence(d.evidence);
  return d;
}

std::vector<Draft> build_block_drafts(std::string_view day, std::int64_t min, const KeyMap& key_map,
                                      ActivityStore& store) {
  const std::vector<Span> spans = store.spans_for_day(day);
  // active[i] belongs to spans[i]; records keep that pairing by index.
  const std::vector<std::int64_t> active = measure_span_activity(spans, WebOverlap(spans));
  std::vector<SpanActivity> records(spans.size());
  for (std::size_t i = 0; i < spans.size(); ++i)
    records[i] = SpanActivity{&spans[i], active[i], spans[i].end_ts};

  // Also to a record with no active time of its own. The credited record ends where the next
  // window span starts: end_ts + gap is exactly that start, so it cannot overflow.
  credit_window_gaps(spans, [&](std::size_t earlier, std::int64_t gap) {
    add_saturated(records[earlier].active_ms, gap);
    records[earlier].end = spans[earlier].end_ts + gap;
  });
  // Removal runs only after gap crediting, so a record kept alive by a credited gap survives.
  // per_candidate later stores pointers into records, so records must not change size after this
  // point.
  std::erase_if(records, [](const SpanActivity& r) { return r.active_ms <= 0; });

  const std::vector<ResolvedWindow> windows = store.resolved_windows(day);
  if (records.empty() || key_map.empty()) return {};

  // Candidates in the order of their first assigned record.
  std::vector<std::pair<std::string, std::vector<const SpanActivity*>>> per_candidate;
  std::unordered_map<std::string, std::size_t> candidate_index;
  for (const SpanActivity& r : records) {
    const auto found = key_map.find(r.span->signal_key);
    if (found == key_map.end()) continue;
    const std::string& candidate_id = found->second.candidate_id;
    // A record already covered by a resolved window is left out of every block.
    if (covered_by_resolved(r, candidate_id, windows)) continue;
    auto [it, added] = candidate_index.emplace(candidate_id, per_candidate.size());
    if (added) per_candidate.emplace_back(candidate_id, std::vector<const SpanActivity*>{});
    per_candidate[it->second].second.push_back(&r);
  }

  std::vector<Draft> drafts;
  for (const auto& [candidate_id, list] : per_candidate) {
    std::vector<TimeBlock> blocks;
    for (const SpanActivity* r : list) {
      // Records follow spans_for_day's ascending start_ts, so only the latest block needs
      // checking, and WideInt keeps the subtraction from overflowing. A start less than
      // kBlockJoinMs after the block's end, including an overlap, joins the block; exactly
      // kBlockJoinMs starts a new one.
      if (!blocks.empty() && WideInt{r->span->start_ts} - blocks.back().end < kBlockJoinMs) {
        blocks.back().members.push_back(r);
        blocks.back().end = std::max(blocks.back().end, r->end);
      } else {
        blocks.push_back(TimeBlock{{r}, r->end});
      }
    }
    for (const TimeBlock& block : blocks) {
      // A block under min minutes produces no draft.
      if (auto d = block_to_draft(day, candidate_id, block, min, key_map)) drafts.push_back(std::move(*d));
    }
  }
  return drafts;
}

DraftResult build_drafts(std::string_view day, const std::vector<Candidate>& candidates,
                         std::optional<std::int64_t> min_group_minutes,
                         const std::vector<Assignment>& assignments, bool split_blocks, ActivityStore& store,
                         Timestamp now_ms) {
  // min is the effective threshold for block drafts, while group_activity receives the raw
  // optional.
  const std::int64_t min = effective_min_group_minutes(min_group_minutes);
  GroupingResult grouping = group_activity(day, candidates, min_group_minutes, split_blocks, store, now_ms);
  DraftResult result;

  // With no groups, pending drafts are cleared and pushed drafts are reconciled against an empty
  // keep list; ai_used stays false here even when assignments were given.
  if (grouping.groups.empty()) {
    store.replace_pending_drafts(day, {});
    result.removed = store.reconcile_pushed_drafts(day, {});
    return result;
  }

  // This is a reference, so accepted AI assignments are added to the grouping's own map.
  KeyMap& key_map = grouping.assignments;
  if (!assignments.empty()) {
    const CandidateIds candidate_ids = candidate_ids_of(candidates);
    std::vector<AssignmentItem> accepted;
    for (const Assignment& a : assignments) {
      if (a.candidate_id == kUnassignedCandidate) continue;
      if (!(a.confidence >= kAiConfidenceThreshold)) continue;  // NaN fails too
      // An empty candidate list rejects every AI assignment.
      if (candidates.empty() || !candidate_ids.contains(a.candidate_id)) continue;
      accepted.push_back(AssignmentItem{a.key, a.candidate_id, a.confidence});
      // A rule, a remembered assignment or an earlier item of this list keeps the key this run.
      key_map.emplace(a.key, KeyAssignment{a.candidate_id, a.confidence, kSourceAi});
    }
    // Written even when accepted is empty.
    store.put_llm_assignments(day, accepted, now_ms);

    std::vector<SkipItem> skips;
    for (const PendingActivity& p : grouping.pending) {
      // Pending keys that received no assignment this run are stored as skips together with their
      // minutes.
      if (!key_map.contains(p.key)) skips.push_back(SkipItem{p.key, p.minutes});
    }
    store.put_llm_skips(day, skips, now_ms);
  }

  std::vector<Draft> drafts = split_blocks ? build_block_drafts(day, min, key_map, store)
                                           : per_candidate_drafts(day, grouping.groups, key_map);
  // Stable, so drafts of equal duration keep the order in which they were built.
  std::stable_sort(drafts.begin(), drafts.end(),
                   [](const Draft& a, const Draft& b) { return a.duration_min > b.duration_min; });

  // Replacement comes first, because reconcile receives the ids that were just stored.
  store.replace_pending_drafts(day, drafts);
  std::vector<std::string> ids;
  ids.reserve(drafts.size());
  for (const Draft& d : drafts) ids.push_back(d.id);
  result.removed = store.reconcile_pushed_drafts(day, ids);
  result.drafts = std::move(drafts);
  // True whenever assignments were passed, even if none of them was accepted.
  result.ai_used = !assignments.empty();
  return result;
}

}  // namespace quorvex
