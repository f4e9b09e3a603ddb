/*
 * Passes each call straight to the referenced Store with the same arguments and returns its result
 * unchanged. No method caches, filters or reorders anything, so result order, the effect of an
 * empty key list and any failure all come from Store itself.
 */
#include "classify/activity_store.h"

#include "store/store.h"

namespace quorvex {

// The interface promises ascending start_ts; this adapter keeps that only because it passes on
// Store's order untouched.
std::vector<Span> StoreActivityStore::spans_for_day(std::string_view day) {
  return store_.spans_for_day(day);
}

std::vector<std::string> StoreActivityStore::resolved_signal_keys(std::string_view day) {
  return store_.resolved_signal_keys(day);
}

std::vector<ResolvedWindow> StoreActivityStore::resolved_windows(std::string_view day) {
  return store_.resolved_windows(day);
}

std::unordered_map<std::string, std::string> StoreActivityStore::rules_for_keys(
    const std::vector<std::string>& keys) {
  return store_.rules_for_keys(keys);
}

std::unordered_map<std::string, StoredAssignment> StoreActivityStore::llm_assignments_for_keys(
    std::string_view day, const std::vector<std::string>& keys) {
  return store_.llm_assignments_for_keys(day, keys);
}

std::unordered_map<std::string, StoredSkip> StoreActivityStore::llm_skips_for_keys(
    std::string_view day, const std::vector<std::string>& keys) {
  return store_.llm_skips_for_keys(day, keys);
}

// ts is passed through as given; build_drafts stamps it with its now_ms.
void StoreActivityStore::put_llm_assignments(std::string_view day, const std::vector<AssignmentItem>& items,
                                             Timestamp ts) {
  store_.put_llm_assignments(day, items, ts);
}

void StoreActivityStore::put_llm_skips(std::string_view day, const std::vector<SkipItem>& items,
                                       Timestamp ts) {
  store_.put_llm_skips(day, items, ts);
}

void StoreActivityStore::replace_pending_drafts(std::string_view day, const std::vector<Draft>& drafts) {
  store_.replace_pending_drafts(day, drafts);
}

// The returned ids become DraftResult::removed in build_drafts without further filtering.
std::vector<std::string> StoreActivityStore::reconcile_pushed_drafts(
    std::string_view day, const std::vector<std::string>& keep_ids) {
  return store_.reconcile_pushed_drafts(day, keep_ids);
}

}  // namespace quorvex
