/*
 * Tests the grouping step of classification against FakeActivityStore. It checks how browser
 * window time is netted against overlapping web spans, and how group_activity credits gaps,
 * applies the minimum group size and rolls small groups into a shared prefix. It also checks how
 * rules, remembered AI assignments and skips decide the assignments and the pending groups, and in
 * which order the store is read. Spans are placed at fixed times of one day with at(), and
 * summary() flattens a result to "key=minutes" so that a whole grouping compares as one string.
 */
#include "classify/grouping.h"

#include <gtest/gtest.h>

#include <random>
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

constexpr const char* kDay = "2026-12-16";

// Names parameterised cases after their row.
struct CaseName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& row) const {
    // The row's name becomes the test name, so it must stay made of letters, digits and
    // underscores, as every row here is.
    return row.param.name;
  }
};
// The current time passed to every run is 20:00 of the test day, which makes the skip ages in
// ShouldAskAiTest exact.
constexpr Timestamp kNow = at(20);

// "key=minutes" per group, in result order.
std::string summary(const std::vector<ActivityGroup>& groups) {
  std::ostringstream out;
  for (std::size_t i = 0; i < groups.size(); ++i)
    out << (i ? ", " : "") << groups[i].key << "=" << groups[i].minutes;
  return out.str();
}

// Defaults to no candidates and no split blocks; an empty min lets group_activity use its own
// minimum.
GroupingResult run(FakeActivityStore& store, std::optional<std::int64_t> min, bool split = false,
                   std::vector<Candidate> candidates = {}) {
  return group_activity(kDay, candidates, min, split, store, kNow);
}

// --- active-time rule --------------------------------------------------------------------------

struct ActiveCase {
  const char* name;
  std::vector<Span> spans;
  // One value per span, in input order, in milliseconds; a value may be negative.
  std::vector<std::int64_t> expected_ms;
};
void PrintTo(const ActiveCase& c, std::ostream* os) { *os << c.name; }

class ActiveTimeTest : public ::testing::TestWithParam<ActiveCase> {};

TEST_P(ActiveTimeTest, MeasuresEachSpan) {
  const ActiveCase& c = GetParam();
  // Both arguments are built from the same spans, so the web overlap is computed over exactly the
  // spans being measured.
  EXPECT_EQ(measure_span_activity(c.spans, WebOverlap(c.spans)), c.expected_ms);
}

// In OverlappingWebSpansBothSubtracted, the 20-minute Firefox span loses 20 and then 10 minutes,
// one for each web span, because the overlaps are not merged, and it ends at -10 minutes. A "Web"
// app with a web:: key is not subtracted. "ARC" and "Brave Browser" count as browsers, but
// "Firefox Nightly" does not, and inverted spans keep their negative length.
INSTANTIATE_TEST_SUITE_P(
    Cases, ActiveTimeTest,
    ::testing::Values(
        ActiveCase{
            "BrowserMinusWebSpan",
            {window_span("Firefox", "", at(10), at(10, 30)), web_span("a.com", "", at(10, 10), at(10, 20))},
            {minutes_ms(20), minutes_ms(10)}},
        ActiveCase{
            "BrowserFullyCovered",
            {window_span("Google Chrome", "", at(10), at(10, 10)),
             web_span("a.com", "", at(9, 50), at(10, 5)), web_span("b.com", "", at(10, 5), at(10, 30))},
            {0, minutes_ms(15), minutes_ms(25)}},
        ActiveCase{"OverlappingWebSpansBothSubtracted",
                   {window_span("firefox", "", at(10), at(10, 20)), web_span("a.com", "", at(10), at(10, 20)),
                    web_span("b.com", "", at(10, 5), at(10, 15))},
                   {minutes_ms(20 - 20 - 10), minutes_ms(20), minutes_ms(10)}},
        ActiveCase{"WebWithCapitalWIsWindowActivity",
                   {window_span("Firefox", "", at(10), at(10, 30)),
                    keyed_span("Web", "web::a.com", at(10), at(10, 30))},
                   {minutes_ms(30), minutes_ms(30)}},
        ActiveCase{"OtherApplicationKeepsFullLength",
                   {window_span("Code", "", at(10), at(10, 30)), web_span("a.com", "", at(10), at(10, 30))},
                   {minutes_ms(30), minutes_ms(30)}},
        ActiveCase{
            "BrowserNameMustMatchExactly",
            {window_span("Firefox Nightly", "", at(10), at(10, 30)),
             window_span("ARC", "", at(10), at(10, 30)), window_span("Brave Browser", "", at(10), at(10, 30)),
             web_span("a.com", "", at(10), at(10, 10))},
            {minutes_ms(30), minutes_ms(20), minutes_ms(20), minutes_ms(10)}},
        ActiveCase{
            "InvertedSpansKeepTheirNegativeLength",
            {window_span("Firefox", "", at(10, 30), at(10)), web_span("a.com", "", at(10, 20), at(10, 10)),
             window_span("Firefox", "", at(10), at(10, 30))},
            {minutes_ms(-30), minutes_ms(-10), minutes_ms(30)}}),
    CaseName());

// Upper-case ASCII still matches a browser name, but a trailing space does not.
TEST(ActiveTimeTest, BrowserNamesAreUnicodeLowerCased) {
  // U+0130 lower-cases to "i" plus a combining dot, so it must not pass as a plain "i".
  EXPECT_TRUE(is_browser_app("VIVALDI"));
  EXPECT_TRUE(is_browser_app("Safari Technology Preview"));
  EXPECT_FALSE(is_browser_app("V\u0130VALD\u0130"));
  EXPECT_FALSE(is_browser_app("firefox "));
}

// The straightforward definition the sweep must reproduce.
std::vector<std::int64_t> pairwise_reference(const std::vector<Span>& spans) {
  // Quadratic reference: each non-web browser span loses its overlap with every web span in the
  // list, and its own length is never clipped.
  std::vector<std::int64_t> out;
  for (const Span& s : spans) {
    std::int64_t ms = s.end_ts - s.start_ts;
    if (!is_web_span(s) && is_browser_app(s.app)) {
      for (const Span& w : spans) {
        if (!is_web_span(w)) continue;
        // Disjoint or inverted pairs give a negative overlap, and that overlap is clipped to zero
        // before it is subtracted.
        const std::int64_t overlap = std::min(s.end_ts, w.end_ts) - std::max(s.start_ts, w.start_ts);
        ms -= std::max<std::int64_t>(overlap, 0);
      }
    }
    out.push_back(ms);
  }
  return out;
}

TEST(ActiveTimeTest, SweepEqualsPairwiseOnRandomDays) {
  // The fixed seed makes every run draw the same 3000 days, and the failure message names the day.
  std::mt19937_64 rng(20261216);
  const char* apps[] = {"firefox", "Firefox", "web", "Web", "code", "Google Chrome"};
  for (int day = 0; day < 3000; ++day) {
    // n can be 0, so empty days are compared too.
    const int n = std::uniform_int_distribution<int>(0, 40)(rng);
    // Short days make overlaps frequent; some spans are empty or inverted.
    const std::int64_t span_of_day = std::uniform_int_distribution<std::int64_t>(1, 4)(rng) * 3'600'000;
    std::vector<Span> spans;
    for (int i = 0; i < n; ++i) {
      // Starts fall within 1 to 4 hours after 08:00, and lengths run from -1 minute to 40 minutes.
      const Timestamp start = at(8) + std::uniform_int_distribution<std::int64_t>(0, span_of_day)(rng);
      const std::int64_t length = std::uniform_int_distribution<std::int64_t>(-60'000, 2'400'000)(rng);
      // App names mix case so that the sweep and the reference must agree on "web" against "Web"
      // and "firefox" against "Firefox"; keyed_span uses the app itself as the key.
      const char* app = apps[std::uniform_int_distribution<int>(0, 5)(rng)];
      spans.push_back(keyed_span(app, app, start, start + length));
    }
    // Both measurements get the spans in start order, so only start-ordered input is compared.
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.start_ts < b.start_ts; });
    ASSERT_EQ(measure_span_activity(spans, WebOverlap(spans)), pairwise_reference(spans)) << "day " << day;
  }
}

// --- grouping ----------------------------------------------------------------------------------

struct GroupingCase {
  const char* name;
  std::vector<Span> spans;
  std::optional<std::int64_t> min;
  std::string expected;  // summary() of the groups
};
void PrintTo(const GroupingCase& c, std::ostream* os) { *os << c.name; }

class GroupingTest : public ::testing::TestWithParam<GroupingCase> {};

// With no min, only groups of 15 minutes or more stay. In SmallGroupsRollUpIntoNewGroup,
// slack::general (10) and slack::random (6) roll up into slack=16. In
// SmallBucketUnderMinimumDropped, 8 + 6 = 14 stays under 15 and is dropped. An existing slack
// group of 40 absorbs 3 + 4 to make 47. Web keys are dropped rather than rolled up.
TEST_P(GroupingTest, Groups) {
  const GroupingCase& c = GetParam();
  FakeActivityStore store;
  store.spans = c.spans;
  EXPECT_EQ(summary(run(store, c.min).groups), c.expected);
}

// Groups of 1, 14, 15, 29 and 30 minutes, for the minimum group size.
std::vector<Span> sized_groups() {
  // Window spans give the keys a to e with 1, 14, 15, 29 and 30 minutes, set two hours apart so
  // that no gap is credited.
  return {window_span("A", "", at(1), at(1, 1)), window_span("B", "", at(3), at(3, 14)),
          window_span("C", "", at(5), at(5, 15)), window_span("D", "", at(7), at(7, 29)),
          window_span("E", "", at(9), at(9, 30))};
}

// `count` spans of `key` of `each` minutes, far enough apart that no gap is credited.
std::vector<Span> repeated(const std::string& app, const std::string& key, int hour, int count, int each,
                           const std::string& title = "") {
  // Span i runs from hour + i to hour + i plus each minutes; repeated("Slack", "slack", 1, 1, 40)
  // gives one span from 01:00 to 01:40.
  std::vector<Span> out;
  for (int i = 0; i < count; ++i)
    out.push_back(keyed_span(app, key, at(hour + i), at(hour + i, each), title));
  return out;
}

std::vector<Span> concat(std::initializer_list<std::vector<Span>> parts) {
  std::vector<Span> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  // The stable sort keeps the given order of spans that start together.
  std::stable_sort(out.begin(), out.end(),
                   [](const Span& a, const Span& b) { return a.start_ts < b.start_ts; });
  return out;
}

// In GapJustUnder30MinutesCredited, 20 minutes plus a 1,799,999 ms gap plus 20 minutes make
// 4,199,999 ms, which counts as 69 whole minutes. In GapGoesToTheEarlierKey, the 5-minute gap
// before mail goes to code, giving code=25. A web span between two window spans does not break
// their pair, so code gets the 10 minutes up to mail. A fully covered browser span has no
// accumulator, so the gap after it is lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupingTest,
    ::testing::Values(
        GroupingCase{"MinAbsentIs15", sized_groups(), std::nullopt, "e=30, d=29, c=15"},
        GroupingCase{"MinZeroIs1", sized_groups(), 0, "e=30, d=29, c=15, b=14, a=1"},
        GroupingCase{"MinNegativeIs1", sized_groups(), -7, "e=30, d=29, c=15, b=14, a=1"},
        GroupingCase{"MinOne", sized_groups(), 1, "e=30, d=29, c=15, b=14, a=1"},
        GroupingCase{"MinThirty", sized_groups(), 30, "e=30"},
        GroupingCase{"EqualMinutesKeepFirstSeenOrder",
                     {window_span("Zed", "", at(9), at(9, 20)), window_span("Alpha", "", at(11), at(11, 20))},
                     1,
                     "zed=20, alpha=20"},
        GroupingCase{
            "FirefoxMinusWebTime",
            {window_span("Firefox", "", at(10), at(10, 30)), web_span("a.com", "", at(10, 10), at(10, 20))},
            1,
            "firefox=20, web::a.com=10"},
        GroupingCase{
            "FullyCoveredBrowserSpanIgnored",
            {window_span("Firefox", "", at(10), at(10, 10)), web_span("a.com", "", at(10), at(10, 10))},
            1,
            "web::a.com=10"},
        GroupingCase{"GapJustUnder30MinutesCredited",
                     {window_span("Code", "", at(10), at(10, 20)),
                      window_span("Code", "", at(10, 20, 1'799'999), at(10, 40, 1'799'999))},
                     1,
                     "code=69"},
        GroupingCase{
            "GapOf30MinutesNotCredited",
            {window_span("Code", "", at(10), at(10, 20)), window_span("Code", "", at(10, 50), at(11, 10))},
            1,
            "code=40"},
        GroupingCase{
            "NegativeGapNotCredited",
            {window_span("Code", "", at(10), at(10, 20)), window_span("Mail", "", at(10, 19), at(10, 29))},
            1,
            "code=20, mail=10"},
        GroupingCase{
            "GapGoesToTheEarlierKey",
            {window_span("Code", "", at(10), at(10, 20)), window_span("Mail", "", at(10, 25), at(10, 35))},
            1,
            "code=25, mail=10"},
        GroupingCase{
            "WebSpansDoNotBreakTheGapPair",
            {window_span("Code", "", at(10), at(10, 20)), web_span("a.com", "", at(10, 22), at(10, 25)),
             window_span("Mail", "", at(10, 30), at(10, 40))},
            1,
            "code=30, mail=10, web::a.com=3"},
        GroupingCase{
            "NoCreditAfterSpanWithoutAccumulator",
            {window_span("Firefox", "", at(10), at(10, 10)), web_span("a.com", "", at(10), at(10, 10)),
             window_span("Code", "", at(10, 15), at(10, 35))},
            1,
            "code=20, web::a.com=10"},
        GroupingCase{
            "IgnoredSpanStillPassesCreditToItsKey",
            // The covered Firefox span has no active time, but its key has an accumulator
            // from the later span, so the gap after it is credited.
            {window_span("Firefox", "", at(10), at(10, 10)), web_span("a.com", "", at(10), at(10, 10)),
             window_span("Code", "", at(10, 15), at(10, 35)), window_span("Firefox", "", at(12), at(12, 20))},
            1,
            "firefox=25, code=20, web::a.com=10"},
        GroupingCase{"SmallGroupsRollUpIntoNewGroup",
                     concat({repeated("Slack", "slack::general", 8, 1, 10),
                             repeated("Slack", "slack::random", 10, 1, 6)}),
                     std::nullopt, "slack=16"},
        GroupingCase{
            "SmallBucketUnderMinimumDropped",
            concat({repeated("Slack", "slack::general", 8, 1, 8),
                    repeated("Slack", "slack::random", 10, 1, 6), repeated("Code", "code", 12, 1, 20)}),
            std::nullopt, "code=20"},
        GroupingCase{"StayingGroupAbsorbsItsBucket",
                     concat({repeated("Slack", "slack", 1, 1, 40), repeated("Slack", "slack::a", 3, 1, 3),
                             repeated("Slack", "slack::b", 5, 1, 4), repeated("Code", "code", 7, 1, 16)}),
                     std::nullopt, "slack=47, code=16"},
        GroupingCase{"SmallWebGroupDroppedNotRolledUp",
                     concat({repeated("web", "web::example.com", 8, 1, 5),
                             repeated("web", "web::example.com::x", 10, 1, 12)}),
                     std::nullopt, ""},
        GroupingCase{"RolledUpGroupsSortedWithTheRest",
                     concat({repeated("Code", "code", 1, 1, 15), repeated("Slack", "slack::a", 3, 1, 10),
                             repeated("Slack", "slack::b", 5, 1, 10)}),
                     std::nullopt, "slack=20, code=15"}),
    CaseName());

// The covered span adds no active time, so the title and first_start come from the 11:00 span. The
// 40-minute gap before 12:00 earns no credit, leaving 20 + 40 = 60.
TEST(GroupingDetailTest, WindowGroupTitleIsFirstContributingSpan) {
  FakeActivityStore store;
  store.spans = {keyed_span("Firefox", "firefox", at(10), at(10, 10), "covered"),
                 web_span("a.com", "page", at(10), at(10, 10)),
                 keyed_span("Firefox", "firefox", at(11), at(11, 20), "first counted"),
                 keyed_span("Firefox", "firefox", at(12), at(12, 40), "longer later")};
  const auto groups = run(store, 1).groups;
  ASSERT_EQ(summary(groups), "firefox=60, web::a.com=10");
  EXPECT_EQ(groups[0].app, "Firefox");
  EXPECT_EQ(groups[0].title, "first counted");
  EXPECT_TRUE(groups[0].page_titles.empty());
  EXPECT_EQ(groups[0].first_start, at(11));
  EXPECT_EQ(groups[1].app, "a.com");
  // A web group takes the host as its app and its span titles as page_titles, while a window group
  // keeps page_titles empty.
  EXPECT_EQ(groups[1].page_titles, std::vector<std::string>{"page"});
}

// B (10 minutes) has the most time, and D and E (7 each) follow. The untitled 30-minute span adds
// no title, but it still sets first_start.
TEST(GroupingDetailTest, WebGroupTakesTitlesWithMostTime) {
  FakeActivityStore store;
  store.spans = {
      web_span("web::docs.io", "", at(9), at(9, 30)),  // app strips every leading "web::"
      web_span("web::docs.io", "A", at(10), at(10, 5)), web_span("web::docs.io", "B", at(11), at(11, 10)),
      web_span("web::docs.io", "C", at(12), at(12, 3)), web_span("web::docs.io", "D", at(13), at(13, 7)),
      web_span("web::docs.io", "E", at(14), at(14, 7))};
  const auto groups = run(store, 1).groups;
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].app, "docs.io");
  EXPECT_EQ(groups[0].title, "B");
  // D and E tie; the one seen first ranks first.
  EXPECT_EQ(groups[0].page_titles, (std::vector<std::string>{"B", "D", "E"}));
  EXPECT_EQ(groups[0].first_start, at(9));
}

// The roll-up lists each member's title in page_titles, and its app comes from a member, not from
// the bucket key.
TEST(GroupingDetailTest, RollUpTakesAppAndTitlesOfItsMembers) {
  FakeActivityStore store;
  store.spans = concat({repeated("Slack", "slack::general", 8, 1, 10, "general"),
                        repeated("SlackBeta", "slack::random", 10, 1, 6, "random")});
  auto groups = run(store, std::nullopt).groups;
  ASSERT_EQ(summary(groups), "slack=16");
  EXPECT_EQ(groups[0].app, "Slack");
  EXPECT_EQ(groups[0].title, "general");
  EXPECT_EQ(groups[0].page_titles, (std::vector<std::string>{"general", "random"}));
  EXPECT_EQ(groups[0].first_start, at(8));
}

// 40 + (1 + ... + 10) = 95. The staying slack group is untitled, and c9 and c10 have no title, so
// t8, the largest titled member, leads, and only three titles are kept. first_start comes from
// slack::c1 at 01:00.
TEST(GroupingDetailTest, StayingGroupAbsorbsTenSmallGroups) {
  FakeActivityStore store;
  std::vector<std::vector<Span>> parts = {repeated("Slack", "slack", 12, 1, 40)};
  // slack::c1 .. slack::c10 of 1..10 minutes; the two largest have no title.
  for (int i = 1; i <= 10; ++i) {
    const std::string title = i >= 9 ? "" : "t" + std::to_string(i);
    parts.push_back(repeated("Slack", "slack::c" + std::to_string(i), i, 1, i, title));
  }
  store.spans.clear();
  for (auto& p : parts) store.spans.insert(store.spans.end(), p.begin(), p.end());
  std::stable_sort(store.spans.begin(), store.spans.end(),
                   [](const Span& a, const Span& b) { return a.start_ts < b.start_ts; });

  const auto groups = run(store, std::nullopt).groups;
  ASSERT_EQ(summary(groups), "slack=95");
  EXPECT_EQ(groups[0].first_start, at(1));
  EXPECT_EQ(groups[0].title, "t8");
  EXPECT_EQ(groups[0].page_titles, (std::vector<std::string>{"t8", "t7", "t6"}));
}

// The absorbing group keeps its own page titles, so "member" does not join them; 30 + 5 = 35.
TEST(GroupingDetailTest, AbsorbingGroupWithPageTitlesKeepsThem) {
  FakeActivityStore store;
  // A staying key equal to a bucket prefix, with page titles of its own.
  store.spans = {keyed_span("web", "notes", at(1), at(1, 30), "own"),
                 keyed_span("Notes", "notes::a", at(3), at(3, 5), "member")};
  const auto groups = run(store, std::nullopt).groups;
  ASSERT_EQ(summary(groups), "notes=35");
  EXPECT_EQ(groups[0].title, "own");
  EXPECT_EQ(groups[0].page_titles, std::vector<std::string>{"own"});
}

// The resolved list repeats "code" and names a key that has no spans, and only "code" disappears,
// and only when split is false.
TEST(GroupingDetailTest, ResolvedKeysDroppedOnlyWithoutSplitBlocks) {
  for (bool split : {false, true}) {
    SCOPED_TRACE(split ? "splitBlocks" : "per candidate");
    FakeActivityStore store;
    store.spans = {window_span("Code", "", at(9), at(9, 30)), window_span("Mail", "", at(11), at(11, 20))};
    store.resolved_keys = {"code", "code", "other"};
    const auto result = run(store, std::nullopt, split);
    EXPECT_EQ(summary(result.groups), split ? "code=30, mail=20" : "mail=20");
  }
}

// --- matching and pending ------------------------------------------------------------------------

TEST(MatchingTest, RulesThenRememberedAssignmentsOfKnownCandidates) {
  FakeActivityStore store;
  store.spans = {window_span("A", "", at(1), at(1, 50)), window_span("B", "", at(3), at(3, 40)),
                 window_span("C", "", at(5), at(5, 30)), window_span("D", "", at(7), at(7, 20))};
  store.rules = {{"a", "c1"}, {"b", "gone"}};
  // a's rule wins over its remembered assignment and is reported with confidence 1.0 and source
  // "rule". b's rule names an unknown candidate, so b falls back to the remembered c2 at 0.7. c's
  // remembered candidate is unknown, and d has nothing, so both are pending, larger first.
  store.remembered = {{"a", {"c2", 0.9}}, {"b", {"c2", 0.7}}, {"c", {"gone", 0.9}}};
  const auto result = run(store, std::nullopt, false, {{"c1"}, {"c2"}});

  // Each read asks only for the keys still open: rules get every key, remembered assignments get
  // the keys without an accepted rule, and skips get the keys left unassigned.
  EXPECT_EQ(store.rule_keys_asked, (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(store.remembered_keys_asked, (std::vector<std::string>{"b", "c", "d"}));
  EXPECT_EQ(store.skip_keys_asked, (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(result.assignments, (KeyMap{{"a", {"c1", 1.0, "rule"}}, {"b", {"c2", 0.7, "ai"}}}));
  ASSERT_EQ(result.pending.size(), 2u);
  EXPECT_EQ(result.pending[0].key, "c");
  EXPECT_EQ(result.pending[0].minutes, 30);
  EXPECT_EQ(result.pending[1].key, "d");
}

// With no candidates, neither a's rule nor the remembered assignment is accepted, so both groups
// are pending, in minutes order a (50) and then web::a.com (40).
TEST(MatchingTest, NoCandidatesAcceptsNothingAndOffersEveryGroup) {
  FakeActivityStore store;
  store.spans = {window_span("A", "", at(1), at(1, 50)), web_span("a.com", "Home", at(2), at(2, 40))};
  store.rules = {{"a", "c1"}};
  store.remembered = {{"web::a.com", {"c1", 0.9}}};
  const auto pending = collect_pending_activity(kDay, {}, std::nullopt, false, store, kNow);
  EXPECT_EQ(store.remembered_keys_asked, (std::vector<std::string>{"a", "web::a.com"}));
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending[0].key, "a");
  EXPECT_TRUE(pending[0].page_titles.empty());
  EXPECT_EQ(pending[1].key, "web::a.com");
  EXPECT_EQ(pending[1].page_titles, std::vector<std::string>{"Home"});
}

struct SkipCase {
  const char* name;
  std::optional<StoredSkip> skip;
  std::int64_t group_minutes;
  bool expected;
};
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class ShouldAskAiTest : public ::testing::TestWithParam<SkipCase> {};

TEST_P(ShouldAskAiTest, Decides) {
  const SkipCase& c = GetParam();
  ActivityGroup group;
  group.key = "k";
  group.minutes = c.group_minutes;
  SkipMap skips;
  if (c.skip) skips.emplace("k", *c.skip);
  // A skip stored under another key must not affect the group "k".
  skips.emplace("other", StoredSkip{0, kNow});
  EXPECT_EQ(should_ask_ai(group, skips, kNow), c.expected);
}

// A skip holds for less than 6 hours (21,600,000 ms) and ends at exactly 6 hours. While it holds,
// the group is asked about again only once it has grown by 15 minutes over the skipped size: 10 +
// 15 = 25 asks, and 24 does not. A skip stamped in the future counts as fresh, and a group that
// has shrunk is not asked about.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShouldAskAiTest,
    ::testing::Values(SkipCase{"NoSkip", std::nullopt, 20, true},
                      SkipCase{"SkipSixHoursOld", StoredSkip{10, kNow - 21'600'000}, 10, true},
                      SkipCase{"SkipJustUnderSixHours", StoredSkip{10, kNow - 21'599'999}, 24, false},
                      SkipCase{"GrownBy15", StoredSkip{10, kNow - 21'599'999}, 25, true},
                      SkipCase{"SkipInTheFuture", StoredSkip{10, kNow + 1000}, 10, false},
                      SkipCase{"ShrunkSinceSkip", StoredSkip{40, kNow}, 30, false}),
    CaseName());

TEST(MatchingTest, SkippedGroupIsNotPendingUntilItGrows) {
  FakeActivityStore store;
  // a (24 minutes) has not grown 15 minutes past its skip of 10, and b (25) has, so only b is
  // pending.
  store.spans = {window_span("A", "", at(1), at(1, 24)), window_span("B", "", at(3), at(3, 25))};
  store.skips = {{"a", {10, kNow - 1000}}, {"b", {10, kNow - 1000}}};
  const auto result = run(store, std::nullopt, false, {{"c1"}});
  ASSERT_EQ(result.pending.size(), 1u);
  EXPECT_EQ(result.pending[0].key, "b");
}

// --- store call order ----------------------------------------------------------------------------

struct CallOrderCase {
  const char* name;
  std::vector<Span> spans;
  std::vector<std::string> resolved;
  bool split;
  std::vector<std::string> expected;
};
void PrintTo(const CallOrderCase& c, std::ostream* os) { *os << c.name; }

class GroupingCallOrderTest : public ::testing::TestWithParam<CallOrderCase> {};

TEST_P(GroupingCallOrderTest, CallsStoreInOrder) {
  const CallOrderCase& c = GetParam();
  FakeActivityStore store;
  store.spans = c.spans;
  store.resolved_keys = c.resolved;
  // The rule assigns the code group, so in the Groups row no key is left open, yet all three reads
  // still happen.
  store.rules = {{"code", "c1"}};
  (void)run(store, std::nullopt, c.split, {{"c1"}});
  EXPECT_EQ(store.calls, c.expected);
}

const std::vector<Span> kCodeDay = {window_span("Code", "", at(9), at(9, 30))};

// With split blocks the resolved keys are never read. With no spans, or with every group resolved,
// the run stops after its first reads, and no rule, assignment or skip is read.
INSTANTIATE_TEST_SUITE_P(
    Cases, GroupingCallOrderTest,
    ::testing::Values(
        CallOrderCase{"NoSpans", {}, {}, false, {"spans_for_day", "resolved_signal_keys"}},
        CallOrderCase{"NoSpansSplit", {}, {}, true, {"spans_for_day"}},
        CallOrderCase{"AllResolved", kCodeDay, {"code"}, false, {"spans_for_day", "resolved_signal_keys"}},
        // Every group assigned by a rule: the later reads still run, with empty key lists.
        CallOrderCase{"Groups",
                      kCodeDay,
                      {},
                      false,
                      {"spans_for_day", "resolved_signal_keys", "rules_for_keys", "llm_assignments_for_keys",
                       "llm_skips_for_keys"}},
        CallOrderCase{"GroupsSplit",
                      kCodeDay,
                      {"code"},
                      true,
                      {"spans_for_day", "rules_for_keys", "llm_assignments_for_keys", "llm_skips_for_keys"}}),
    CaseName());

}  // namespace
}  // namespace quorvex
