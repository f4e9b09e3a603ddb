// Learned rules and the per-day AI memory.
#include "store_fixture.h"

namespace quorvex::testing {
namespace {

// Reads the rule row directly, joined as "candidate,hits,last_used".
class MemoryTest : public StoreTest {
 protected:
  // (candidate, hits, last_used) of a rule, or "<none>".
  std::string rule_row(const std::string& key) {
    RawDb db(db_path());
    return db
        .text("SELECT candidate_id || ',' || hits || ',' || last_used FROM rules WHERE signal_key = '" + key +
              "'")
        .value_or("<none>");
  }
};

// Learning a known key adds one hit and moves both the candidate and last_used to the latest call:
// c1,1,100 becomes c2,2,200.
TEST_F(MemoryTest, LearningCountsAndMovesTheRuleToTheLatestCandidate) {
  store_->learn_rule("code::x", "c1", 100);
  EXPECT_EQ(rule_row("code::x"), "c1,1,100");
  store_->learn_rule("code::x", "c2", 200);
  EXPECT_EQ(rule_row("code::x"), "c2,2,200");
  EXPECT_EQ(store_->rules_for_keys({"code::x"}),
            (std::unordered_map<std::string, std::string>{{"code::x", "c2"}}));
}

// Unlearning takes one hit away and deletes the row when the count reaches zero. An unknown key is
// a no-op that creates no row.
TEST_F(MemoryTest, UnlearningDecrementsAndDeletesAtZero) {
  store_->learn_rule("once", "c", 1);
  store_->learn_rule("twice", "c", 1);
  store_->learn_rule("twice", "c", 2);
  store_->unlearn_rule("once");
  store_->unlearn_rule("twice");
  store_->unlearn_rule("never");
  EXPECT_EQ(rule_row("once"), "<none>");
  EXPECT_EQ(rule_row("twice"), "c,1,2");
  EXPECT_EQ(rule_row("never"), "<none>");
}

// An empty key list answers empty. Duplicate and unknown keys in the request give one entry per
// known key.
TEST_F(MemoryTest, RuleLookupAnswersOnlyKnownKeysOnce) {
  store_->learn_rule("a", "ca", 1);
  store_->learn_rule("b", "cb", 1);
  EXPECT_TRUE(store_->rules_for_keys({}).empty());
  EXPECT_EQ(store_->rules_for_keys({"a", "missing", "a", "b"}),
            (std::unordered_map<std::string, std::string>{{"a", "ca"}, {"b", "cb"}}));
}

// Assignments are kept per day, so d2's k1 does not change d1's k1. The confidence
// 0.8300000000000001 must come back bit-exact, and k3, which was never stored, is absent.
TEST_F(MemoryTest, AssignmentsArePerDayAndKeepTheirConfidence) {
  store_->put_llm_assignments("d1", {{"k1", "c1", 0.5}, {"k2", "c2", 0.8300000000000001}}, 10);
  store_->put_llm_assignments("d2", {{"k1", "other", 0.9}}, 10);
  const auto found = store_->llm_assignments_for_keys("d1", {"k1", "k2", "k3"});
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found.at("k1"), (StoredAssignment{"c1", 0.5}));
  EXPECT_EQ(found.at("k2"), (StoredAssignment{"c2", 0.8300000000000001}));
}

// Within one call a later item for the same key wins (9 over 5), and the call's ts is stored on
// every item. Keys of another day are not returned.
TEST_F(MemoryTest, SkipsArePerDayAndTheLaterItemWins) {
  store_->put_llm_skips("d1", {{"k", 5}, {"k", 9}, {"j", 1}}, 42);
  store_->put_llm_skips("d2", {{"other", 3}}, 42);
  EXPECT_EQ(store_->llm_skips_for_keys("d1", {"k", "j", "other"}),
            (std::unordered_map<std::string, StoredSkip>{{"k", {9, 42}}, {"j", {1, 42}}}));
  // A later generation of the day replaces the stored row.
  store_->put_llm_skips("d1", {{"k", 2}}, 50);
  EXPECT_EQ(store_->llm_skips_for_keys("d1", {"k"}).at("k"), (StoredSkip{2, 50}));
}

TEST_F(MemoryTest, LookupLeavesOutRowsItCannotRead) {
  // The inserts follow each table's column order and put text or a BLOB into a column that must
  // hold a number or text. Only the unreadable rows are left out; the good row of the same lookup
  // is still returned.
  RawDb db(db_path());
  db.exec(
      "INSERT INTO llm_skips VALUES ('d', 'bad', 'many', 1), ('d', 'good', 4, 2);"
      "INSERT INTO llm_assignments VALUES ('d', 'bad', 'c', 'sure', 1), ('d', 'good', 'c', 0.7, 2);"
      "INSERT INTO rules VALUES ('bad', X'00', 1, 1), ('good', 'c', 1, 1);");
  EXPECT_EQ(store_->llm_skips_for_keys("d", {"bad", "good"}),
            (std::unordered_map<std::string, StoredSkip>{{"good", {4, 2}}}));
  EXPECT_EQ(store_->llm_assignments_for_keys("d", {"bad", "good"}),
            (std::unordered_map<std::string, StoredAssignment>{{"good", {"c", 0.7}}}));
  EXPECT_EQ(store_->rules_for_keys({"bad", "good"}),
            (std::unordered_map<std::string, std::string>{{"good", "c"}}));
}

}  // namespace
}  // namespace quorvex::testing
