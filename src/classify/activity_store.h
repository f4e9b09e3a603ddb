// The store operations that grouping and draft generation call, behind one small interface so the
// algorithms run against an in-memory store in tests and benchmarks. Each call is one operation of
// the underlying store; nothing is held between calls.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "store/records.h"

namespace quorvex {

class Store;

// build_drafts calls put_llm_assignments before put_llm_skips, and replace_pending_drafts before
// reconcile_pushed_drafts, so an implementation sees the writes of one run in that order.
class ActivityStore {
 public:
  virtual ~ActivityStore() = default;

  virtual std::vector<Span> spans_for_day(std::string_view day) = 0;  // ascending start_ts
  virtual std::vector<std::string> resolved_signal_keys(std::string_view day) = 0;
  // Each window has start_ts, end_ts, candidate_id and signal_keys; build_block_drafts leaves out
  // any span record that overlaps a window for the same candidate or for one of the span's keys.
  virtual std::vector<ResolvedWindow> resolved_windows(std::string_view day) = 0;
  virtual std::unordered_map<std::string, std::string> rules_for_keys(
      const std::vector<std::string>& keys) = 0;
  virtual std::unordered_map<std::string, StoredAssignment> llm_assignments_for_keys(
      std::string_view day, const std::vector<std::string>& keys) = 0;
  virtual std::unordered_map<std::string, StoredSkip> llm_skips_for_keys(
      std::string_view day, const std::vector<std::string>& keys) = 0;
  // build_drafts calls this with an empty vector when it was given assignments but none passed its
  // filters.
  virtual void put_llm_assignments(std::string_view day, const std::vector<AssignmentItem>& items,
                                   Timestamp ts) = 0;
  virtual void put_llm_skips(std::string_view day, const std::vector<SkipItem>& items, Timestamp ts) = 0;
  // build_drafts passes an empty list when the day has no groups, so pending drafts are cleared.
  virtual void replace_pending_drafts(std::string_view day, const std::vector<Draft>& drafts) = 0;
  // keep_ids are the ids of the drafts just passed to replace_pending_drafts; the returned ids are
  // reported as removed.
  virtual std::vector<std::string> reconcile_pushed_drafts(std::string_view day,
                                                           const std::vector<std::string>& keep_ids) = 0;
};

// Forwards every call to a `Store`, which must outlive the adapter.
class StoreActivityStore final : public ActivityStore {
 public:
  explicit StoreActivityStore(Store& store) : store_(store) {}

  std::vector<Span> spans_for_day(std::string_view day) override;
  std::vector<std::string> resolved_signal_keys(std::string_view day) override;
  std::vector<ResolvedWindow> resolved_windows(std::string_view day) override;
  std::unordered_map<std::string, std::string> rules_for_keys(const std::vector<std::string>& keys) override;
  std::unordered_map<std::string, StoredAssignment> llm_assignments_for_keys(
      std::string_view day, const std::vector<std::string>& keys) override;
  std::unordered_map<std::string, StoredSkip> llm_skips_for_keys(
      std::string_view day, const std::vector<std::string>& keys) override;
  void put_llm_assignments(std::string_view day, const std::vector<AssignmentItem>& items,
                           Timestamp ts) override;
  void put_llm_skips(std::string_view day, const std::vector<SkipItem>& items, Timestamp ts) override;
  void replace_pending_drafts(std::string_view day, const std::vector<Draft>& drafts) override;
  std::vector<std::string> reconcile_pushed_drafts(std::string_view day,
                                                   const std::vector<std::string>& keep_ids) override;

 private:
  // Non-owning reference member; because of it the compiler does not generate a copy assignment
  // operator for the adapter.
  Store& store_;
};

}  // namespace quorvex
