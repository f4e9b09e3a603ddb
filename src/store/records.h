// Records that store operations read and write. Plain values; a record read from the store
// belongs to its caller.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/clock.h"

namespace quorvex {

struct Span {
  std::string app;    // application class as sampled, or "web" for a browser span
  std::string title;  // cleaned window title or page title; may be empty
  std::string signal_key;
  Timestamp start_ts = 0;
  Timestamp end_ts = 0;
  bool operator==(const Span&) const = default;
};

struct PresenceInterval {
  Timestamp start_ts = 0;
  Timestamp end_ts = 0;
  bool operator==(const PresenceInterval&) const = default;
};

struct EvidenceItem {
  std::string app;
  std::string title;
  std::int64_t minutes = 0;
  bool operator==(const EvidenceItem&) const = default;
};

// Draft statuses, stored as these texts.
inline constexpr const char* kStatusPending = "pending";
inline constexpr const char* kStatusPushed = "pushed";
inline constexpr const char* kStatusRemoved = "removed";
inline constexpr const char* kStatusAccepted = "accepted";
inline constexpr const char* kStatusDismissed = "dismissed";

// One proposed time entry; fields in the order of its JSON members and table columns.
struct Draft {
  std::string id;
  std::string day;
  std::string candidate_id;
  Timestamp start_ts = 0;
  Timestamp end_ts = 0;  // 0 in rows that predate the column
  std::int64_t duration_min = 0;
  double confidence = 0.0;
  std::string source;  // "rule" or "ai"
  std::string status;
  std::vector<std::string> signal_keys;
  std::vector<EvidenceItem> evidence;
  bool operator==(const Draft&) const = default;
};

// An accepted or dismissed draft reduced to what time-block generation needs.
struct ResolvedWindow {
  std::string candidate_id;
  std::vector<std::string> signal_keys;
  Timestamp start_ts = 0;
  Timestamp end_ts = 0;  // effective end: end_ts when > start_ts, else start_ts + duration_min * 60000
  bool operator==(const ResolvedWindow&) const = default;
};

// What `set_draft_status` read before its update.
struct DraftKeys {
  std::string candidate_id;
  std::vector<std::string> signal_keys;
  bool operator==(const DraftKeys&) const = default;
};

struct StoredAssignment {
  std::string candidate_id;
  double confidence = 0.0;
  bool operator==(const StoredAssignment&) const = default;
};

struct StoredSkip {
  std::int64_t minutes = 0;
  Timestamp ts = 0;
  bool operator==(const StoredSkip&) const = default;
};

// Items of the AI-memory put lists.
struct AssignmentItem {
  std::string signal_key;
  std::string candidate_id;
  double confidence = 0.0;
};

struct SkipItem {
  std::string signal_key;
  std::int64_t minutes = 0;
};

}  // namespace quorvex
