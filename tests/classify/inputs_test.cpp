/*
 * Table-driven tests for decode_candidates and decode_assignments. Each row's JSON text is parsed
 * with nlohmann::json and decoded, and the result is flattened to text, or to "error: " plus the
 * message, for comparison with the row's expected string. The rows fix several rules: elements may
 * be objects or positional arrays, extra object members are ignored, and one bad element fails the
 * whole list. They also fix the exact wording of every error. CaseName turns each row's name into
 * the generated test's name.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "classify/classify.h"

namespace quorvex {
namespace {

struct DecodeCase {
  const char* name;
  const char* json;
  std::string expected;  // the decoded list as text, or "error: <message>"
};
// gtest uses PrintTo to show a failing row as its name and JSON text instead of raw struct bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name << " " << c.json; }

// The returned name becomes the test suffix, so every row in one suite needs a distinct name made
// of letters and digits only.
struct CaseName {
  template <typename P>
  std::string operator()(const ::testing::TestParamInfo<P>& row) const {
    return row.param.name;
  }
};

// Each element becomes "[id]" in decode order. An empty list gives "" and an empty id gives "[]",
// so the tables can tell those two cases apart.
std::string show(const Result<std::vector<Candidate>>& r) {
  if (!r.ok()) return "error: " + r.error().message;
  std::string out;
  for (const Candidate& c : *r) out += "[" + c.id + "]";
  return out;
}

// The ostringstream prints confidence with default stream formatting of six significant digits.
// For example 1 prints as "1" and 18446744073709551615 prints as "1.84467e+19".
std::string show(const Result<std::vector<Assignment>>& r) {
  if (!r.ok()) return "error: " + r.error().message;
  std::ostringstream out;
  for (const Assignment& a : *r) out << "[" << a.key << "|" << a.candidate_id << "|" << a.confidence << "]";
  return out.str();
}

class CandidateDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CandidateDecodeTest, Decodes) {
  const DecodeCase& c = GetParam();
  // parse throws on malformed text, and every row's JSON is valid, so every error seen here comes
  // from the decoder.
  const auto r = decode_candidates(nlohmann::json::parse(c.json));
  EXPECT_EQ(show(r), c.expected);
  // Only candidate rejections have their code checked. The assignment test compares messages
  // alone.
  if (!r.ok()) {
    EXPECT_EQ(r.error().code, ErrorCode::kInvalidArgument);
  }
}

// "EmptyId" shows that an empty id is accepted. "PositionalWrongTypeBeforeLength" shows that a
// wrong element type is reported before a surplus length.
INSTANTIATE_TEST_SUITE_P(
    Cases, CandidateDecodeTest,
    ::testing::Values(
        DecodeCase{"Empty", "[]", ""},
        DecodeCase{"ObjectWithExtraMember", R"([{"id":"c1","name":"Task"}])", "[c1]"},
        DecodeCase{"EmptyId", R"([{"id":""}])", "[]"},
        DecodeCase{"Positional", R"([["c1"],{"id":"c2"}])", "[c1][c2]"},
        DecodeCase{"PositionalTooLong", R"([["c1","c2"]])",
                   "error: invalid length 2, expected fewer elements in array"},
        DecodeCase{"PositionalEmpty", R"([[]])",
                   "error: invalid length 0, expected struct Candidate with 1 element"},
        DecodeCase{"PositionalWrongTypeBeforeLength", R"([[7,"x"]])",
                   "error: invalid type: integer 7, expected a string"},
        DecodeCase{"BareString", R"(["c1"])",
                   "error: invalid type: string \"c1\", expected struct Candidate"},
        DecodeCase{"Null", R"([null])", "error: invalid type: null, expected struct Candidate"},
        DecodeCase{"MissingId", R"([{"name":"c1"}])", "error: missing field `id`"},
        DecodeCase{"IdNotString", R"([{"id":12}])", "error: invalid type: integer 12, expected a string"},
        DecodeCase{"IdNull", R"([{"id":null}])", "error: invalid type: null, expected a string"},
        DecodeCase{"OneBadElementRejectsAll", R"([{"id":"c1"},{"id":false}])",
                   "error: invalid type: boolean false, expected a string"},
        DecodeCase{"NotAnArray", R"({"id":"c1"})", "error: invalid type: object, expected an array"}),
    CaseName());

class AssignmentDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(AssignmentDecodeTest, Decodes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(show(decode_assignments(nlohmann::json::parse(c.json))), c.expected);
}

// Integer confidences, including a negative one and the largest unsigned 64-bit value, are
// accepted as doubles. A missing field is reported by declaration order (key, candidateId,
// confidence), whatever the object holds. Positional arrays must have exactly three elements.
INSTANTIATE_TEST_SUITE_P(
    Cases, AssignmentDecodeTest,
    ::testing::Values(
        DecodeCase{"Object", R"([{"key":"code","candidateId":"c1","confidence":0.75,"why":1}])",
                   "[code|c1|0.75]"},
        DecodeCase{"IntegerConfidence", R"([{"key":"k","candidateId":"c1","confidence":1}])", "[k|c1|1]"},
        DecodeCase{"NegativeAndHugeIntegers", R"([["a","c",-3],["b","c",18446744073709551615]])",
                   "[a|c|-3][b|c|1.84467e+19]"},
        DecodeCase{"Positional", R"([["k","unassigned",0.2]])", "[k|unassigned|0.2]"},
        DecodeCase{"ConfidenceString", R"([{"key":"k","candidateId":"c1","confidence":"1"}])",
                   "error: invalid type: string \"1\", expected a 64-bit float"},
        DecodeCase{"ConfidenceBool", R"([["k","c1",true]])",
                   "error: invalid type: boolean true, expected a 64-bit float"},
        DecodeCase{"ConfidenceNull", R"([["k","c1",null]])",
                   "error: invalid type: null, expected a 64-bit float"},
        DecodeCase{"MissingCandidateAndConfidence", R"([{"key":"k"}])", "error: missing field `candidateId`"},
        DecodeCase{"MissingKeyFirst", R"([{"confidence":0.5}])", "error: missing field `key`"},
        DecodeCase{"MissingConfidence", R"([{"candidateId":"c1","key":"k"}])",
                   "error: missing field `confidence`"},
        DecodeCase{"KeyNotString", R"([{"key":1.5,"candidateId":"c1","confidence":1}])",
                   "error: invalid type: floating point 1.5, expected a string"},
        DecodeCase{"PositionalShort", R"([["k","c1"]])",
                   "error: invalid length 2, expected struct Assignment with 3 elements"},
        DecodeCase{"PositionalEmpty", R"([[]])",
                   "error: invalid length 0, expected struct Assignment with 3 elements"},
        DecodeCase{"PositionalWrongTypeBeforeMissing", R"([["k",5]])",
                   "error: invalid type: integer 5, expected a string"},
        DecodeCase{"PositionalTooLong", R"([["k","c1",0.5,"x"]])",
                   "error: invalid length 4, expected fewer elements in array"},
        DecodeCase{"BareNumber", R"([0.5])",
                   "error: invalid type: floating point 0.5, expected struct Assignment"},
        DecodeCase{"OneBadElementRejectsAll", R"([["k","c1",0.5],"oops"])",
                   "error: invalid type: string \"oops\", expected struct Assignment"},
        DecodeCase{"NotAnArray", R"("k")", "error: invalid type: string \"k\", expected an array"}),
    CaseName());

}  // namespace
}  // namespace quorvex
