// The JSON forms of the results.

#include "classify/classify.h"

#include "store/draft_json.h"

namespace quorvex {

// ordered_json keeps insertion order, so the members always appear as key, minutes, then
// pageTitles.
nlohmann::ordered_json pending_activity_to_json(const PendingActivity& activity) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["key"] = activity.key;
  out["minutes"] = activity.minutes;
  if (!activity.page_titles.empty()) out["pageTitles"] = activity.page_titles;
  return out;
}

// Drafts keep the order of result.drafts, each serialized by draft_to_json; the members follow the
// order in which they are inserted below.
nlohmann::ordered_json draft_result_to_json(const DraftResult& result) {
  nlohmann::ordered_json drafts = nlohmann::ordered_json::array();
  for (const Draft& d : result.drafts) drafts.push_back(draft_to_json(d));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["drafts"] = std::move(drafts);
  out["removed"] = result.removed;
  out["aiUsed"] = result.ai_used;
  out["aiError"] =
      result.ai_error ? nlohmann::ordered_json(*result.ai_error) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace quorvex
