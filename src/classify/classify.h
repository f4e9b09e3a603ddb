// Activity grouping and draft generation: a day's spans become groups by signal key, matched to
// candidates by rules and AI assignments, and the day's drafts are generated and stored.
//
// Pure logic over store reads; no threads or state of its own. Any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/clock.h"
#include "common/result.h"
#include "store/records.h"

namespace quorvex {

class Store;

struct Candidate {
  std::string id;
};

struct Assignment {
  std::string key;
  std::string candidate_id;
  double confidence = 0.0;
};

struct PendingActivity {
  std::string key;
  std::int64_t minutes = 0;
  std::vector<std::string> page_titles;
};

struct DraftResult {
  std::vector<Draft> drafts;
  std::vector<std::string> removed;
  bool ai_used = false;
  std::optional<std::string> ai_error;  // always absent; written as null
};

// Decoders of the command arguments `candidates` and `assignments` (a JSON array of objects or
// positional arrays). One bad element rejects the whole argument; the error message names what was
// expected ("struct Candidate", ...).
Result<std::vector<Candidate>> decode_candidates(const nlohmann::json& value);
Result<std::vector<Assignment>> decode_assignments(const nlohmann::json& value);

// The groups of `day` that still need an AI decision. Body of `pending_activity`.
std::vector<PendingActivity> collect_pending_activity(std::string_view day,
                                                      const std::vector<Candidate>& candidates,
                                                      std::optional<std::int64_t> min_group_minutes,
                                                      bool split_blocks, Store& store, Timestamp now_ms);

// Generates, stores and reconciles the day's drafts. Body of `generate_drafts`. Never fails.
DraftResult build_drafts(std::string_view day, const std::vector<Candidate>& candidates,
                         std::optional<std::int64_t> min_group_minutes,
                         const std::vector<Assignment>& assignments, bool split_blocks, Store& store,
                         Timestamp now_ms);

// {"key","minutes"[,"pageTitles" when non-empty]}
nlohmann::ordered_json pending_activity_to_json(const PendingActivity& activity);
// {"drafts","removed","aiUsed","aiError"}
nlohmann::ordered_json draft_result_to_json(const DraftResult& result);

}  // namespace quorvex
