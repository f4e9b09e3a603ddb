// Draft generation: the day's groups (or its time blocks) become drafts per candidate, which
// replace the day's pending drafts; pushed drafts not produced again are marked removed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classify/activity_store.h"
#include "classify/classify.h"
#include "classify/grouping.h"
#include "store/records.h"

namespace quorvex {

inline constexpr const char* kUnassignedCandidate = "unassigned";
inline constexpr double kAiConfidenceThreshold = 0.5;
inline constexpr std::size_t kEvidencePerDraft = 10;
// A record joins the current time block when it starts less than this after the block's end.
inline constexpr std::int64_t kBlockJoinMs = 1'800'000;

// The activity assigned to one candidate in the per-candidate mode.
struct CandidateBucket {
  std::vector<std::string> signal_keys;  // join order
  std::vector<EvidenceItem> evidence;    // one per joined group, join order
  std::string source = kSourceRule;
  std::int64_t minutes = 0;
  Timestamp start = 0;
  double confidence = 1.0;
};

// Id "{day}:{candidate}", end = start + minutes (saturated), evidence ranked by minutes (stable) and cut
// to 10.
Draft bucket_to_draft(std::string_view day, const std::string& candidate_id, CandidateBucket bucket);

// One draft per continuous block of a candidate's assigned spans, leaving out time that accepted
// or dismissed drafts already cover. Store calls: spans_for_day, then resolved_windows (both
// always). Drafts come in the order of each candidate's first assigned span, then block order.
std::vector<Draft> build_block_drafts(std::string_view day, std::int64_t min, const KeyMap& key_map,
                                      ActivityStore& store);

}  // namespace quorvex
