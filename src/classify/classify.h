// Activity grouping and draft generation: a day's spans become groups by signal key, matched to
// candidates by rules and AI assignments, and the day's drafts are generated and stored.
//
// Pure logic over store reads; no threads or state of its own. Any thread may call.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classify/activity_store.h"
#include "common/clock.h"
#include "common/result.h"
#include "store/records.h"

namespace quorvex {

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

// Decoders of the command arguments `candidates` and `assignments`: a JSON array whose elements
// are objects (other members ignored) or positional arrays ([id]; [key, candidateId, confidence]).
// A confidence may be any JSON number; integers become the nearest double. One bad element rejects
// the whole argument (kInvalidArgument), with the first problem in element and member order:
//   missing field `candidateId`                       (members checked key, candidateId, confidence)
//   invalid type: string "0.5", expected a 64-bit float  (or: expected a string)
//   invalid type: string "c1", expected struct Candidate  (element neither object nor array;
//                                                           likewise struct Assignment)
//   invalid length 0, expected struct Candidate with 1 element
//   invalid length 2, expected struct Assignment with 3 elements
//   invalid length 4, expected fewer elements in array
//   invalid type: object, expected an array             (the argument itself is not an array)
// Found values are named null, boolean true, integer 5, floating point 1.5, string "x", array or
// object.
Result<std::vector<Candidate>> decode_candidates(const nlohmann::json& value);
Result<std::vector<Assignment>> decode_assignments(const nlohmann::json& value);

// Both entry points reach the database through `store`: a `StoreActivityStore` over the agent's
// `Store`, or an in-memory store in tests and benchmarks.

// The groups of `day` that still need an AI decision, most minutes first. Body of
// `pending_activity`. `now_ms` is the current UTC time, against which AI skips expire. Reads the
// store only; each read is its own store operation.
std::vector<PendingActivity> collect_pending_activity(std::string_view day,
                                                      const std::vector<Candidate>& candidates,
                                                      std::optional<std::int64_t> min_group_minutes,
                                                      bool split_blocks, ActivityStore& store,
                                                      Timestamp now_ms);

// Generates, stores and reconciles the day's drafts. Body of `generate_drafts`. Never fails.
// Drafts come longest first; among equal durations, per candidate in the order of the candidate's
// largest group, and per time block in the order of the candidate's first span, then by start.
// `now_ms` is the current UTC time, stamped on remembered AI assignments and skips.
DraftResult build_drafts(std::string_view day, const std::vector<Candidate>& candidates,
                         std::optional<std::int64_t> min_group_minutes,
                         const std::vector<Assignment>& assignments, bool split_blocks, ActivityStore& store,
                         Timestamp now_ms);

// {"key","minutes"[,"pageTitles" when non-empty]}
nlohmann::ordered_json pending_activity_to_json(const PendingActivity& activity);
// {"drafts","removed","aiUsed","aiError"}
nlohmann::ordered_json draft_result_to_json(const DraftResult& result);

}  // namespace quorvex
