// Failures inside operations leave the store usable, and concurrent callers see consistent counts.
#include <atomic>
#include <thread>

#include "store_fixture.h"

namespace quorvex::testing {
namespace {

using ResilienceTest = StoreTest;

// The first span and the pushed draft are written before the tables are dropped, so later empty
// reads come from missing tables rather than from missing rows.
TEST_F(ResilienceTest, StaysUsableAfterTablesAreDroppedUnderIt) {
  store_->insert_span("d", "code", "", "code", 1, 2);
  store_->replace_pending_drafts("d", {draft_of("x", "d", kStatusPushed)});
  {
    RawDb db(db_path());
    db.exec("DROP TABLE spans; DROP TABLE drafts; DROP TABLE llm_skips;");
  }

  // Every operation on a missing table fails quietly...
  store_->insert_span("d", "code", "", "code", 3, 4);
  // Reads on a dropped table answer empty or zero instead of failing the test.
  EXPECT_TRUE(store_->spans_for_day("d").empty());
  EXPECT_EQ(store_->span_count_for_day("d"), 0);
  store_->replace_pending_drafts("d", {draft_of("y", "d", kStatusPending)});
  EXPECT_TRUE(store_->active_drafts_for_day("d").empty());
  EXPECT_TRUE(store_->reconcile_pushed_drafts("d", {}).empty());
  store_->set_drafts_pushed({"x"});
  store_->delete_removed_drafts({"x"});
  // Without the drafts table the status update finds nothing and answers nullopt.
  EXPECT_EQ(store_->set_draft_status("x", kStatusAccepted), std::nullopt);
  EXPECT_TRUE(store_->resolved_signal_keys("d").empty());
  EXPECT_TRUE(store_->resolved_windows("d").empty());
  store_->put_llm_skips("d", {{"k", 1}}, 1);
  EXPECT_TRUE(store_->llm_skips_for_keys("d", {"k"}).empty());
  store_->purge_expired(7, 1'000'000'000'000);

  // ...while the rest keeps working on the same connection,
  store_->set_setting("k", "v");
  EXPECT_EQ(store_->get_setting("k"), "v");
  store_->learn_rule("r", "c", 1);
  EXPECT_EQ(store_->rules_for_keys({"r"}).size(), 1U);

  // ...and once the tables are back, so is everything else.
  ASSERT_OK(open_store(dir_.str()));
  store_->insert_span("d", "code", "", "code", 5, 6);
  EXPECT_EQ(store_->spans_for_day("d"), (std::vector<Span>{{"code", "", "code", 5, 6}}));
  store_->replace_pending_drafts("d", {draft_of("z", "d", kStatusPending)});
  EXPECT_EQ(store_->active_drafts_for_day("d").size(), 1U);
}

// One failing item of a list write does not stop the items after it.
TEST_F(ResilienceTest, FailedItemDoesNotStopTheRestOfAList) {
  {
    // Each trigger aborts the insert of only the row keyed "bad" in drafts, llm_skips and
    // llm_assignments.
    RawDb db(db_path());
    db.exec(
        "CREATE TRIGGER no_bad_draft BEFORE INSERT ON drafts WHEN NEW.id = 'bad' BEGIN SELECT RAISE(ABORT, "
        "'no'); END;"
        "CREATE TRIGGER no_bad_skip BEFORE INSERT ON llm_skips WHEN NEW.signal_key = 'bad'"
        " BEGIN SELECT RAISE(ABORT, 'no'); END;"
        "CREATE TRIGGER no_bad_assignment BEFORE INSERT ON llm_assignments WHEN NEW.signal_key = 'bad'"
        " BEGIN SELECT RAISE(ABORT, 'no'); END;");
  }
  auto draft = [](const char* id) { return draft_of(id, "d", kStatusPending); };
  // Each of the three writes must keep "a" and "c" although "bad" in the middle fails, so every
  // count is 2.
  store_->replace_pending_drafts("d", {draft("a"), draft("bad"), draft("c")});
  EXPECT_EQ(store_->active_drafts_for_day("d").size(), 2U);
  store_->put_llm_skips("d", {{"a", 1}, {"bad", 1}, {"c", 1}}, 1);
  EXPECT_EQ(store_->llm_skips_for_keys("d", {"a", "bad", "c"}).size(), 2U);
  store_->put_llm_assignments("d", {{"a", "x", 0.5}, {"bad", "x", 0.5}, {"c", "x", 0.5}}, 1);
  EXPECT_EQ(store_->llm_assignments_for_keys("d", {"a", "bad", "c"}).size(), 2U);
}

// Eight threads each own a day and run 40 rounds against one store. The checks after the join
// depend on every write of every round being kept.
TEST_F(ResilienceTest, ConcurrentMixedOperationsKeepConsistentCounts) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  store_->store_bridge_key("secret");
  std::atomic<int> bad_matches{0};
  std::atomic<int> short_reads{0};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string day = "day-" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        const std::int64_t start = static_cast<std::int64_t>(i) * 1000;
        // The second is the same web span again and is rejected.
        store_->insert_span(day, "web", "", "web::" + day, start, start + 1);
        store_->insert_span(day, "web", "", "web::" + day, start, start + 2);
        store_->insert_presence(day, start, start + 1);
        // Every thread learns the same key, so hits must reach 8 * 40 = 320 with no lost updates.
        store_->learn_rule("shared", "c" + std::to_string(t), start);
        store_->put_llm_skips(day, {{"k" + std::to_string(i), i}}, start);
        // Each round replaces the day's pending drafts and then pushes the new one. Pushed drafts
        // survive later replacements, so each day ends with 40 pushed drafts.
        store_->replace_pending_drafts(day,
                                       {draft_of(day + "-" + std::to_string(i), day, kStatusPending, 0, i)});
        store_->set_drafts_pushed({day + "-" + std::to_string(i)});
        // The key must match exactly and reject a change of letter case, even while other threads
        // write.
        if (!store_->bridge_key_matches("secret") || store_->bridge_key_matches("Secret")) ++bad_matches;
        if (store_->spans_for_day(day).size() != static_cast<std::size_t>(i + 1)) ++short_reads;
      }
    });
  }
  for (std::thread& th : threads) th.join();

  EXPECT_EQ(bad_matches.load(), 0);
  EXPECT_EQ(short_reads.load(), 0);
  RawDb db(db_path());
  EXPECT_EQ(db.integer("SELECT hits FROM rules WHERE signal_key = 'shared'"), kThreads * kRounds);
  for (int t = 0; t < kThreads; ++t) {
    const std::string day = "day-" + std::to_string(t);
    SCOPED_TRACE(day);
    EXPECT_EQ(store_->span_count_for_day(day), kRounds);
    EXPECT_EQ(store_->presence_for_day(day).size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(store_->drafts_for_day(day, kStatusPushed).size(), static_cast<std::size_t>(kRounds));
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM llm_skips WHERE day = '" + day + "'"), kRounds);
  }
}

}  // namespace
}  // namespace quorvex::testing
