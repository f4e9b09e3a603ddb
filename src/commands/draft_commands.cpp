/*
 * Command bodies for the draft workflow: each reads its arguments from the call, works on the
 * store and answers a JSON reply. generate_drafts and pending_activity wrap the store in a
 * StoreActivityStore and pass the day, the candidates and the grouping options to build_drafts or
 * collect_pending_activity, logging counts around the work. draft_feedback changes one draft's
 * status and then learns or forgets rules for that draft's signal keys. The remaining bodies list
 * active drafts, or mark or purge drafts by id.
 */
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "classify/classify.h"
#include "classify/drafts.h"
#include "commands/command_bodies.h"
#include "common/error_texts.h"
#include "common/log.h"
#include "store/draft_json.h"
#include "store/store.h"

namespace quorvex::commands {
namespace {

using json::OrderedJson;

// Renders an optional minimum in a Some(n)/None form for the log line; for example 15 becomes
// "Some(15)" and an absent value becomes "None".
std::string min_group_text(const std::optional<std::int64_t>& min) {
  return min ? "Some(" + std::to_string(*min) + ")" : "None";
}

}  // namespace

JsonReply draft_feedback(const Call& call) {
  const std::string id = call.args.text("id");
  const std::string status = call.args.text("status");
  const std::optional<std::string> candidate = call.args.optional_text("candidateId");
  Store& store = call.store();

  // Only these three statuses are accepted; any other answers the BadStatus error before the store
  // is touched.
  if (status != "draft" && status != "dismissed" && status != "accepted") {
    return JsonReply::error(error_text::kBadStatus);
  }
  const Timestamp now = call.now();
  // A draft sent back to "draft" is stored as kStatusPushed, not as "draft"; the other two
  // statuses are stored as given.
  const std::string stored_status = status == "draft" ? kStatusPushed : status;
  const std::optional<DraftKeys> before = store.set_draft_status(id, stored_status);
  // When set_draft_status answers no keys, no rule is learned or forgotten, and the reply is
  // empty, the same as on success.
  if (!before) return {};
  if (status == "accepted") {
    // An explicit candidateId overrides the draft's own candidate, so every signal key is learned
    // for the candidate the caller names, stamped with the call's time.
    const std::string& target = candidate ? *candidate : before->candidate_id;
    for (const auto& key : before->signal_keys) store.learn_rule(key, target, now);
  } else if (status == "draft") {
    // Returning a draft to draft status forgets the rules for its keys; dismissing leaves learned
    // rules in place.
    for (const auto& key : before->signal_keys) store.unlearn_rule(key);
  }
  return {};
}

JsonReply generate_drafts(const Call& call) {
  const std::string day = call.args.text("day");
  const std::vector<Candidate> candidates = call.args.candidates("candidates");
  const std::optional<std::int64_t> min_group = call.args.optional_int("minGroupMinutes");
  const std::vector<Assignment> assignments = call.args.assignments("assignments");
  const bool split_blocks = call.args.optional_boolean("splitBlocks");
  StoreActivityStore store(call.store());

  // The set holds views into the ids of `candidates`, which outlive it here; it serves only the
  // count below.
  std::unordered_set<std::string_view> ids;
  for (const auto& c : candidates) ids.insert(c.id);
  // Counts assignments naming a candidate that is not in the list, with the unassigned marker
  // excepted; the number only goes into the log and does not change what is built.
  const auto unmatched = std::count_if(assignments.begin(), assignments.end(), [&](const Assignment& a) {
    return a.candidate_id != kUnassignedCandidate && !ids.contains(a.candidate_id);
  });
  log_record(LogLevel::kInfo, kTargetCommands,
             "generate_drafts day=" + day + " candidates=" + std::to_string(candidates.size()) +
                 " assignments=" + std::to_string(assignments.size()) +
                 " unmatchedIds=" + std::to_string(unmatched));

  // The call's clock is passed in, so building uses the same time source as the rest of the call.
  const DraftResult result =
      build_drafts(day, candidates, min_group, assignments, split_blocks, store, call.now());
  log_record(LogLevel::kInfo, kTargetCommands,
             "generate_drafts day=" + day + " -> drafts=" + std::to_string(result.drafts.size()) +
                 " removed=" + std::to_string(result.removed.size()) +
                 " aiUsed=" + (result.ai_used ? "true" : "false"));
  return JsonReply::value(draft_result_to_json(result));
}

JsonReply get_drafts(const Call& call) {
  const std::string day = call.args.text("day");
  OrderedJson drafts = OrderedJson::array();
  // Only the drafts the store returns as active for the day are listed, in the store's order; a
  // day with none answers an empty array, not an empty reply.
  for (const auto& draft : call.store().active_drafts_for_day(day)) drafts.push_back(draft_to_json(draft));
  return JsonReply::value(drafts);
}

JsonReply mark_drafts_pushed(const Call& call) {
  const std::vector<std::string> ids = call.args.text_array("ids");
  // The ids go to the store as given, and the reply is empty whatever the store did with them.
  call.store().set_drafts_pushed(ids);
  return {};
}

JsonReply pending_activity(const Call& call) {
  const std::string day = call.args.text("day");
  const std::vector<Candidate> candidates = call.args.candidates("candidates");
  const std::optional<std::int64_t> min_group = call.args.optional_int("minGroupMinutes");
  const bool split_blocks = call.args.optional_boolean("splitBlocks");
  StoreActivityStore store(call.store());

  // Takes the same grouping inputs as generate_drafts, without the assignments; the log reports
  // the number found as "novel".
  const std::vector<PendingActivity> pending =
      collect_pending_activity(day, candidates, min_group, split_blocks, store, call.now());
  log_record(LogLevel::kInfo, kTargetCommands,
             "pending_activity day=" + day + " candidates=" + std::to_string(candidates.size()) +
                 " min=" + min_group_text(min_group) + " novel=" + std::to_string(pending.size()));
  OrderedJson items = OrderedJson::array();
  for (const auto& p : pending) items.push_back(pending_activity_to_json(p));
  return JsonReply::value(items);
}

JsonReply purge_removed_drafts(const Call& call) {
  const std::vector<std::string> ids = call.args.text_array("ids");
  // The ids are passed through to the store as given, and the reply is empty either way.
  call.store().delete_removed_drafts(ids);
  return {};
}

}  // namespace quorvex::commands
