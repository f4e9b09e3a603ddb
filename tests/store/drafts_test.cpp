// Draft reads, the status life cycle and the resolved reads.
#include <algorithm>

#include "store_fixture.h"

namespace quorvex::testing {
namespace {

// Every draft written through put lands on this day unless the test sets another.
constexpr const char* kDay = "2024-05-01";

// end_ts is start_ts plus the minutes in milliseconds, so the span agrees with duration_min. For
// example, 40 minutes gives 1000 + 40 * 60000 = 2401000. The single evidence item repeats the same
// minutes.
Draft make_draft(std::string id, std::int64_t minutes, std::string status = kStatusPending,
                 std::vector<std::string> keys = {"k"}) {
  return Draft{.id = std::move(id),
               .day = kDay,
               .candidate_id = "cand",
               .start_ts = 1000,
               .end_ts = 1000 + minutes * 60000,
               .duration_min = minutes,
               .confidence = 0.75,
               .source = "ai",
               .status = std::move(status),
               .signal_keys = std::move(keys),
               .evidence = {{"code", "main.cpp", minutes}}};
}

// Pairing each id with its status as "id/status" lets one comparison check both the order of the
// drafts and their statuses.
std::vector<std::string> ids_of(const std::vector<Draft>& drafts) {
  std::vector<std::string> ids;
  for (const Draft& d : drafts) ids.push_back(d.id + "/" + d.status);
  return ids;
}

// Used where the store's answer has no fixed order.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class DraftsTest : public StoreTest {
 protected:
  // Writes drafts of any status; replace_pending_drafts stores each row's own status.
  void put(const std::vector<Draft>& drafts, const char* day = kDay) {
    store_->replace_pending_drafts(day, drafts);
  }
  std::string status_of(const std::string& id) {
    RawDb db(db_path());
    return db.text("SELECT status FROM drafts WHERE id = '" + id + "'").value_or("<none>");
  }
};

// Signal keys with quotes and backslashes, evidence with non-ASCII and control characters, and
// negative minutes must all come back equal to the draft that was written. The same draft is
// absent under another status or another day.
TEST_F(DraftsTest, DraftRoundTripsEveryField) {
  Draft d = make_draft("x", 40);
  d.signal_keys = {"web::a.com", "code::\"q\"\\"};
  d.evidence = {{"a.com", "Ünïcode \x01 title", 30}, {"code", "", -3}};
  put({d});
  EXPECT_EQ(store_->drafts_for_day(kDay, kStatusPending), std::vector<Draft>{d});
  EXPECT_TRUE(store_->drafts_for_day(kDay, kStatusPushed).empty());
  EXPECT_TRUE(store_->drafts_for_day("2024-05-02", kStatusPending).empty());
}

// Only pending and pushed drafts count as active, so the three 90-minute drafts are left out.
// Drafts come longest first, and at equal length (45 minutes) the pending one comes before the
// pushed one.
TEST_F(DraftsTest, ActiveDraftsAreLongestFirstPendingBeforePushed) {
  put({make_draft("p30", 30), make_draft("u45", 45, kStatusPushed), make_draft("p45", 45),
       make_draft("acc", 90, kStatusAccepted), make_draft("rem", 90, kStatusRemoved),
       make_draft("dis", 90, kStatusDismissed)});
  EXPECT_EQ(ids_of(store_->active_drafts_for_day(kDay)),
            (std::vector<std::string>{"p45/pending", "u45/pushed", "p30/pending"}));
}

TEST_F(DraftsTest, DayWithOnlyResolvedOrRemovedDraftsHasNoActiveDrafts) {
  put({make_draft("a", 10, kStatusAccepted), make_draft("r", 10, kStatusRemoved),
       make_draft("d", 10, kStatusDismissed)});
  EXPECT_TRUE(store_->active_drafts_for_day(kDay).empty());
}

// Replacing with an empty list clears only kDay's pending drafts. The pushed draft of kDay and the
// pending draft of the next day both stay.
TEST_F(DraftsTest, ReplacingDeletesOnlyThatDaysPendingDrafts) {
  put({make_draft("old", 10), make_draft("pushed", 10, kStatusPushed)});
  Draft other = make_draft("other", 10);
  other.day = "2024-05-02";
  put({other}, "2024-05-02");

  put({});
  EXPECT_EQ(ids_of(store_->active_drafts_for_day(kDay)), std::vector<std::string>{"pushed/pushed"});
  EXPECT_EQ(ids_of(store_->active_drafts_for_day("2024-05-02")), std::vector<std::string>{"other/pending"});
}

// A row with the same id is overwritten whatever its status, so the accepted draft's keys stop
// counting as resolved once it is pending again.
TEST_F(DraftsTest, ReplacingOverwritesAStoredDraftOfAnyStatus) {
  put({make_draft("x", 10, kStatusAccepted, {"k"})});
  EXPECT_EQ(store_->resolved_signal_keys(kDay), std::vector<std::string>{"k"});
  put({make_draft("x", 20)});
  EXPECT_EQ(ids_of(store_->active_drafts_for_day(kDay)), std::vector<std::string>{"x/pending"});
  EXPECT_TRUE(store_->resolved_signal_keys(kDay).empty());
}

// "Case" differs from the kept "case" only by letter case and is still removed, so ids match
// exactly. A pending draft in the kept list is left alone, and the other day is never touched.
TEST_F(DraftsTest, ReconcileRemovesPushedDraftsNotKept) {
  put({make_draft("keep", 10, kStatusPushed), make_draft("Case", 10, kStatusPushed),
       make_draft("gone", 10, kStatusPushed), make_draft("earlier", 10, kStatusRemoved),
       make_draft("pend", 10)});
  Draft other = make_draft("other day", 10, kStatusPushed);
  other.day = "2024-05-02";
  put({other}, "2024-05-02");

  const auto removed = store_->reconcile_pushed_drafts(kDay, {"keep", "case", "pend"});
  // The answer lists every draft of the day whose status is removed after the call, including
  // "earlier", which was removed before.
  EXPECT_EQ(sorted(removed), (std::vector<std::string>{"Case", "earlier", "gone"}));
  EXPECT_EQ(status_of("keep"), "pushed");
  EXPECT_EQ(status_of("pend"), "pending");
  EXPECT_EQ(status_of("other day"), "pushed");

  // An empty kept list also removes "keep", and the answer again includes every earlier removal.
  EXPECT_EQ(sorted(store_->reconcile_pushed_drafts(kDay, {})),
            (std::vector<std::string>{"Case", "earlier", "gone", "keep"}));
  EXPECT_EQ(status_of("other day"), "pushed");
}

struct TransitionCase {
  const char* name;
  const char* before;
  enum Op { kPush, kDelete } op;
  const char* after;  // "<none>" when the row is gone
};

void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name; }

class DraftTransitionTest : public DraftsTest, public ::testing::WithParamInterface<TransitionCase> {};

// The "missing" id in each call must be ignored without disturbing "x".
TEST_P(DraftTransitionTest, OnlyTheExpectedStatusMoves) {
  const TransitionCase& c = GetParam();
  put({make_draft("x", 10, c.before)});
  if (c.op == TransitionCase::kPush) {
    store_->set_drafts_pushed({"missing", "x"});
  } else {
    store_->delete_removed_drafts({"missing", "x"});
  }
  EXPECT_EQ(status_of("x"), c.after);
}

// Pushing moves only pending drafts to pushed, and deleting removes only drafts whose status is
// removed. Every other status stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Statuses, DraftTransitionTest,
    ::testing::Values(TransitionCase{"PushPending", "pending", TransitionCase::kPush, "pushed"},
                      TransitionCase{"PushAccepted", "accepted", TransitionCase::kPush, "accepted"},
                      TransitionCase{"PushRemoved", "removed", TransitionCase::kPush, "removed"},
                      TransitionCase{"DeleteRemoved", "removed", TransitionCase::kDelete, "<none>"},
                      TransitionCase{"DeletePushed", "pushed", TransitionCase::kDelete, "pushed"},
                      TransitionCase{"DeletePending", "pending", TransitionCase::kDelete, "pending"}),
    [](const auto& p) { return std::string(p.param.name); });

// The answer is the candidate id and signal keys the row held before the update. Any status text
// is stored as given.
TEST_F(DraftsTest, SetDraftStatusAnswersWhatWasStoredBefore) {
  put({make_draft("x", 10, kStatusPending, {"a", "b"})});
  EXPECT_EQ(store_->set_draft_status("x", kStatusAccepted), (DraftKeys{"cand", {"a", "b"}}));
  EXPECT_EQ(status_of("x"), "accepted");
  // The store does not judge the status text.
  EXPECT_EQ(store_->set_draft_status("x", "whatever"), (DraftKeys{"cand", {"a", "b"}}));
  EXPECT_EQ(status_of("x"), "whatever");

  // An unknown id answers nullopt and must not insert a row, so the table still holds only "x".
  EXPECT_EQ(store_->set_draft_status("nope", kStatusAccepted), std::nullopt);
  RawDb db(db_path());
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM drafts"), 1);
}

// The trigger aborts every update, yet the answer still carries the stored keys, so the keys are
// read separately from the update and the status stays pending.
TEST_F(DraftsTest, SetDraftStatusAnswersEvenWhenTheUpdateFails) {
  put({make_draft("x", 10)});
  RawDb db(db_path());
  db.exec("CREATE TRIGGER no_updates BEFORE UPDATE ON drafts BEGIN SELECT RAISE(ABORT, 'read only'); END;");
  EXPECT_EQ(store_->set_draft_status("x", kStatusAccepted), (DraftKeys{"cand", {"k"}}));
  EXPECT_EQ(status_of("x"), "pending");
}

// Keys of accepted and dismissed drafts are concatenated with duplicates kept (k1 twice), while
// pending and pushed drafts add nothing.
TEST_F(DraftsTest, ResolvedSignalKeysConcatenateAcceptedAndDismissed) {
  put({make_draft("a", 10, kStatusAccepted, {"k1", "k2"}), make_draft("b", 20, kStatusAccepted, {"k1"}),
       make_draft("c", 30, kStatusDismissed, {"k3"}), make_draft("p", 40, kStatusPending, {"k4"}),
       make_draft("u", 40, kStatusPushed, {"k5"})});
  RawDb db(db_path());
  // The raw insert follows the drafts column order ending in signal_keys and evidence. Its 'nope'
  // signal_keys text adds no keys to the result.
  db.exec(
      "INSERT INTO drafts VALUES ('bad', '2024-05-01', 'c', 0, 0, 1, 1.0, 'rule', 'dismissed', 'nope', "
      "'[]')");
  EXPECT_EQ(sorted(store_->resolved_signal_keys(kDay)), (std::vector<std::string>{"k1", "k1", "k2", "k3"}));
}

// An end_ts of 0 or equal to start_ts is replaced by start_ts plus duration_min minutes: 1000000 +
// 30 * 60000 = 2800000. A real end of 1600000 is kept. The unreadable keys 'x' read as an empty
// list, the pending row is left out, and the row whose start_ts is text is skipped.
TEST_F(DraftsTest, ResolvedWindowsUseTheEffectiveEnd) {
  RawDb db(db_path());
  db.exec(
      "INSERT INTO drafts VALUES ('zero', 'd', 'c0', 1000000, 0, 30, 1.0, 'rule', 'accepted', '[\"a\"]', "
      "'[]');"
      "INSERT INTO drafts VALUES ('same', 'd', 'c1', 1000000, 1000000, 30, 1.0, 'rule', 'dismissed', '[]', "
      "'[]');"
      "INSERT INTO drafts VALUES ('real', 'd', 'c2', 1000000, 1600000, 30, 1.0, 'rule', 'accepted', 'x', "
      "'[]');"
      "INSERT INTO drafts VALUES ('pend', 'd', 'c3', 1000000, 1600000, 30, 1.0, 'rule', 'pending', '[]', "
      "'[]');"
      "INSERT INTO drafts VALUES ('text', 'd', 'c4', 'soon', 1600000, 30, 1.0, 'rule', 'accepted', '[]', "
      "'[]');");
  auto windows = store_->resolved_windows("d");
  // Sorted by candidate id because the store gives no order for windows.
  std::sort(windows.begin(), windows.end(),
            [](const ResolvedWindow& a, const ResolvedWindow& b) { return a.candidate_id < b.candidate_id; });
  EXPECT_EQ(windows, (std::vector<ResolvedWindow>{{"c0", {"a"}, 1000000, 2800000},
                                                  {"c1", {}, 1000000, 2800000},
                                                  {"c2", {}, 1000000, 1600000}}));
}

// A whole number stored in confidence reads as 1.0, and the list columns read as empty for 'null'
// and for a two-item evidence array. Text in a numeric column or a BLOB in signal_keys drops the
// whole row.
TEST_F(DraftsTest, RowsWithUnreadableColumnsAreSkippedAndBadListsReadEmpty) {
  RawDb db(db_path());
  db.exec(
      "INSERT INTO drafts VALUES ('good', 'd', 'c', 1, 2, 30, 1, 'rule', 'pending', 'null', "
      "'[[\"a\",\"t\"]]');"
      "INSERT INTO drafts VALUES ('bad dur', 'd', 'c', 1, 2, '30m', 1.0, 'rule', 'pending', '[]', '[]');"
      "INSERT INTO drafts VALUES ('bad conf', 'd', 'c', 1, 2, 20, 'high', 'rule', 'pending', '[]', '[]');"
      "INSERT INTO drafts VALUES ('blob', 'd', 'c', 1, 2, 10, 1.0, 'rule', 'pending', X'5b5d', '[]');");
  const auto drafts = store_->drafts_for_day("d", kStatusPending);
  ASSERT_EQ(drafts.size(), 1U);
  EXPECT_EQ(drafts[0].id, "good");
  EXPECT_EQ(drafts[0].confidence, 1.0);
  EXPECT_TRUE(drafts[0].signal_keys.empty());
  EXPECT_TRUE(drafts[0].evidence.empty());
}

// A long list is gathered in blocks: every readable draft comes back whole and longest first,
// whichever drafts around it are skipped.
TEST_F(DraftsTest, LongListKeepsEveryReadableDraftInOrder) {
  // Drafts are inserted longest first. Odd i and multiples of 13 get 'high' as confidence and
  // cannot be read. So 600 is kept, 599 and 598 (13 * 46) are skipped, and 596 is kept. BEGIN and
  // COMMIT wrap all 600 inserts in one transaction.
  constexpr int kDrafts = 600;
  std::string sql = "BEGIN;";
  std::vector<Draft> expected;
  for (int i = kDrafts; i > 0; --i) {
    const bool unreadable = i % 2 == 1 || i % 13 == 0;
    Draft d = make_draft("d" + std::to_string(i), i, kStatusPending, {"k" + std::to_string(i), "x"});
    sql += "INSERT INTO drafts VALUES ('" + d.id + "', '" + kDay + "', 'cand', 1000, " +
           std::to_string(d.end_ts) + ", " + std::to_string(i) + ", " + (unreadable ? "'high'" : "0.75") +
           ", 'ai', 'pending', '[\"k" + std::to_string(i) + "\",\"x\"]', '[[\"code\",\"main.cpp\"," +
           std::to_string(i) + "]]');";
    if (!unreadable) expected.push_back(std::move(d));
  }
  RawDb db(db_path());
  db.exec(sql + "COMMIT;");
  EXPECT_EQ(store_->drafts_for_day(kDay, kStatusPending), expected);
}

// Regenerating an accepted id turns it back into pending, so its keys are no longer resolved.
// Reconciling then removes nothing, because the only draft is pending and kept.
TEST_F(DraftsTest, GenerationThatProducesAnAcceptedIdAgainMakesItPending) {
  put({make_draft("x", 10, kStatusPushed)});
  ASSERT_TRUE(store_->set_draft_status("x", kStatusAccepted));
  EXPECT_EQ(store_->resolved_signal_keys(kDay), std::vector<std::string>{"k"});
  put({make_draft("x", 10)});
  EXPECT_TRUE(store_->reconcile_pushed_drafts(kDay, {"x"}).empty());
  EXPECT_TRUE(store_->resolved_signal_keys(kDay).empty());
  EXPECT_EQ(ids_of(store_->active_drafts_for_day(kDay)), std::vector<std::string>{"x/pending"});
}

}  // namespace
}  // namespace quorvex::testing
