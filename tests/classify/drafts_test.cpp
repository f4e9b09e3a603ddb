/*
 * Tests for build_drafts, which turns a day's activity spans into pending drafts using a fake
 * activity store. The fake records every store call by name along with what was written, so each
 * test can check both the returned DraftResult and the exact reads, writes and their order. The
 * tests cover three areas: which AI assignments are accepted, remembered or skipped; how
 * per-candidate drafts are built; and how split mode forms time blocks from gaps, web spans and
 * resolved windows. DraftRun gathers the arguments so each test sets only the ones it changes.
 */
#include "classify/drafts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "fake_activity_store.h"

namespace quorvex {
namespace {

using testing::at;
using testing::FakeActivityStore;
using testing::keyed_span;
using testing::minutes_ms;
using testing::web_span;
using testing::window_span;

// The day string becomes the prefix of every draft id; per-candidate ids are "day:candidate" and
// block ids add the raw start timestamp.
constexpr const char* kDay = "2026-12-16";
// Passed as the current time; the acceptance tests check that both remembered assignments and
// skips are stamped with this value.
constexpr Timestamp kNow = at(20);
// A quiet NaN compares false with everything, so it tests that confidence checks reject it rather
// than let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Names each parameterized instance after its row, so the name strings must stay unique within a
// suite and use only characters gtest allows in test names.
struct CaseName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& row) const {
    return row.param.name;
  }
};

// "candidate:minutes:source" per draft, in result order; block drafts add "@start" in day minutes.
std::string summary(const std::vector<Draft>& drafts, bool with_start = false) {
  // For example, one block draft for c1 that starts at 09:00 and lasts 120 minutes gives (at(9) -
  // kDayStart) / 60000 = 540, so the output is "c1:120:rule@540". No drafts give "".
  std::ostringstream out;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const Draft& d = drafts[i];
    out << (i ? ", " : "") << d.candidate_id << ":" << d.duration_min << ":" << d.source;
    if (with_start) out << "@" << (d.start_ts - testing::kDayStart) / 60000;
  }
  return out.str();
}

// Uses the raw millisecond timestamp, not day minutes, which is why it differs from the "@start"
// suffix that summary adds.
std::string block_id(const std::string& candidate, Timestamp start) {
  return std::string(kDay) + ":" + candidate + ":" + std::to_string(start);
}

// The defaults are two candidates, no minimum, no assignments and per-candidate mode. Brace
// initialization fills the fields in declaration order: candidates, min, assignments, split.
struct DraftRun {
  std::vector<Candidate> candidates = {{"c1"}, {"c2"}};
  std::optional<std::int64_t> min;
  std::vector<Assignment> assignments;
  bool split = false;

  // Only the day and kNow are fixed; everything else comes from the fields, so one run object can
  // be reused with different stores.
  DraftResult operator()(FakeActivityStore& store) const {
    return build_drafts(kDay, candidates, min, assignments, split, store, kNow);
  }
};

// --- acceptance of passed AI assignments ----------------------------------------------------------

struct AcceptCase {
  const char* name;
  std::vector<Candidate> candidates;
  std::vector<Assignment> assignments;
  // Listed in the order the entries reach the store, so the order of the assignments matters.
  std::vector<std::string> remembered;  // "key>candidate" handed to put_llm_assignments
  std::vector<std::string> skipped;     // "key=minutes" handed to put_llm_skips
  // The expected summary() of the returned drafts; an empty string means no draft.
  std::string drafts;
};
// Prints only the name, so gtest failure messages show which row failed.
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class AcceptanceTest : public ::testing::TestWithParam<AcceptCase> {};

// Both spans have no rule, so the only way either key can join a group is an accepted assignment.
// A key that is not accepted is reported to put_llm_skips with its span minutes: code=30 and
// mail=20.
TEST_P(AcceptanceTest, AcceptsRemembersAndSkips) {
  const AcceptCase& c = GetParam();
  FakeActivityStore store;
  store.spans = {window_span("Code", "", at(9), at(9, 30)), window_span("Mail", "", at(11), at(11, 20))};
  const DraftResult result = DraftRun{c.candidates, std::nullopt, c.assignments}(store);

  std::vector<std::string> remembered;
  for (const AssignmentItem& a : store.put_assignments)
    remembered.push_back(a.signal_key + ">" + a.candidate_id);
  std::vector<std::string> skipped;
  for (const SkipItem& s : store.put_skips) skipped.push_back(s.signal_key + "=" + std::to_string(s.minutes));
  EXPECT_EQ(remembered, c.remembered);
  EXPECT_EQ(skipped, c.skipped);
  EXPECT_EQ(summary(result.drafts), c.drafts);
  // ai_used is true in every row, including those where no assignment was accepted, so it reflects
  // that assignments were passed, not that any were used.
  EXPECT_TRUE(result.ai_used);
  EXPECT_EQ(store.put_assignments_ts, kNow);
  EXPECT_EQ(store.put_skips_ts, kNow);
}

// Rejected rows show that an assignment is refused if its candidate is named "unassigned", its
// confidence is below 0.5 or NaN, or its candidate id is not among the candidates. Matching is
// case-sensitive: "C1" does not match "c1". With a repeated key, both entries are remembered but
// the first one decides the draft. A key that has no span is still remembered.
INSTANTIATE_TEST_SUITE_P(
    Cases, AcceptanceTest,
    ::testing::Values(
        AcceptCase{"Unassigned",
                   {{"c1"}, {"unassigned"}},
                   {{"code", "unassigned", 0.9}},
                   {},
                   {"code=30", "mail=20"},
                   ""},
        AcceptCase{"BelowThreshold", {{"c1"}}, {{"code", "c1", 0.49}}, {}, {"code=30", "mail=20"}, ""},
        AcceptCase{"NaNConfidence", {{"c1"}}, {{"code", "c1", kNaN}}, {}, {"code=30", "mail=20"}, ""},
        AcceptCase{"UnknownCandidate", {{"c1"}}, {{"code", "c9", 0.9}}, {}, {"code=30", "mail=20"}, ""},
        AcceptCase{"NoCandidates", {}, {{"code", "c1", 0.9}}, {}, {"code=30", "mail=20"}, ""},
        AcceptCase{"AtThreshold", {{"c1"}}, {{"code", "c1", 0.5}}, {"code>c1"}, {"mail=20"}, "c1:30:ai"},
        AcceptCase{
            "CandidateIdsMatchExactly", {{"c1"}}, {{"code", "C1", 0.9}}, {}, {"code=30", "mail=20"}, ""},
        AcceptCase{"SameKeyTwiceFirstDecides",
                   {{"c1"}, {"c2"}},
                   {{"code", "c1", 0.9}, {"code", "c2", 0.8}},
                   {"code>c1", "code>c2"},
                   {"mail=20"},
                   "c1:30:ai"},
        AcceptCase{"KeyOfNoGroupIsRemembered",
                   {{"c1"}},
                   {{"elsewhere", "c1", 0.9}, {"mail", "c1", 0.7}},
                   {"elsewhere>c1", "mail>c1"},
                   {"code=30"},
                   "c1:20:ai"}),
    CaseName());

// The rule gives c1 the draft with confidence 1.0, but the AI's choice of c2 is still stored.
// There is no skip, because a rule already placed the key in a group.
TEST(DraftsTest, RuleBeatsAcceptedAssignmentButAssignmentIsRemembered) {
  FakeActivityStore store;
  store.spans = {window_span("Code", "", at(9), at(9, 30))};
  store.rules = {{"code", "c1"}};
  const DraftResult result = DraftRun{{{"c1"}, {"c2"}}, std::nullopt, {{"code", "c2", 0.9}}}(store);
  ASSERT_EQ(store.put_assignments.size(), 1u);
  EXPECT_EQ(store.put_assignments[0].candidate_id, "c2");
  EXPECT_TRUE(store.put_skips.empty());
  EXPECT_EQ(summary(result.drafts), "c1:30:rule");
  EXPECT_EQ(result.drafts[0].confidence, 1.0);
}

// With no assignments, neither put call happens and ai_used stays false. No draft is made because
// no rule or remembered assignment covers "code".
TEST(DraftsTest, EmptyAssignmentsRememberNothing) {
  FakeActivityStore store;
  store.spans = {window_span("Code", "", at(9), at(9, 30))};
  const DraftResult result = DraftRun{}(store);
  EXPECT_EQ(store.calls, (std::vector<std::string>{"spans_for_day", "resolved_signal_keys", "rules_for_keys",
                                                   "llm_assignments_for_keys", "llm_skips_for_keys",
                                                   "replace_pending_drafts", "reconcile_pushed_drafts"}));
  EXPECT_FALSE(result.ai_used);
  EXPECT_TRUE(result.drafts.empty());
}

// --- per-candidate drafts -------------------------------------------------------------------------

TEST(DraftsTest, GroupsOfOneCandidateMakeOneDraft) {
  // Window keys are the lowercase app name, followed by "::" and the lowercase title when the
  // title is not empty, as the rule and assignment keys here show.
  FakeActivityStore store;
  store.spans = {window_span("Code", "main.cpp", at(9), at(9, 20)),
                 window_span("Mail", "Inbox", at(8), at(8, 10))};
  // Sorted so the 08:00 Mail span comes before the 09:00 Code span in the store's list.
  std::sort(store.spans.begin(), store.spans.end(),
            [](const Span& a, const Span& b) { return a.start_ts < b.start_ts; });
  store.rules = {{"code::main.cpp", "c1"}};
  // c1 gets "code::main.cpp" from a rule and "mail::inbox" from the AI, so the draft mixes both
  // sources and is reported as "ai".
  const DraftResult result = DraftRun{{{"c1"}}, 1, {{"mail::inbox", "c1", 0.8}}}(store);

  ASSERT_EQ(result.drafts.size(), 1u);
  const Draft& d = result.drafts[0];
  EXPECT_EQ(d.id, "2026-12-16:c1");
  EXPECT_EQ(d.day, kDay);
  EXPECT_EQ(d.candidate_id, "c1");
  // The draft starts at its earliest span, and its end is start plus duration (30 min = 1,800,000
  // ms), not the last span's end of 09:20.
  EXPECT_EQ(d.start_ts, at(8));
  EXPECT_EQ(d.end_ts, at(8) + 1'800'000);
  EXPECT_EQ(d.duration_min, 30);
  // The confidence is the lowest in the group: the rule's 1.0 and the AI's 0.8 give 0.8.
  EXPECT_DOUBLE_EQ(d.confidence, 0.8);
  EXPECT_EQ(d.source, "ai");
  EXPECT_EQ(d.status, "pending");
  EXPECT_EQ(d.signal_keys, (std::vector<std::string>{"code::main.cpp", "mail::inbox"}));
  // Evidence is ordered by minutes, most first: 20 for Code, then 10 for Mail.
  EXPECT_EQ(d.evidence, (std::vector<EvidenceItem>{{"Code", "main.cpp", 20}, {"Mail", "Inbox", 10}}));
  EXPECT_EQ(store.replaced, result.drafts);
  // The ids of the new drafts are passed to the store's reconcile step as the ones to keep.
  EXPECT_EQ(store.kept_ids, std::vector<std::string>{"2026-12-16:c1"});
}

// A remembered assignment may carry a NaN confidence; it must neither lower nor erase the running
// minimum. The NaN key comes last, where a min() with swapped arguments would return it.
TEST(DraftsTest, NaNConfidenceLeavesTheMinimumUnchanged) {
  // Code 30 min by rule, Term 20 min remembered at 0.6 and Mail 16 min remembered at NaN all go to
  // c1, so the expected confidence is min(1.0, 0.6) = 0.6.
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "splitBlocks" : "per candidate");
    FakeActivityStore store;
    store.spans = {window_span("Code", "", at(9), at(9, 30)), window_span("Term", "", at(9, 30), at(9, 50)),
                   window_span("Mail", "", at(9, 50), at(10, 6))};
    store.rules = {{"code", "c1"}};
    store.remembered = {{"term", {"c1", 0.6}}, {"mail", {"c1", kNaN}}};
    DraftRun run;
    run.split = split;
    const DraftResult result = run(store);
    ASSERT_EQ(result.drafts.size(), 1u);
    EXPECT_EQ(result.drafts[0].signal_keys, (std::vector<std::string>{"code", "term", "mail"}));
    EXPECT_EQ(result.drafts[0].confidence, 0.6);
    EXPECT_EQ(result.drafts[0].source, "ai");
  }
}

TEST(DraftsTest, TwelveGroupsGiveTheTenLargestEvidenceItems) {
  FakeActivityStore store;
  // Span i runs from hour i for i minutes, so the groups last 1 to 12 minutes and total 1 + 2 + …
  // + 12 = 78.
  for (int i = 1; i <= 12; ++i) {
    const std::string app = "App" + std::to_string(i);
    store.spans.push_back(window_span(app, "", at(i), at(i, i)));
    // The key comes from the helper instead of being written out, so the rule always matches the
    // key the helper produces.
    store.rules.emplace(testing::window_span(app, "", 0, 0).signal_key, "c1");
  }
  const DraftResult result = DraftRun{{{"c1"}}, 1, {}}(store);
  ASSERT_EQ(result.drafts.size(), 1u);
  const Draft& d = result.drafts[0];
  EXPECT_EQ(d.duration_min, 78);
  EXPECT_EQ(d.signal_keys.size(), 12u);
  ASSERT_EQ(d.evidence.size(), 10u);
  // The evidence keeps only the 10 largest groups, 12 down to 3 minutes; the 1- and 2-minute
  // groups count toward the duration and keys but give no evidence.
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(d.evidence[i].minutes, static_cast<std::int64_t>(12 - i));
}

// c1 gets A (20) and D (20), c2 gets B (40) and c3 gets C (20), which makes a 40-minute tie
// between c1 and c2.
TEST(DraftsTest, DraftsComeLongestFirstAndTiesByLargestGroup) {
  FakeActivityStore store;
  store.spans = {window_span("A", "", at(1), at(1, 20)), window_span("B", "", at(3), at(3, 40)),
                 window_span("C", "", at(5), at(5, 20)), window_span("D", "", at(7), at(7, 20))};
  store.rules = {{"a", "c1"}, {"b", "c2"}, {"c", "c3"}, {"d", "c1"}};
  const DraftResult result = DraftRun{{{"c1"}, {"c2"}, {"c3"}}, std::nullopt, {}}(store);
  // c2's largest group (40) comes before c1's (20), so c2's draft leads the tie.
  EXPECT_EQ(summary(result.drafts), "c2:40:rule, c1:40:rule, c3:20:rule");
}

TEST(DraftsTest, RemovedListsEveryRemovedIdOfTheDay) {
  FakeActivityStore store;
  store.spans = {window_span("Code", "", at(9), at(9, 30))};
  store.rules = {{"code", "c1"}};
  // c2 was pushed earlier but gets no draft now, so only c1 is kept.
  store.pushed_ids = {"2026-12-16:c1", "2026-12-16:c2"};
  store.removed_ids = {"2026-12-16:old"};
  const DraftResult result = DraftRun{}(store);
  EXPECT_EQ(store.kept_ids, std::vector<std::string>{"2026-12-16:c1"});
  // The id the store reports as already removed comes first, followed by the pushed c2 id that was
  // dropped by this run.
  EXPECT_EQ(result.removed, (std::vector<std::string>{"2026-12-16:old", "2026-12-16:c2"}));
}

// With no spans, no grouping reads happen and the passed assignment is neither remembered nor
// counted as AI use. Reconcile still runs with no kept ids, so the pushed c1 draft is removed.
TEST(DraftsTest, DayWithoutGroupsClearsTheDayAndRemembersNothing) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "splitBlocks" : "per candidate");
    FakeActivityStore store;
    store.pushed_ids = {"2026-12-16:c1"};
    DraftRun run;
    run.assignments = {{"code", "c1", 0.9}};
    run.split = split;
    const DraftResult result = run(store);
    std::vector<std::string> expected = {"spans_for_day", "resolved_signal_keys", "replace_pending_drafts",
                                         "reconcile_pushed_drafts"};
    // Split mode does not read resolved signal keys; it uses resolved windows instead.
    if (split) expected.erase(expected.begin() + 1);
    EXPECT_EQ(store.calls, expected);
    EXPECT_TRUE(store.kept_ids.empty());
    EXPECT_TRUE(result.drafts.empty());
    EXPECT_EQ(result.removed, std::vector<std::string>{"2026-12-16:c1"});
    EXPECT_FALSE(result.ai_used);
  }
}

struct CallOrderCase {
  const char* name;
  bool split;
  bool with_assignments;
  std::vector<std::string> expected;
};
void PrintTo(const CallOrderCase& c, std::ostream* os) { *os << c.name; }

class DraftsCallOrderTest : public ::testing::TestWithParam<CallOrderCase> {};

// The single Code span has no rule, so with_assignments decides whether any put call appears.
TEST_P(DraftsCallOrderTest, CallsStoreInOrder) {
  const CallOrderCase& c = GetParam();
  FakeActivityStore store;
  store.spans = {window_span("Code", "", at(9), at(9, 30))};
  DraftRun run;
  run.split = c.split;
  if (c.with_assignments) run.assignments = {{"code", "c1", 0.9}};
  (void)run(store);
  EXPECT_EQ(store.calls, c.expected);
}

// In split mode, spans are read a second time, after the puts, and resolved_windows takes the
// place of resolved_signal_keys. In both modes, assignments and skips are written before the
// drafts are replaced.
INSTANTIATE_TEST_SUITE_P(
    Cases, DraftsCallOrderTest,
    ::testing::Values(CallOrderCase{"PerCandidateWithAssignments",
                                    false,
                                    true,
                                    {"spans_for_day", "resolved_signal_keys", "rules_for_keys",
                                     "llm_assignments_for_keys", "llm_skips_for_keys", "put_llm_assignments",
                                     "put_llm_skips", "replace_pending_drafts", "reconcile_pushed_drafts"}},
                      CallOrderCase{
                          "BlocksWithAssignments",
                          true,
                          true,
                          {"spans_for_day", "rules_for_keys", "llm_assignments_for_keys",
                           "llm_skips_for_keys", "put_llm_assignments", "put_llm_skips", "spans_for_day",
                           "resolved_windows", "replace_pending_drafts", "reconcile_pushed_drafts"}},
                      CallOrderCase{"BlocksWithoutAssignments",
                                    true,
                                    false,
                                    {"spans_for_day", "rules_for_keys", "llm_assignments_for_keys",
                                     "llm_skips_for_keys", "spans_for_day", "resolved_windows",
                                     "replace_pending_drafts", "reconcile_pushed_drafts"}}),
    CaseName());

// --- time-block drafts ----------------------------------------------------------------------------

struct BlockCase {
  const char* name;
  std::vector<Span> spans;
  std::vector<ResolvedWindow> windows;
  std::string expected;  // summary(drafts, with_start)
};
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockDraftsTest : public ::testing::TestWithParam<BlockCase> {};

// Every key named here belongs to c1 by a rule, except those of "other.org" and "Mail".
TEST_P(BlockDraftsTest, FormsBlocks) {
  const BlockCase& c = GetParam();
  FakeActivityStore store;
  store.spans = c.spans;
  store.windows = c.windows;
  store.rules = {{"code", "c1"}, {"code::notes", "c1"}, {"web::a.com", "c1"}, {"term", "c2"}};
  DraftRun run;
  run.split = true;
  const DraftResult result = run(store);
  EXPECT_EQ(summary(result.drafts, true), c.expected);
}

// Durations count active time plus gap credit: 60 + 20 + 40 = 120 in the first row. Gaps up to
// just under 30 minutes join spans into a block; a gap of exactly 30 minutes splits them. Spans
// with no candidate make no block and do not join the block that follows. A resolved window drops
// an overlapping block if it names the same candidate or lists one of the block's keys. Windows
// that only touch a block at its edges do not overlap it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockDraftsTest,
    ::testing::Values(
        BlockCase{"TwentyMinuteGapJoins",
                  {window_span("Code", "", at(9), at(10)), window_span("Code", "", at(10, 20), at(11))},
                  {},
                  "c1:120:rule@540"},
        BlockCase{"ThirtyMinuteGapSplits",
                  {window_span("Code", "", at(9), at(10)), window_span("Code", "", at(10, 30), at(11))},
                  {},
                  "c1:60:rule@540, c1:30:rule@630"},
        // Web spans take no gap credit, so only the join rule decides here.
        BlockCase{
            "JoinJustUnder30Minutes",
            {web_span("a.com", "", at(9), at(9, 30)), web_span("a.com", "", at(9, 59, 59'999), at(10, 30))},
            {},
            "c1:60:rule@540"},
        BlockCase{"SplitAt30Minutes",
                  {web_span("a.com", "", at(9), at(9, 30)), web_span("a.com", "", at(10), at(10, 30))},
                  {},
                  "c1:30:rule@540, c1:30:rule@600"},
        BlockCase{"BlockUnderMinimumGivesNoDraft",
                  {window_span("Code", "", at(9), at(10)), window_span("Code", "", at(13), at(13, 14))},
                  {},
                  "c1:60:rule@540"},
        BlockCase{"WebSpansDoNotBreakTheGapChain",
                  // The gap from 09:20 to 09:30 goes to the first Code span across the web span.
                  {window_span("Code", "", at(9), at(9, 20)), web_span("other.org", "", at(9, 22), at(9, 25)),
                   window_span("Code", "", at(9, 30), at(9, 50))},
                  {},
                  "c1:50:rule@540"},
        BlockCase{"UnassignedSpansJoinNoBlock",
                  {window_span("Mail", "", at(9), at(9, 40)), window_span("Code", "", at(10), at(10, 40)),
                   window_span("Term", "", at(12), at(12, 20))},
                  {},
                  "c1:40:rule@600, c2:20:rule@720"},
        BlockCase{"ResolvedWindowOfSameCandidate",
                  {window_span("Code", "", at(9), at(9, 30)), window_span("Code", "", at(11), at(11, 30))},
                  {ResolvedWindow{"c1", {}, at(9, 10), at(9, 20)}},
                  "c1:30:rule@660"},
        BlockCase{"ResolvedWindowListingTheKey",
                  {window_span("Code", "", at(9), at(9, 30)), window_span("Code", "", at(11), at(11, 30))},
                  {ResolvedWindow{"c9", {"x", "code"}, at(9, 10), at(9, 20)}},
                  "c1:30:rule@660"},
        BlockCase{"ResolvedWindowOfAnotherCandidateAndKey",
                  {window_span("Code", "", at(9), at(9, 30)), window_span("Code", "", at(11), at(11, 30))},
                  {ResolvedWindow{"c9", {"term"}, at(9, 10), at(9, 20)}},
                  "c1:30:rule@540, c1:30:rule@660"},
        BlockCase{"ResolvedWindowTouchingIsNoOverlap",
                  {window_span("Code", "", at(9), at(9, 30))},
                  {ResolvedWindow{"c1", {}, at(8), at(9)}, ResolvedWindow{"c1", {}, at(9, 30), at(10)}},
                  "c1:30:rule@540"},
        BlockCase{"CreditedEndOverlapsAWindow",
                  // The gap credit stretches the first record's end to 09:50, into the window.
                  {window_span("Code", "", at(9), at(9, 30)), window_span("Mail", "", at(9, 50), at(9, 55))},
                  {ResolvedWindow{"c1", {}, at(9, 40), at(9, 45)}},
                  ""}),
    CaseName());

TEST(BlockDraftsDetailTest, DraftFieldsAndEvidence) {
  FakeActivityStore store;
  // Code with two titles, a web span of an AI-assigned key and a browser span shortened by it.
  store.spans = {keyed_span("Code", "code", at(9), at(9, 10), "a.cpp"),
                 keyed_span("Firefox", "firefox", at(9, 10), at(10, 10), "Mozilla Firefox"),
                 web_span("a.com", "Docs", at(9, 20), at(9, 40)),
                 keyed_span("Code", "code", at(10, 10), at(10, 30), "b.cpp")};
  // The 20 minutes of the web span inside Firefox's hour are taken off Firefox, which leaves it 40
  // minutes.
  store.rules = {{"code", "c1"}, {"firefox", "c1"}};
  DraftRun run;
  run.split = true;
  run.assignments = {{"web::a.com", "c1", 0.7}};
  const DraftResult result = run(store);

  ASSERT_EQ(result.drafts.size(), 1u);
  const Draft& d = result.drafts[0];
  EXPECT_EQ(d.id, block_id("c1", at(9)));
  EXPECT_EQ(d.start_ts, at(9));
  EXPECT_EQ(d.end_ts, at(10, 30));
  // 10 + (60 - 20) + 20 + 20 active minutes.
  EXPECT_EQ(d.duration_min, 90);
  EXPECT_DOUBLE_EQ(d.confidence, 0.7);
  EXPECT_EQ(d.source, "ai");
  EXPECT_EQ(d.status, "pending");
  EXPECT_EQ(d.signal_keys, (std::vector<std::string>{"code", "firefox", "web::a.com"}));
  // Code's two spans add up to one 30-minute item, listed under the title b.cpp.
  EXPECT_EQ(d.evidence,
            (std::vector<EvidenceItem>{
                {"Firefox", "Mozilla Firefox", 40}, {"Code", "b.cpp", 30}, {"a.com", "Docs", 20}}));
}

// The unassigned other.org web span is inside the Firefox hour, so 30 of Firefox's 60 minutes
// count as active and the draft lasts 30 minutes. The block's end still stays at Firefox's end,
// 10:00.
TEST(BlockDraftsDetailTest, ActiveMinutesNeedNotMatchTheWindow) {
  FakeActivityStore store;
  store.spans = {window_span("Firefox", "", at(9), at(10)), web_span("other.org", "", at(9, 10), at(9, 40))};
  store.rules = {{"firefox", "c1"}};
  DraftRun run;
  run.split = true;
  const DraftResult result = run(store);
  ASSERT_EQ(result.drafts.size(), 1u);
  EXPECT_EQ(result.drafts[0].duration_min, 30);
  EXPECT_EQ(result.drafts[0].end_ts, at(10));
}

// The rule is on "slack" while the spans carry "slack::a" and "slack::b". Without assignments for
// those exact keys, no block is formed.
TEST(BlockDraftsDetailTest, RolledUpKeysJoinOnlyWhenTheirOwnKeyIsAssigned) {
  for (bool assign_own_keys : {false, true}) {
    SCOPED_TRACE(assign_own_keys ? "own keys assigned" : "group key only");
    FakeActivityStore store;
    store.spans = {keyed_span("Slack", "slack::a", at(9), at(9, 10)),
                   keyed_span("Slack", "slack::b", at(9, 10), at(9, 20))};
    store.rules = {{"slack", "c1"}};
    DraftRun run;
    run.split = true;
    if (assign_own_keys) run.assignments = {{"slack::a", "c1", 0.9}, {"slack::b", "c1", 0.6}};
    const DraftResult result = run(store);
    EXPECT_EQ(summary(result.drafts), assign_own_keys ? "c1:20:ai" : "");
  }
}

// Both 60-minute blocks go to c1 by an AI assignment and are separated by a 3-hour gap. Their ids
// differ only in the start timestamp, and both are kept in start order.
TEST(BlockDraftsDetailTest, TwoBlocksOfOneCandidateDifferOnlyInTheStart) {
  FakeActivityStore store;
  store.spans = {window_span("Code", "", at(9), at(10)), window_span("Code", "", at(13), at(14))};
  const DraftResult result =
      build_drafts(kDay, {{"c1"}}, std::nullopt, {{"code", "c1", 0.9}}, true, store, kNow);
  ASSERT_EQ(result.drafts.size(), 2u);
  EXPECT_EQ(result.drafts[0].id, block_id("c1", at(9)));
  EXPECT_EQ(result.drafts[1].id, block_id("c1", at(13)));
  EXPECT_EQ(store.kept_ids, (std::vector<std::string>{block_id("c1", at(9)), block_id("c1", at(13))}));
}

}  // namespace
}  // namespace quorvex
