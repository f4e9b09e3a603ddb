// Runs over a real activity database: what a generation leaves in the store, and the JSON answer.

#include <gtest/gtest.h>

#include "classify/classify.h"
#include "fake_activity_store.h"
#include "store/draft_json.h"
#include "store/store.h"
#include "test_util.h"

namespace quorvex {
namespace {

using testing::at;

// Draft ids asserted below are this day key followed by ":" and the candidate id.
constexpr const char* kDay = "2026-12-16";
constexpr Timestamp kNow = at(20);

// Each test opens a new store in its own temporary directory, so no spans, rules or drafts carry
// over between tests.
class StoreRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(dir_.str());
    // If opening fails, ASSERT_OK returns from SetUp and leaves store_ null, and the test body is
    // not run.
    ASSERT_OK(opened);
    store_ = *opened;
  }

  quorvex::testing::TempDir dir_;
  std::shared_ptr<Store> store_;
};

// The learned rule for "code" settles that span as c1. Only the web and mail keys are left
// pending, and they are asserted in that order.
TEST_F(StoreRunTest, GenerationStoresDraftsAndAiMemory) {
  store_->insert_span(kDay, "Code", "", "code", at(9), at(9, 40));
  store_->insert_span(kDay, "web", "Docs", "web::a.com", at(10), at(10, 30));
  store_->insert_span(kDay, "Mail", "", "mail", at(12), at(12, 20));
  store_->learn_rule("code", "c1", kNow);
  const std::vector<Candidate> candidates = {{"c1"}, {"c2"}};
  StoreActivityStore activity(*store_);

  const auto pending = collect_pending_activity(kDay, candidates, std::nullopt, false, activity, kNow);
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].key, "web::a.com");
  EXPECT_EQ(pending[1].key, "mail");

  // The assignments send web::a.com to c2 and mail to "unassigned". Two drafts come back: c1 from
  // the rule and c2 from the assignment. No draft is made for mail.
  const DraftResult result =
      build_drafts(kDay, candidates, std::nullopt, {{"web::a.com", "c2", 0.9}, {"mail", "unassigned", 0.9}},
                   false, activity, kNow);
  ASSERT_EQ(result.drafts.size(), 2u);
  EXPECT_EQ(result.drafts[0].id, "2026-12-16:c1");
  EXPECT_EQ(result.drafts[1].id, "2026-12-16:c2");
  EXPECT_EQ(store_->drafts_for_day(kDay, kStatusPending), result.drafts);
  EXPECT_EQ(store_->llm_assignments_for_keys(kDay, {"web::a.com"}).at("web::a.com"),
            (StoredAssignment{"c2", 0.9}));
  // The skip for mail stores 20 together with kNow; the mail span inserted above lasts 20 minutes.
  EXPECT_EQ(store_->llm_skips_for_keys(kDay, {"mail"}).at("mail"), (StoredSkip{20, kNow}));

  // The remembered assignment and the fresh skip leave nothing to ask.
  EXPECT_TRUE(collect_pending_activity(kDay, candidates, std::nullopt, false, activity, kNow + 1000).empty());
}

// An earlier draft is pushed, then its rule is unlearned, so the next build no longer produces it.
// Its id is reported in removed instead.
TEST_F(StoreRunTest, PushedDraftNotProducedAgainIsRemoved) {
  store_->insert_span(kDay, "Code", "", "code", at(9), at(9, 40));
  store_->learn_rule("code", "c1", kNow);
  StoreActivityStore activity(*store_);
  ASSERT_EQ(build_drafts(kDay, {{"c1"}, {"c2"}}, std::nullopt, {}, false, activity, kNow).drafts.size(), 1u);
  store_->set_drafts_pushed({"2026-12-16:c1"});

  store_->unlearn_rule("code");
  const DraftResult result = build_drafts(kDay, {{"c1"}}, std::nullopt, {}, false, activity, kNow);
  EXPECT_TRUE(result.drafts.empty());
  EXPECT_EQ(result.removed, std::vector<std::string>{"2026-12-16:c1"});
}

// Fixes the member order drafts, removed, aiUsed, aiError. A default DraftResult serialises to
// empty arrays, false and a null aiError.
TEST(DraftResultJsonTest, MembersInOrderWithNullAiError) {
  DraftResult result;
  result.removed = {"2026-12-16:old"};
  result.ai_used = true;
  Draft d;
  d.id = "2026-12-16:c1";
  d.day = kDay;
  d.candidate_id = "c1";
  d.source = "rule";
  d.status = "pending";
  result.drafts.push_back(d);

  const nlohmann::ordered_json j = draft_result_to_json(result);
  std::vector<std::string> members;
  for (const auto& [name, value] : j.items()) members.push_back(name);
  EXPECT_EQ(members, (std::vector<std::string>{"drafts", "removed", "aiUsed", "aiError"}));
  EXPECT_EQ(j["drafts"][0], draft_to_json(d));
  EXPECT_EQ(j["removed"].dump(), R"(["2026-12-16:old"])");
  EXPECT_EQ(j["aiUsed"], true);
  EXPECT_TRUE(j["aiError"].is_null());

  EXPECT_EQ(draft_result_to_json(DraftResult{}).dump(),
            R"({"drafts":[],"removed":[],"aiUsed":false,"aiError":null})");
}

}  // namespace
}  // namespace quorvex
