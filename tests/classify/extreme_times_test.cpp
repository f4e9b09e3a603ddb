// Spans from a hand-edited or corrupt database with timestamps near the ends of the signed 64-bit
// range: lengths, totals and gaps saturate instead of overflowing (run under UBSan to see the
// difference), and ordinary spans near the ends still measure as usual.
#include <gtest/gtest.h>

#include <limits>
#include <sstream>

#include "classify/drafts.h"
#include "classify/grouping.h"
#include "fake_activity_store.h"

namespace quorvex {
namespace {

using testing::FakeActivityStore;
using testing::keyed_span;
using testing::minutes_ms;
using testing::web_span;

constexpr const char* kDay = "2026-12-16";
constexpr Timestamp kMin = std::numeric_limits<Timestamp>::min();
constexpr Timestamp kMax = std::numeric_limits<Timestamp>::max();
constexpr std::int64_t kMaxMinutes = kMax / kMsPerMinute;  // a saturated total in whole minutes

struct ExpectedDraft {
  std::string candidate;
  std::int64_t minutes;
  Timestamp start;
  Timestamp end;
};

std::string describe(const std::vector<ExpectedDraft>& drafts) {
  std::ostringstream out;
  for (std::size_t i = 0; i < drafts.size(); ++i) {
    const ExpectedDraft& d = drafts[i];
    out << (i ? ", " : "") << d.candidate << ":" << d.minutes << "@" << d.start << ".." << d.end;
  }
  return out.str();
}

std::string describe(const std::vector<Draft>& drafts) {
  std::vector<ExpectedDraft> seen;
  for (const Draft& d : drafts) seen.push_back({d.candidate_id, d.duration_min, d.start_ts, d.end_ts});
  return describe(seen);
}

struct ExtremeCase {
  const char* name;
  std::vector<Span> spans;  // every key belongs to c1 by a rule, "mail" to c2
  std::string groups;       // "key=minutes" in result order
  std::vector<ExpectedDraft> per_candidate;
  std::vector<ExpectedDraft> blocks;
};
void PrintTo(const ExtremeCase& c, std::ostream* os) { *os << c.name; }

class ExtremeTimesTest : public ::testing::TestWithParam<ExtremeCase> {};

TEST_P(ExtremeTimesTest, GroupsAndDraftsStayInRange) {
  const ExtremeCase& c = GetParam();
  FakeActivityStore store;
  store.spans = c.spans;
  for (const Span& s : c.spans) store.rules[s.signal_key] = s.signal_key == "mail" ? "c2" : "c1";
  const std::vector<Candidate> candidates = {{"c1"}, {"c2"}};

  const GroupingResult grouping = group_activity(kDay, candidates, std::nullopt, false, store, 0);
  std::ostringstream groups;
  for (std::size_t i = 0; i < grouping.groups.size(); ++i) {
    groups << (i ? ", " : "") << grouping.groups[i].key << "=" << grouping.groups[i].minutes;
  }
  EXPECT_EQ(groups.str(), c.groups);

  EXPECT_EQ(describe(build_drafts(kDay, candidates, std::nullopt, {}, false, store, 0).drafts),
            describe(c.per_candidate));
  EXPECT_EQ(describe(build_drafts(kDay, candidates, std::nullopt, {}, true, store, 0).drafts),
            describe(c.blocks));
}

const std::string kM = std::to_string(kMaxMinutes);

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtremeTimesTest,
    ::testing::Values(
        ExtremeCase{"WholeRangeSpanSaturates",
                    {keyed_span("Code", "code", kMin, kMax)},
                    "code=" + kM,
                    {{"c1", kMaxMinutes, kMin, kMin + kMaxMinutes* kMsPerMinute}},
                    {{"c1", kMaxMinutes, kMin, kMax}}},
        // Each half is kMax long; the key's total and the block's total saturate, the 1 ms gap
        // between them is still credited.
        ExtremeCase{"TotalsOfTwoHalvesSaturate",
                    {keyed_span("Code", "code", kMin, -1), keyed_span("Code", "code", 0, kMax)},
                    "code=" + kM,
                    {{"c1", kMaxMinutes, kMin, kMin + kMaxMinutes* kMsPerMinute}},
                    {{"c1", kMaxMinutes, kMin, kMax}}},
        // mail's start minus code's end is -2^64 + 1000: wrapped, it would look like a 1 s gap and
        // stretch code's block to mail's start.
        ExtremeCase{"GapBeyondTheRangeIsNoCredit",
                    {keyed_span("Code", "code", kMin, kMax - 999),
                     keyed_span("Mail", "mail", kMin, kMin + minutes_ms(20))},
                    "code=" + kM + ", mail=20",
                    {{"c1", kMaxMinutes, kMin, kMin + kMaxMinutes* kMsPerMinute},
                     {"c2", 20, kMin, kMin + minutes_ms(20)}},
                    {{"c1", kMaxMinutes, kMin, kMax - 999}, {"c2", 20, kMin, kMin + minutes_ms(20)}}},
        // Three groups of one candidate, each within range: the candidate's minutes, its draft's
        // end (start + minutes * 60000) and the block's total pass the end of the range. Web spans,
        // so that no gap credit is involved.
        ExtremeCase{
            "DraftOfSeveralKeysSaturates",
            {web_span("a.com", "", kMin, -1), web_span("b.com", "", 0, kMax), web_span("c.com", "", 0, kMax)},
            "web::a.com=" + kM + ", web::b.com=" + kM + ", web::c.com=" + kM,
            {{"c1", 3 * kMaxMinutes, kMin, kMax}},
            {{"c1", kMaxMinutes, kMin, kMax}}},
        // The overlap of two whole-range web spans is twice the range; the browser span nets below 0.
        ExtremeCase{"WideWebOverlap",
                    {keyed_span("Firefox", "firefox", kMin, kMax), web_span("a.com", "Docs", kMin, kMax),
                     web_span("a.com", "Docs", kMin, kMax)},
                    "web::a.com=" + kM,
                    {{"c1", kMaxMinutes, kMin, kMin + kMaxMinutes* kMsPerMinute}},
                    {{"c1", kMaxMinutes, kMin, kMax}}},
        ExtremeCase{"OrdinarySpansAtTheTop",
                    {keyed_span("Code", "code", kMax - minutes_ms(40), kMax - minutes_ms(10)),
                     keyed_span("Code", "code", kMax - minutes_ms(5), kMax)},
                    "code=40",
                    {{"c1", 40, kMax - minutes_ms(40), kMax}},
                    {{"c1", 40, kMax - minutes_ms(40), kMax}}},
        ExtremeCase{"OrdinarySpansAtTheBottom",
                    {keyed_span("Code", "code", kMin, kMin + minutes_ms(20)),
                     keyed_span("Code", "code", kMin + minutes_ms(25), kMin + minutes_ms(45))},
                    "code=45",
                    {{"c1", 45, kMin, kMin + minutes_ms(45)}},
                    {{"c1", 45, kMin, kMin + minutes_ms(45)}}}),
    [](const ::testing::TestParamInfo<ExtremeCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace quorvex
