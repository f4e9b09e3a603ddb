// JSON forms of drafts and the strict reads of the two list columns.
#include "store/draft_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "printers.h"

namespace quorvex {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// The dump is compared as one exact string, so it pins the member names, their order and compact
// output together. The empty signal_keys list is written as [] rather than null, each evidence
// item becomes an object with app, title and minutes, and the negative start_ts is kept as it is.
TEST(DraftJsonTest, DraftHasAllMembersInOrder) {
  const Draft d{.id = "2024-05-01:c",
                .day = "2024-05-01",
                .candidate_id = "c",
                .start_ts = -5,
                .end_ts = 0,
                .duration_min = 30,
                .confidence = 0.75,
                .source = "ai",
                .status = "pending",
                .signal_keys = {},
                .evidence = {{"code", "x", 3}}};
  EXPECT_EQ(draft_to_json(d).dump(),
            R"({"id":"2024-05-01:c","day":"2024-05-01","candidateId":"c","startTs":-5,"endTs":0,)"
            R"("durationMin":30,"confidence":0.75,"source":"ai","status":"pending","signalKeys":[],)"
            R"("evidence":[{"app":"code","title":"x","minutes":3}]})");
}

// The positional initializer follows the member order shown above, so c lands in confidence. Both
// NaN and infinity must come out as JSON null, and the streamed c names the failing value.
TEST(DraftJsonTest, NonFiniteConfidenceIsNull) {
  for (double c : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_TRUE(draft_to_json(Draft{"", "", "", 0, 0, 0, c, "", "", {}, {}})["confidence"].is_null()) << c;
  }
}

// Both column writers give compact text with no spaces, and an empty list gives "[]".
TEST(DraftJsonTest, ColumnsAreCompactAndRoundTripAwkwardText) {
  EXPECT_EQ(signal_keys_to_column({}), "[]");
  EXPECT_EQ(evidence_to_column({}), "[]");
  EXPECT_EQ(signal_keys_to_column({"a", "b"}), R"(["a","b"])");
  EXPECT_EQ(evidence_to_column({{"a", "t", -3}}), R"([{"app":"a","title":"t","minutes":-3}])");

  // The keys cover a quote, a backslash, control bytes, non-ASCII text and an empty string, all of
  // which must be escaped and read back unchanged.
  const std::vector<std::string> keys = {"quote\"", "back\\slash", "ctl\x01\n\t", "Grüße 日本", ""};
  const std::string keys_text = signal_keys_to_column(keys);
  EXPECT_NE(keys_text.find("Grüße 日本"), std::string::npos) << "non-ASCII is written as UTF-8";
  EXPECT_EQ(signal_keys_from_column(keys_text), keys);

  // The int64 minimum and maximum show that minutes survive the round trip at both ends of the
  // range.
  const std::vector<EvidenceItem> evidence = {{"é\"", "\\\x1f", std::numeric_limits<std::int64_t>::min()},
                                              {"", "", std::numeric_limits<std::int64_t>::max()}};
  EXPECT_EQ(evidence_from_column(evidence_to_column(evidence)), evidence);
}

// One string that is not valid UTF-8 anywhere in the list makes the whole column the empty string,
// not "[]". Reading that empty string back gives an empty list.
TEST(DraftJsonTest, TextThatIsNotUtf8CannotBeWrittenAndGivesEmptyColumn) {
  EXPECT_EQ(signal_keys_to_column({"ok", "\xff"}), "");
  EXPECT_EQ(evidence_to_column({{"\xc3", "", 1}}), "");
  EXPECT_TRUE(signal_keys_from_column("").empty());
}

// text is a string_view, so a case can hold an embedded NUL and the bytes after it.
struct KeysCase {
  std::string_view text;
  std::vector<std::string> want;
};

// Printing the text as a std::string built from the view keeps every byte up to the view's length,
// including a NUL, so a failing case shows its exact input.
void PrintTo(const KeysCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.text)); }

class SignalKeysColumnTest : public ::testing::TestWithParam<KeysCase> {};

// The want list is empty for every rejected input, so a bad column reads the same as an empty one.
TEST_P(SignalKeysColumnTest, Reads) { EXPECT_EQ(signal_keys_from_column(GetParam().text), GetParam().want); }

INSTANTIATE_TEST_SUITE_P(Cases, SignalKeysColumnTest,
                         ::testing::Values(KeysCase{"[]", {}}, KeysCase{R"(["a","b"])", {"a", "b"}},
                                           KeysCase{" \t\r\n[ \"a\" ,\n\"b\" ] \n", {"a", "b"}},
                                           KeysCase{"", {}}, KeysCase{"null", {}},
                                           KeysCase{R"({"a":"b"})", {}}, KeysCase{R"(["a",1])", {}},
                                           KeysCase{R"(["a"] x)", {}}, KeysCase{R"(["a"][])", {}},
                                           KeysCase{R"(["a",])", {}}, KeysCase{"\"a\"", {}},
                                           KeysCase{"\xEF\xBB\xBF[\"a\"]", {}}, KeysCase{"[\"a\"] // c", {}},
                                           KeysCase{"[\"\xff\"]", {}}, KeysCase{"\f[\"a\"]", {}},
                                           // A NUL byte is not whitespace, wherever it stands.
                                           KeysCase{"[\"a\"]\0"sv, {}}, KeysCase{"[\"a\"]\0[1]"sv, {}},
                                           KeysCase{"[\"a\\u0000\"]", {"a"s + '\0'}}),
                         [](const auto& p) { return "Case" + std::to_string(p.index); });

struct EvidenceCase {
  std::string_view text;
  std::vector<EvidenceItem> want;
};

void PrintTo(const EvidenceCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(c.text));
}

class EvidenceColumnTest : public ::testing::TestWithParam<EvidenceCase> {};

// Each case reads the text and compares it with the whole expected list, so one bad element must
// empty the result.
TEST_P(EvidenceColumnTest, Reads) { EXPECT_EQ(evidence_from_column(GetParam().text), GetParam().want); }

const std::vector<EvidenceItem> kOne = {{"a", "t", 5}};

// An element may be an object whose members come in any order, with unknown members ignored even
// when they hold duplicate names of their own, or a three-item array of app, title and minutes.
// Both forms may be mixed in one list. minutes must be a plain integer token within int64, so
// 12.0, 1e2, "5" and 2^63 all fail. A duplicate of one of the element's own members, a missing or
// null member, or an array of the wrong length or order also fails, and so do a top-level object,
// trailing text, text after a NUL, an empty column and null.
INSTANTIATE_TEST_SUITE_P(
    Cases, EvidenceColumnTest,
    ::testing::Values(
        EvidenceCase{"[]", {}}, EvidenceCase{R"([{"app":"a","title":"t","minutes":5}])", kOne},
        EvidenceCase{R"([{"minutes":5,"extra":{"app":1,"app":2},"title":"t","app":"a","more":[1]}])", kOne},
        EvidenceCase{R"([ ["a", "t", 5] ])", kOne},
        EvidenceCase{"[\n\t{ \"app\" : \"a\" ,\r\n \"title\":\"t\", \"minutes\" : -3 } ]", {{"a", "t", -3}}},
        EvidenceCase{R"([{"app":"a","title":"t","minutes":5},["b","u",0]])", {{"a", "t", 5}, {"b", "u", 0}}},
        // Each element has its own set of members.
        EvidenceCase{R"([{"app":"a","title":"t","minutes":5},{"title":"u","minutes":0,"app":"b"}])",
                     {{"a", "t", 5}, {"b", "u", 0}}},
        EvidenceCase{R"([{"app":"a","title":"t","minutes":9223372036854775807}])",
                     {{"a", "t", std::numeric_limits<std::int64_t>::max()}}},
        EvidenceCase{R"([{"app":"a","title":"t","minutes":-9223372036854775808}])",
                     {{"a", "t", std::numeric_limits<std::int64_t>::min()}}},
        // Each bad element empties the whole list.
        EvidenceCase{R"([{"app":"a","title":"t","minutes":5},{"app":"b","title":"u"}])", {}},
        EvidenceCase{R"([{"app":"a","title":"t","minutes":5,"app":"a"}])", {}},
        EvidenceCase{R"([{"app":"a","title":"t","minutes":5,"minutes":5}])", {}},
        EvidenceCase{R"([{"app":"a","title":"t","minutes":12.0}])", {}},
        EvidenceCase{R"([{"app":"a","title":"t","minutes":1e2}])", {}},
        EvidenceCase{R"([{"app":"a","title":"t","minutes":"5"}])", {}},
        EvidenceCase{R"([{"app":"a","title":"t","minutes":9223372036854775808}])", {}},
        EvidenceCase{R"([{"app":"a","title":null,"minutes":5}])", {}},
        EvidenceCase{R"([{"app":1,"title":"t","minutes":5}])", {}}, EvidenceCase{R"([["a","t"]])", {}},
        EvidenceCase{R"([["a","t",5,6]])", {}}, EvidenceCase{R"([["a",5,"t"]])", {}},
        EvidenceCase{R"([["a","t",5.5]])", {}}, EvidenceCase{R"(["a"])", {}},
        EvidenceCase{R"({"app":"a","title":"t","minutes":5})", {}},
        EvidenceCase{R"([{"app":"a","title":"t","minutes":5}] x)", {}},
        EvidenceCase{"[[\"a\",\"t\",5]]\0,[1]"sv, {}}, EvidenceCase{"", {}}, EvidenceCase{"null", {}}),
    [](const auto& p) { return "Case" + std::to_string(p.index); });

}  // namespace
}  // namespace quorvex
