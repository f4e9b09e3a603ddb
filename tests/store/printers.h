// Readable failure output for the store's records.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

#include "store/records.h"
#include "store/store.h"

namespace quorvex {

// gtest finds these overloads by argument-dependent lookup in the records' namespace. Each one
// prints its fields between braces, separated by " | ", with times shown as start..end.
inline void PrintTo(const EvidenceItem& e, std::ostream* os) {
  *os << "{" << e.app << " | " << e.title << " | " << e.minutes << "}";
}
inline void PrintTo(const Span& s, std::ostream* os) {
  *os << "{" << s.app << " | " << s.title << " | " << s.signal_key << " | " << s.start_ts << ".." << s.end_ts
      << "}";
}
inline void PrintTo(const PresenceInterval& p, std::ostream* os) {
  *os << "{" << p.start_ts << ".." << p.end_ts << "}";
}
inline void PrintTo(const ResolvedWindow& w, std::ostream* os) {
  *os << "{" << w.candidate_id << " | " << ::testing::PrintToString(w.signal_keys) << " | " << w.start_ts
      << ".." << w.end_ts << "}";
}
inline void PrintTo(const DraftKeys& k, std::ostream* os) {
  *os << "{" << k.candidate_id << " | " << ::testing::PrintToString(k.signal_keys) << "}";
}
inline void PrintTo(const StoredAssignment& a, std::ostream* os) {
  *os << "{" << a.candidate_id << " | " << a.confidence << "}";
}
inline void PrintTo(const StoredSkip& s, std::ostream* os) {
  *os << "{" << s.minutes << " | " << s.ts << "}";
}
// The signal_keys and evidence lists go through PrintToString, which prints each evidence element
// with the EvidenceItem overload above.
inline void PrintTo(const Draft& d, std::ostream* os) {
  *os << "{" << d.id << " | " << d.day << " | " << d.candidate_id << " | " << d.start_ts << ".." << d.end_ts
      << " | " << d.duration_min << "min | " << d.confidence << " | " << d.source << " | " << d.status
      << " | " << ::testing::PrintToString(d.signal_keys) << " | " << ::testing::PrintToString(d.evidence)
      << "}";
}

// Any value other than the first two prints as kFailed.
inline void PrintTo(InsertOutcome o, std::ostream* os) {
  *os << (o == InsertOutcome::kStored          ? "kStored"
          : o == InsertOutcome::kAlreadyStored ? "kAlreadyStored"
                                               : "kFailed");
}
// Any value other than kMatch and kNoMatch prints as kUnreadable.
inline void PrintTo(KeyCheck k, std::ostream* os) {
  *os << (k == KeyCheck::kMatch ? "kMatch" : k == KeyCheck::kNoMatch ? "kNoMatch" : "kUnreadable");
}

}  // namespace quorvex
