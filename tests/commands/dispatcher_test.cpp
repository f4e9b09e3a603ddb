/*
 * Exercises the command dispatcher through the CommandsTest fixture. Each call passes a command
 * name and its JSON argument text, then checks whether the call was answered, whether it succeeded
 * and the exact reply. A rejection is a JSON string naming the command and, in backticks, the
 * argument or state object at fault; ArgumentRulesTest tables those decoding rules. The remaining
 * tests cover each command's effect on the store, watcher, bridge and deep-link state. They
 * include draft feedback and rule learning, app URL settings, desktop_status thresholds and the
 * day_envelope presence computation.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "commands_fixture.h"
#include "common/day_key.h"
#include "common/log.h"
#include "store/draft_json.h"

namespace quorvex {
namespace {

using nlohmann::ordered_json;
using testing::CommandsTest;
using testing::kNoon;

// Member names come back in stored order; replies are parsed as ordered_json, so this is the order
// in the reply text.
std::vector<std::string> keys_of(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Names must match exactly: a different case, a trailing space, an empty name or a hyphen instead
// of an underscore is unknown. The message quotes the name in backticks.
TEST_F(CommandsTest, UnknownCommandIsRejectedByName) {
  for (const char* name : {"nope", "App_url", "app_url ", "", "shell-version"}) {
    auto reply = call(name);
    ASSERT_TRUE(reply.answered) << name;
    EXPECT_FALSE(reply.ok) << name;
    ASSERT_TRUE(reply.json().is_string()) << reply.text;
    EXPECT_NE(reply.json().get<std::string>().find("`" + std::string(name) + "`"), std::string::npos)
        << reply.text;
  }
  EXPECT_TRUE(is_known_command("take_pending_deep_link"));
  EXPECT_FALSE(is_known_command("Take_pending_deep_link"));
}

// Each row is one call; a rejected call must name its command and the argument at fault.
struct ArgCase {
  const char* command;
  std::string_view args;
  const char* rejected_arg;   // nullptr: the call is accepted
  const char* why = nullptr;  // when set, what the rejection must also say
};

// Bytes below 0x20 print as hex escapes, so rows holding NUL or raw control bytes stay readable in
// failure output; other bytes print as they are.
std::ostream& operator<<(std::ostream& os, const ArgCase& c) {
  os << c.command << " ";
  for (char ch : c.args) {
    if (static_cast<unsigned char>(ch) < 0x20)
      os << "\\x" << std::hex << int(ch) << std::dec;
    else
      os << ch;
  }
  return os;
}

class ArgumentRulesTest : public CommandsTest, public ::testing::WithParamInterface<ArgCase> {};

// An accepted row checks only ok. A rejected row's message must contain the command name, the
// backticked argument, and the why text when one is set.
TEST_P(ArgumentRulesTest, DecodesOrRejectsNamingTheArgument) {
  const ArgCase& c = GetParam();
  auto reply = call(c.command, c.args);
  ASSERT_TRUE(reply.answered);
  if (c.rejected_arg == nullptr) {
    EXPECT_TRUE(reply.ok) << reply.text;
    return;
  }
  EXPECT_FALSE(reply.ok) << reply.text;
  ASSERT_TRUE(reply.json().is_string()) << reply.text;
  const std::string message = reply.json().get<std::string>();
  EXPECT_NE(message.find(c.command), std::string::npos) << message;
  EXPECT_NE(message.find("`" + std::string(c.rejected_arg) + "`"), std::string::npos) << message;
  if (c.why != nullptr) {
    EXPECT_NE(message.find(c.why), std::string::npos) << message;
  }
}

using namespace std::string_view_literals;
constexpr const char* kGen = "generate_drafts";
constexpr const char* kNotJson = "not valid JSON";
// String-literal concatenation splices extra members in before the closing brace. Followed by
// "\0garbage"sv, the pieces form one string_view literal whose length counts past the NUL.
#define GEN_ARGS(extra) R"({"day":"2026-01-02","candidates":[],"assignments":[])" extra "}"

// One row shows the parameter order in practice: with assignments missing and minGroupMinutes set
// to 1.5, minGroupMinutes is named, so it is checked before assignments. Integers accept the whole
// int64 range but refuse 15.0, exponents, strings, booleans and values one past either end.
// Commands without JSON arguments, such as shell_version and desktop_status, accept any payload.
INSTANTIATE_TEST_SUITE_P(
    Rules, ArgumentRulesTest,
    ::testing::Values(
        // Int: signed 64-bit, no fraction or exponent, optional.
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":15)"), nullptr},
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":null)"), nullptr}, ArgCase{kGen, GEN_ARGS(""), nullptr},
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":-9223372036854775808)"), nullptr},
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":9223372036854775807)"), nullptr},
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":15.5)"), "minGroupMinutes"},
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":15.0)"), "minGroupMinutes"},
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":"15")"), "minGroupMinutes"},
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":1e3)"), "minGroupMinutes"},
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":9223372036854775808)"), "minGroupMinutes"},
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":-9223372036854775809)"), "minGroupMinutes"},
        ArgCase{kGen, GEN_ARGS(R"(,"minGroupMinutes":true)"), "minGroupMinutes"},
        // Optional bool: absent or null is false.
        ArgCase{kGen, GEN_ARGS(R"(,"splitBlocks":null)"), nullptr},
        ArgCase{kGen, GEN_ARGS(R"(,"splitBlocks":true)"), nullptr},
        ArgCase{kGen, GEN_ARGS(R"(,"splitBlocks":"false")"), "splitBlocks"},
        ArgCase{kGen, GEN_ARGS(R"(,"splitBlocks":0)"), "splitBlocks"},
        // Text.
        ArgCase{kGen, R"({"candidates":[],"assignments":[]})", "day"},
        ArgCase{kGen, R"({"day":null,"candidates":[],"assignments":[]})", "day"},
        ArgCase{kGen, R"({"day":20260102,"candidates":[],"assignments":[]})", "day"},
        // Candidate and assignment arrays; the first bad argument in parameter order is named.
        ArgCase{kGen, R"({"day":"d","candidates":[{"id":"a"},["b"]],"assignments":[]})", nullptr},
        ArgCase{kGen, R"({"day":"d","candidates":[{"id":1}],"assignments":[]})", "candidates"},
        ArgCase{kGen, R"({"day":"d","candidates":{"id":"a"},"assignments":[]})", "candidates"},
        ArgCase{kGen, R"({"day":"d","assignments":[]})", "candidates"},
        ArgCase{kGen, R"({"day":"d","candidates":[],"minGroupMinutes":1.5})", "minGroupMinutes"},
        ArgCase{kGen, R"({"day":"d","candidates":[]})", "assignments"},
        ArgCase{kGen, R"({"day":"d","candidates":[],"assignments":[{"key":"k","candidateId":"c"}]})",
                "assignments"},
        ArgCase{kGen, R"({"day":"d","candidates":[],"assignments":[["k","c",0.5]],"extra":1})", nullptr},
        ArgCase{"pending_activity", R"({"day":"d","candidates":[],"minGroupMinutes":"15"})",
                "minGroupMinutes"},
        ArgCase{"pending_activity", R"({"day":"d","candidates":[],"splitBlocks":null})", nullptr},
        // Bool.
        ArgCase{"set_paused", R"({"paused":false})", nullptr},
        ArgCase{"set_paused", R"({"paused":"true"})", "paused"},
        ArgCase{"set_paused", R"({"paused":1})", "paused"},
        ArgCase{"set_paused", R"({"paused":null})", "paused"}, ArgCase{"set_tracking", R"({})", "enabled"},
        // Array of text.
        ArgCase{"mark_drafts_pushed", R"({"ids":[]})", nullptr},
        ArgCase{"mark_drafts_pushed", R"({"ids":["a",1]})", "ids"},
        ArgCase{"purge_removed_drafts", R"({"ids":"a"})", "ids"},
        ArgCase{"purge_removed_drafts", R"({"ids":null})", "ids"},
        // Optional text.
        ArgCase{"draft_feedback", R"({"id":"x","status":"accepted","candidateId":null})", nullptr},
        ArgCase{"draft_feedback", R"({"id":"x","status":"accepted","candidateId":7})", "candidateId"},
        ArgCase{"draft_feedback", R"({"status":"accepted"})", "id"},
        ArgCase{"draft_feedback", R"({"id":"x"})", "status"},
        // A payload that is not a JSON object fails at the first JSON argument only.
        ArgCase{"get_drafts", "\x01\x02raw", "day"}, ArgCase{"get_drafts", R"(["2026-01-02"])", "day"},
        ArgCase{"set_app_url", "", "url"}, ArgCase{"shell_version", "\x01\x02raw", nullptr},
        ArgCase{"desktop_status", "[1,2]", nullptr},
        // Bytes after the JSON value: a NUL tail is refused like any other.
        ArgCase{"mark_drafts_pushed", R"({"ids":[]} garbage)", "ids", kNotJson},
        ArgCase{"mark_drafts_pushed", "{\"ids\":[]}\0garbage"sv, "ids", kNotJson},
        ArgCase{"purge_removed_drafts", "{\"ids\":[]}\0"sv, "ids", kNotJson},
        ArgCase{"set_app_url", "{\"url\":\"https://x.example\"}\0}}}"sv, "url", kNotJson},
        ArgCase{kGen, GEN_ARGS("") "\0garbage"sv, "day", kNotJson},
        ArgCase{"shell_version", "{}\0garbage"sv, nullptr},
        // A number beyond the range of a double: the member holding it is named, not the first argument.
        ArgCase{kGen, R"({"day":"d","candidates":[],"assignments":[["k","c",1e400]]})", "assignments",
                "number out of range"},
        ArgCase{kGen, R"({"day":"d","candidates":[],"assignments":[],"minGroupMinutes":-1e400})",
                "minGroupMinutes", "number out of range"}));

// Each row removes one state object from a copy of state_ and expects the command to fail, naming
// that object in backticks.
TEST_F(CommandsTest, MissingStateObjectIsRejectedByName) {
  struct Row {
    const char* command;
    const char* args;
    const char* missing;
  };
  const Row rows[] = {
      {"app_url", "{}", "store"},
      {"bridge_info", "{}", "bridgeState"},
      {"desktop_status", "{}", "watcherState"},
      {"day_envelope", R"({"day":"2026-01-02"})", "store"},
      {"take_pending_deep_link", "{}", "pending"},
      {"set_paused", R"({"paused":true})", "app"},
      {"set_tracking", R"({"enabled":true})", "app"},
      {"set_tracking", R"({"enabled":true})", "store"},
      {"generate_drafts", R"({"day":"d","candidates":[],"assignments":[]})", "store"},
      {"pending_activity", R"({"day":"d","candidates":[]})", "store"},
  };
  for (const auto& row : rows) {
    // Copying CommandState copies its shared_ptrs, so the reset below clears only the copy; the
    // fixture's state stays complete for later rows.
    CommandState partial = state_;
    const std::string missing = row.missing;
    if (missing == "store") partial.store.reset();
    if (missing == "watcherState") partial.watcher.reset();
    if (missing == "bridgeState") partial.bridge.reset();
    if (missing == "pending") partial.pending.reset();
    if (missing == "app") partial.app.reset();
    // The free call_command is used because the fixture's call always passes state_.
    auto reply = testing::call_command(row.command, row.args, partial);
    ASSERT_TRUE(reply.answered) << row.command;
    EXPECT_FALSE(reply.ok) << row.command << " without " << missing;
    const std::string message = reply.json().get<std::string>();
    EXPECT_NE(message.find(row.command), std::string::npos) << message;
    EXPECT_NE(message.find("`" + missing + "`"), std::string::npos) << message;
  }
  // Nothing was changed by the rejected switches.
  EXPECT_FALSE(watcher().paused.load());
  EXPECT_FALSE(watcher().tracking_enabled.load());
  EXPECT_EQ(store().get_setting("trackingEnabled"), std::nullopt);
  EXPECT_TRUE(app_->calls().empty());
}

TEST_F(CommandsTest, SimpleAnswers) {
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  };
  // A fresh bridge with a known port makes the bridge_info reply predictable.
  state_.bridge = std::make_shared<BridgeState>();
  state_.bridge->port = 50123;
  const Case cases[] = {
      {"shell_version", "{}", R"("0.1.0")"},
      {"open_screen_settings", "{}", "null"},
      {"bridge_info", "{}", R"({"port":50123})"},
      {"mark_tracking_prompted", "{}", "null"},
      {"take_pending_deep_link", "{}", "null"},
      {"get_drafts", R"({"day":"2026-01-02"})", "[]"},
      {"mark_drafts_pushed", R"({"ids":[]})", "null"},
      {"purge_removed_drafts", R"({"ids":[]})", "null"},
      {"set_bridge_key", R"({"key":"s3cret"})", "null"},
      {"open_external", R"({"url":"mailto:someone@example.com"})", "null"},
      {"draft_feedback", R"({"id":"no-such-draft","status":"accepted"})", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(ok_text(c.command, c.args), c.reply) << c.command;
  // Among the calls above, mark_tracking_prompted stores "1" under trackingPrompted.
  EXPECT_EQ(store().get_setting("trackingPrompted"), "1");
}

// The stored setting does not contain the key text, yet bridge_key_matches still accepts the right
// key and refuses another.
TEST_F(CommandsTest, BridgeKeyIsStoredOnlyAsDigest) {
  ok_text("set_bridge_key", R"({"key":"s3cret-key"})");
  const auto stored = store().get_setting("bridgeKey");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->find("s3cret-key"), std::string::npos);
  EXPECT_TRUE(store().bridge_key_matches("s3cret-key"));
  EXPECT_FALSE(store().bridge_key_matches("other"));
}

TEST_F(CommandsTest, SetAppUrlStoresOnlyAllowedPrefixes) {
  struct Case {
    const char* url;
    bool stored;
  };
  const Case cases[] = {
      {"https://", true},
      {"https://app.quorvex.example/path", true},
      {"http://localhost:3030", true},
      {"http://localhost", true},
      {"http://127.0.0.1:3030", false},
      {"HTTPS://app.quorvex.example", false},
      {"Http://localhost:3030", false},
      {"ftp://files.example", false},
      {"http://app.quorvex.example", false},
      {" https://app.quorvex.example", false},
      {"", false},
  };
  // ScopedEnv with nullptr unsets the variable for this scope, so app_url reports the stored
  // setting.
  testing::ScopedEnv no_env("QUORVEX_APP_URL", nullptr);
  for (const auto& c : cases) {
    store().set_setting("appUrl", "https://earlier.example");
    EXPECT_EQ(ok_text("set_app_url", ordered_json{{"url", c.url}}.dump()), "null") << c.url;
    // An ordered_json made from text is a JSON string, so dump() gives the quoted form that the
    // reply is compared with.
    const ordered_json expected = c.stored ? c.url : "https://earlier.example";
    EXPECT_EQ(ok_text("app_url"), expected.dump()) << c.url;
  }
}

// A set environment value wins even when it is empty or not a URL. A value that is not valid UTF-8
// is passed over for the stored setting. With neither one, the answer is null.
TEST_F(CommandsTest, AppUrlPrefersTheEnvironment) {
  struct Case {
    const char* env;  // nullptr: unset
    const char* stored;
    const char* reply;
  };
  const Case cases[] = {
      {nullptr, nullptr, "null"},
      {nullptr, "https://stored.example", R"("https://stored.example")"},
      {"http://anything-at-all", "https://stored.example", R"("http://anything-at-all")"},
      {"not even a url", nullptr, R"("not even a url")"},
      {"", "https://stored.example", R"("")"},
      {"\xff\xfe", "https://stored.example", R"("https://stored.example")"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto fresh = open_store(dir.str());
    ASSERT_OK(fresh);
    // Each case swaps in a new store, so no appUrl setting is left over from an earlier case.
    state_.store = *fresh;
    if (c.stored != nullptr) store().set_setting("appUrl", c.stored);
    testing::ScopedEnv env("QUORVEX_APP_URL", c.env);
    EXPECT_EQ(ok_text("app_url"), c.reply) << (c.env ? c.env : "(unset)");
  }
}

// Builds a pending rule draft that starts at kNoon and lasts the given minutes, with one evidence
// entry. For example, 45 minutes gives end_ts = kNoon + 2700000.
Draft make_draft(std::string id, std::string day, std::string candidate, std::vector<std::string> keys,
                 std::int64_t minutes = 30) {
  Draft d;
  d.id = std::move(id);
  d.day = std::move(day);
  d.candidate_id = std::move(candidate);
  d.start_ts = kNoon;
  d.end_ts = kNoon + minutes * 60000;
  d.duration_min = minutes;
  d.confidence = 1.0;
  d.source = "rule";
  d.status = kStatusPending;
  d.signal_keys = std::move(keys);
  d.evidence = {{"code", "main.cpp", minutes}};
  return d;
}

// The reply lists d-long before d-short although they were stored the other way round, and it
// leaves out the other day's draft.
TEST_F(CommandsTest, GetDraftsAnswersDraftRecordsInMemberOrder) {
  const Draft longer = make_draft("d-long", "2026-01-02", "c1", {"code::main.cpp"}, 45);
  const Draft shorter = make_draft("d-short", "2026-01-02", "c2", {"web::docs.example"}, 20);
  store().replace_pending_drafts("2026-01-02", {shorter, longer});
  store().replace_pending_drafts("2026-01-03", {make_draft("other-day", "2026-01-03", "c1", {"k"})});

  const auto reply = ordered_json::parse(ok_text("get_drafts", R"({"day":"2026-01-02"})"));
  ASSERT_EQ(reply.size(), 2u);
  EXPECT_EQ(reply[0].dump(), draft_to_json(longer).dump());
  EXPECT_EQ(reply[1].dump(), draft_to_json(shorter).dump());
  EXPECT_EQ(keys_of(reply[0]),
            (std::vector<std::string>{"id", "day", "candidateId", "startTs", "endTs", "durationMin",
                                      "confidence", "source", "status", "signalKeys", "evidence"}));
  EXPECT_EQ(keys_of(reply[0]["evidence"][0]), (std::vector<std::string>{"app", "title", "minutes"}));
}

// Unknown ids are ignored when marking. Reconciling against an empty list moves pushed draft "a"
// to removed and returns its id. Purging ["a","b"] then deletes only "a", and "b" stays pending.
TEST_F(CommandsTest, MarkPushedAndPurgeRemoved) {
  const std::string day = "2026-01-02";
  store().replace_pending_drafts(day, {make_draft("a", day, "c", {"k1"}), make_draft("b", day, "c", {"k2"})});

  EXPECT_EQ(ok_text("mark_drafts_pushed", R"({"ids":[]})"), "null");
  EXPECT_EQ(store().drafts_for_day(day, kStatusPending).size(), 2u);

  EXPECT_EQ(ok_text("mark_drafts_pushed", R"({"ids":["a","missing"]})"), "null");
  ASSERT_EQ(store().drafts_for_day(day, kStatusPushed).size(), 1u);
  EXPECT_EQ(store().drafts_for_day(day, kStatusPushed)[0].id, "a");

  // Only removed drafts are purged.
  EXPECT_EQ(store().reconcile_pushed_drafts(day, {}), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ok_text("purge_removed_drafts", R"({"ids":["a","b"]})"), "null");
  EXPECT_TRUE(store().drafts_for_day(day, kStatusRemoved).empty());
  EXPECT_EQ(store().drafts_for_day(day, kStatusPending).size(), 1u);
}

// Each case uses a new store holding one pending draft "d" for c1 with keys k1 and k2. "accepted"
// learns a rule per key for candidateId when given, even an empty one, and otherwise for c1.
// "dismissed" learns nothing, and "draft" moves the draft to pushed. Any other status answers
// "BadStatus" with ok false. An unknown id answers null and changes nothing. The draft's own
// candidate always stays c1.
TEST_F(CommandsTest, DraftFeedbackStatusTable) {
  struct Case {
    const char* args;
    const char* reply_text;  // the JSON reply (error values included)
    bool ok;
    const char* stored_status;
    // The rules afterwards: key and candidate.
    std::vector<std::pair<std::string, std::string>> rules;
  };
  const std::string day = "2026-01-02";
  const Case cases[] = {
      {R"({"id":"d","status":"accepted"})", "null", true, kStatusAccepted, {{"k1", "c1"}, {"k2", "c1"}}},
      {R"({"id":"d","status":"accepted","candidateId":"c9"})",
       "null",
       true,
       kStatusAccepted,
       {{"k1", "c9"}, {"k2", "c9"}}},
      {R"({"id":"d","status":"accepted","candidateId":""})",
       "null",
       true,
       kStatusAccepted,
       {{"k1", ""}, {"k2", ""}}},
      {R"({"id":"d","status":"dismissed"})", "null", true, kStatusDismissed, {}},
      {R"({"id":"d","status":"draft"})", "null", true, kStatusPushed, {}},
      {R"({"id":"d","status":"Accepted"})", R"("BadStatus")", false, kStatusPending, {}},
      {R"({"id":"d","status":"pending"})", R"("BadStatus")", false, kStatusPending, {}},
      {R"({"id":"d","status":""})", R"("BadStatus")", false, kStatusPending, {}},
      {R"({"id":"other","status":"accepted"})", "null", true, kStatusPending, {}},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto fresh = open_store(dir.str());
    ASSERT_OK(fresh);
    state_.store = *fresh;
    store().replace_pending_drafts(day, {make_draft("d", day, "c1", {"k1", "k2"})});

    auto reply = call("draft_feedback", c.args);
    EXPECT_EQ(reply.ok, c.ok) << c.args;
    EXPECT_EQ(reply.text, c.reply_text) << c.args;
    // Exactly one draft must carry the expected status, which confirms the status change, or its
    // absence.
    const auto drafts = store().drafts_for_day(day, c.stored_status);
    ASSERT_EQ(drafts.size(), 1u) << c.args;
    EXPECT_EQ(drafts[0].candidate_id, "c1") << c.args;
    const auto rules = store().rules_for_keys({"k1", "k2"});
    EXPECT_EQ(rules.size(), c.rules.size()) << c.args;
    for (const auto& [key, candidate] : c.rules) {
      auto it = rules.find(key);
      ASSERT_NE(it, rules.end()) << c.args << " " << key;
      EXPECT_EQ(it->second, candidate) << c.args << " " << key;
    }
  }
}

// The "draft" status lowers each key's rule once, so k2, learned a single time, disappears while
// k1 and k3 remain. Accepting afterwards learns all three again.
TEST_F(CommandsTest, DraftFeedbackDraftLowersEachRuleOnce) {
  const std::string day = "2026-01-02";
  store().replace_pending_drafts(day, {make_draft("d", day, "c1", {"k1", "k2", "k3"})});
  // k1 and k3 confirmed twice, k2 once.
  for (const char* key : {"k1", "k1", "k2", "k3", "k3"}) store().learn_rule(key, "c1", kNoon);

  EXPECT_EQ(ok_text("draft_feedback", R"({"id":"d","status":"draft"})"), "null");
  const auto rules = store().rules_for_keys({"k1", "k2", "k3"});
  EXPECT_TRUE(rules.contains("k1"));
  EXPECT_FALSE(rules.contains("k2"));
  EXPECT_TRUE(rules.contains("k3"));

  // Accepting again raises them; the learn time is the command's clock.
  EXPECT_EQ(ok_text("draft_feedback", R"({"id":"d","status":"accepted"})"), "null");
  EXPECT_EQ(store().rules_for_keys({"k1", "k2", "k3"}).size(), 3u);
}

// Of two links handed over before the first take, only the second is answered, and then null.
TEST_F(CommandsTest, TakePendingDeepLinkAnswersTheNewestOnce) {
  handle_deep_link(*app_, *state_.pending, R"(["quorvex://auth?code=first"])");
  handle_deep_link(*app_, *state_.pending, R"(["quorvex://auth?code=second"])");
  EXPECT_EQ(ok_text("take_pending_deep_link"), R"("quorvex://auth?code=second")");
  EXPECT_EQ(ok_text("take_pending_deep_link"), "null");
}

// --- desktop_status -------------------------------------------------------------------------

TEST_F(CommandsTest, DesktopStatusMembersInOrder) {
  // Every member is set here so the whole reply can be compared as exact text. todaySpanCount is 2
  // because the older day's span is not counted. Tracking is true with the last sample 5000 ms
  // old, and webConnected is true with the last web contact 1000 ms old.
  store().set_setting("firstRunTs", "1767000000000");
  store().set_setting("trackingPrompted", "1");
  watcher().last_sample_ts = kNoon - 5000;
  watcher().tracking_enabled = true;
  watcher().paused = true;
  watcher().titles_visible = true;
  state_.bridge->last_web_ts = kNoon - 1000;
  const std::string today = day_key(kNoon);
  store().insert_span(today, "code", "main.cpp", "code::main.cpp", kNoon - 600000, kNoon - 300000);
  store().insert_span(today, "web", "Docs", "web::docs.example", kNoon - 500000, kNoon - 400000);
  store().insert_span("1999-01-01", "code", "", "code", 0, 60000);

  EXPECT_EQ(ok_text("desktop_status"),
            R"({"tracking":true,"trackingEnabled":true,"trackingPrompted":true,"firstRunTs":1767000000000,)"
            R"("screenAccess":"granted","paused":true,"titlesVisible":true,"todaySpanCount":2,)"
            R"("lastSampleTs":1767355195000,"webConnected":true})");
}

// A new fixture reports false or zero for each of these members.
TEST_F(CommandsTest, DesktopStatusBeforeTheFirstPass) {
  const auto status = ordered_json::parse(ok_text("desktop_status"));
  EXPECT_EQ(status["tracking"], false);
  EXPECT_EQ(status["lastSampleTs"], 0);
  EXPECT_EQ(status["trackingPrompted"], false);
  EXPECT_EQ(status["firstRunTs"], 0);
  EXPECT_EQ(status["webConnected"], false);
  EXPECT_EQ(status["todaySpanCount"], 0);
}

// With the fake clock at kNoon, tracking is true only when the last sample is under 30000 ms old
// or in the future. webConnected is true only when the last web contact is under 600000 ms old or
// in the future. A web time of 1 is far in the past.
TEST_F(CommandsTest, DesktopStatusBoundaries) {
  struct Case {
    const char* what;
    Timestamp last_sample;
    Timestamp last_web;
    bool tracking;
    bool web_connected;
  };
  const Case cases[] = {
      {"29999 ms ago", kNoon - 29999, 0, true, false},
      {"30000 ms ago", kNoon - 30000, 0, false, false},
      {"future sample", kNoon + 120000, 0, true, false},
      {"web 599999 ms ago", 0, kNoon - 599999, false, true},
      {"web 600000 ms ago", 0, kNoon - 600000, false, false},
      {"web in the future", 0, kNoon + 1000, false, true},
      {"web at 1", 0, 1, false, false},
  };
  for (const auto& c : cases) {
    watcher().last_sample_ts = c.last_sample;
    state_.bridge->last_web_ts = c.last_web;
    const auto status = ordered_json::parse(ok_text("desktop_status"));
    EXPECT_EQ(status["tracking"], c.tracking) << c.what;
    EXPECT_EQ(status["webConnected"], c.web_connected) << c.what;
  }
}

// firstRunTs counts only when the whole setting is a signed int64 with an optional sign. Blanks,
// exponents, fractions, a lone sign, overflow and absence all give 0. A trackingPrompted setting
// of "0" still reports true.
TEST_F(CommandsTest, DesktopStatusReadsSettingsStrictly) {
  struct Case {
    const char* first_run;  // nullptr: absent
    std::int64_t first_run_ts;
  };
  const Case cases[] = {
      {"1767000000000", 1767000000000},
      {"+42", 42},
      {"-42", -42},
      {"-", 0},
      {"+", 0},
      {"", 0},
      {"1e3", 0},
      {" 42", 0},
      {"42 ", 0},
      {"4.2", 0},
      {"9223372036854775807", 9223372036854775807},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {nullptr, 0},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto fresh = open_store(dir.str());
    ASSERT_OK(fresh);
    state_.store = *fresh;
    if (c.first_run != nullptr) store().set_setting("firstRunTs", c.first_run);
    store().set_setting("trackingPrompted", "0");
    const auto status = ordered_json::parse(ok_text("desktop_status"));
    EXPECT_EQ(status["firstRunTs"].get<std::int64_t>(), c.first_run_ts)
        << (c.first_run ? c.first_run : "(absent)");
    EXPECT_EQ(status["trackingPrompted"], true);
  }
}

// --- day_envelope ---------------------------------------------------------------------------

constexpr Timestamp kMin = 60000;
// A time of the test day (hour:minute plus milliseconds).
constexpr Timestamp at(int hour, int minute, Timestamp extra_ms = 0) {
  // Offsets from kNoon by hour and minute; for example at(9, 0) = kNoon - 180 * 60000 = kNoon -
  // 10800000.
  return kNoon + (static_cast<Timestamp>(hour - 12) * 60 + minute) * kMin + extra_ms;
}

TEST_F(CommandsTest, DayEnvelopeTable) {
  struct Case {
    const char* what;
    std::vector<PresenceInterval> stored;
    PresenceInterval open;  // the watcher's open interval
    ordered_json expected;
  };
  // env builds an expected answer with members in the order firstTs, lastTs, activeMin, breaks;
  // gap builds one break entry.
  auto env = [](Timestamp first, Timestamp last, std::int64_t active, ordered_json breaks) {
    ordered_json e = ordered_json::object();
    e["firstTs"] = first;
    e["lastTs"] = last;
    e["activeMin"] = active;
    e["breaks"] = std::move(breaks);
    return e;
  };
  auto gap = [](Timestamp s, Timestamp e) {
    ordered_json b = ordered_json::object();
    b["startTs"] = s;
    b["endTs"] = e;
    return b;
  };
  // Intervals, the watcher's open one included, are sorted by start. A gap of 30 minutes or more
  // is a break; a shorter gap is credited to activeMin. Overlaps add their full length: 60 + 15 =
  // 75. In "open interval sorted in", 30 + 20 + 30 gives 80 with two breaks. In "credits a short
  // gap", 30 + 10 + 20 gives 60. Minutes are truncated, so 119999 ms counts as 1. An open interval
  // starting on another day, or one with zero length, adds nothing. With no intervals at all, the
  // answer is null.
  const Case cases[] = {
      {"short gap credited",
       {{at(9, 0), at(10, 0)}, {at(10, 10), at(11, 0)}},
       {},
       env(at(9, 0), at(11, 0), 120, ordered_json::array())},
      {"30-minute gap is a break",
       {{at(9, 0), at(10, 0)}, {at(10, 30), at(11, 0)}},
       {},
       env(at(9, 0), at(11, 0), 90, ordered_json::array({gap(at(10, 0), at(10, 30))}))},
      {"gap a millisecond short is credited",
       {{at(9, 0), at(10, 0)}, {at(10, 29, 59999), at(11, 0)}},
       {},
       env(at(9, 0), at(11, 0), 120, ordered_json::array())},
      {"overlap adds its whole length",
       {{at(9, 0), at(10, 0)}, {at(9, 30), at(9, 45)}},
       {},
       env(at(9, 0), at(10, 0), 75, ordered_json::array())},
      {"open interval sorted in",
       {{at(9, 0), at(9, 30)}, {at(11, 0), at(11, 30)}},
       {at(10, 0), at(10, 20)},
       env(at(9, 0), at(11, 30), 80,
           ordered_json::array({gap(at(9, 30), at(10, 0)), gap(at(10, 20), at(11, 0))}))},
      {"open interval credits a short gap",
       {{at(9, 0), at(9, 30)}},
       {at(9, 40), at(10, 0)},
       env(at(9, 0), at(10, 0), 60, ordered_json::array())},
      {"open interval alone",
       {},
       {at(10, 0), at(10, 20)},
       env(at(10, 0), at(10, 20), 20, ordered_json::array())},
      {"open interval of another day",
       {{at(9, 0), at(9, 30)}},
       {at(9, 0) - 86400000, at(9, 30)},
       env(at(9, 0), at(9, 30), 30, ordered_json::array())},
      {"open interval not yet grown", {}, {at(10, 0), at(10, 0)}, nullptr},
      {"nothing", {}, {}, nullptr},
      {"active minutes truncate",
       {{at(9, 0), at(9, 0, 119999)}},
       {},
       env(at(9, 0), at(9, 0, 119999), 1, ordered_json::array())},
  };
  const std::string day = day_key(kNoon);
  for (const auto& c : cases) {
    testing::TempDir dir;
    auto fresh = open_store(dir.str());
    ASSERT_OK(fresh);
    state_.store = *fresh;
    for (const auto& p : c.stored) store().insert_presence(day, p.start_ts, p.end_ts);
    // The open interval is taken from the watcher; a default Case leaves both of its ends at zero.
    watcher().presence_start_ts = c.open.start_ts;
    watcher().presence_end_ts = c.open.end_ts;
    EXPECT_EQ(ok_text("day_envelope", ordered_json{{"day", day}}.dump()), c.expected.dump()) << c.what;
  }
}

// A day text that is not a day key answers null, even though presence rows exist for today.
TEST_F(CommandsTest, DayEnvelopeOfADayWithoutRowsIsNull) {
  store().insert_presence(day_key(kNoon), at(9, 0), at(10, 0));
  EXPECT_EQ(ok_text("day_envelope", R"({"day":"not-a-day"})"), "null");
}

}  // namespace
}  // namespace quorvex
