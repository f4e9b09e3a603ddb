// The public entry points over a `Store`, and the JSON forms of the results.

#include "classify/classify.h"

#include "classify/activity_store.h"
#include "classify/drafts.h"
#include "classify/grouping.h"
#include "store/draft_json.h"

namespace quorvex {

std::vector<PendingActivity> collect_pending_activity(std::string_view day,
                                                      const std::vector<Candidate>& candidates,
                                                      std::optional<std::int64_t> min_group_minutes,
                                                      bool split_blocks, Store& store, Timestamp now_ms) {
  StoreActivityStore adapter(store);
  return collect_pending_activity(day, candidates, min_group_minutes, split_blocks,
                                  static_cast<ActivityStore&>(adapter), now_ms);
}

DraftResult build_drafts(std::string_view day, const std::vector<Candidate>& candidates,
                         std::optional<std::int64_t> min_group_minutes,
                         const std::vector<Assignment>& assignments, bool split_blocks, Store& store,
                         Timestamp now_ms) {
  StoreActivityStore adapter(store);
  return build_drafts(day, candidates, min_group_minutes, assignments, split_blocks,
                      static_cast<ActivityStore&>(adapter), now_ms);
}

nlohmann::ordered_json pending_activity_to_json(const PendingActivity& activity) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["key"] = activity.key;
  out["minutes"] = activity.minutes;
  if (!activity.page_titles.empty()) out["pageTitles"] = activity.page_titles;
  return out;
}

nlohmann::ordered_json draft_result_to_json(const DraftResult& result) {
  nlohmann::ordered_json drafts = nlohmann::ordered_json::array();
  for (const Draft& d : result.drafts) drafts.push_back(draft_to_json(d));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["drafts"] = std::move(drafts);
  out["removed"] = result.removed;
  out["aiUsed"] = result.ai_used;
  out["aiError"] = result.ai_error ? nlohmann::ordered_json(*result.ai_error) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace quorvex
