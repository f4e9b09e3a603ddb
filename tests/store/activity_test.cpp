// Spans, presence, settings, the bridge key and the retention purge.
#include <functional>

#include "store_fixture.h"

namespace quorvex::testing {
namespace {

using ActivityTest = StoreTest;

TEST_F(ActivityTest, EmptyDayReadsEmpty) {
  EXPECT_TRUE(store_->spans_for_day("2024-05-01").empty());
  EXPECT_TRUE(store_->presence_for_day("2024-05-01").empty());
  EXPECT_EQ(store_->span_count_for_day("2024-05-01"), 0);
}

TEST_F(ActivityTest, SpansComeBackByStartForTheirDayOnly) {
  store_->insert_span("2024-05-01", "code", "b.cpp", "code::b.cpp", 3000, 4000);
  store_->insert_span("2024-05-01", "web", "Docs", "web::docs.rs", 1000, 2000);
  // Filed under its start day even though it runs past midnight.
  store_->insert_span("2024-05-02", "term", "", "term", 500, 90'000'000);
  store_->insert_span("2024-05-01", "code", "", "code", 2000, 2500);

  EXPECT_EQ(store_->spans_for_day("2024-05-01"),
            (std::vector<Span>{{"web", "Docs", "web::docs.rs", 1000, 2000},
                               {"code", "", "code", 2000, 2500},
                               {"code", "b.cpp", "code::b.cpp", 3000, 4000}}));
  EXPECT_EQ(store_->spans_for_day("2024-05-02"), (std::vector<Span>{{"term", "", "term", 500, 90'000'000}}));
  EXPECT_EQ(store_->span_count_for_day("2024-05-01"), 3);
}

TEST_F(ActivityTest, WebSpanIsStoredOnceButWindowSpansRepeat) {
  store_->insert_span("d", "web", "first", "web::a.com", 100, 200);
  store_->insert_span("d", "web", "second", "web::a.com", 100, 900);
  store_->insert_span("d", "code", "x", "code::x", 100, 200);
  store_->insert_span("d", "code", "x", "code::x", 100, 200);
  const auto spans = store_->spans_for_day("d");
  ASSERT_EQ(spans.size(), 3U);
  int web = 0;
  for (const Span& s : spans) {
    if (s.app != "web") continue;
    ++web;
    EXPECT_EQ(s.title, "first");
    EXPECT_EQ(s.end_ts, 200);
  }
  EXPECT_EQ(web, 1);
}

// Only a refusal by the web-span index counts as already stored; any other refusal is a failure.
TEST_F(ActivityTest, InsertSpanTellsStoredAlreadyStoredAndFailedApart) {
  RawDb db(db_path());
  db.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON spans WHEN NEW.signal_key = 'web::refused.example'"
      " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  struct Case {
    const char* name;
    const char* app;
    const char* title;
    const char* key;
    Timestamp start;
    Timestamp end;
    InsertOutcome outcome;
  };
  const Case cases[] = {
      {"new web span", "web", "first", "web::a.com", 100, 200, InsertOutcome::kStored},
      {"same web span, other title and end", "web", "second", "web::a.com", 100, 900,
       InsertOutcome::kAlreadyStored},
      {"same host, other start", "web", "", "web::a.com", 101, 200, InsertOutcome::kStored},
      {"other host, same start", "web", "", "web::b.com", 100, 200, InsertOutcome::kStored},
      {"window span", "code", "x", "code::x", 100, 200, InsertOutcome::kStored},
      {"same window span again", "code", "x", "code::x", 100, 200, InsertOutcome::kStored},
      {"window span with a stored web span's key", "code", "", "web::a.com", 100, 200,
       InsertOutcome::kStored},
      {"refused by a trigger", "web", "", "web::refused.example", 100, 200, InsertOutcome::kFailed},
  };
  std::int64_t rows = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(store_->insert_span("d", c.app, c.title, c.key, c.start, c.end), c.outcome);
    if (c.outcome == InsertOutcome::kStored) ++rows;
    EXPECT_EQ(db.integer("SELECT COUNT(*) FROM spans"), rows);
  }
  EXPECT_EQ(
      db.text("SELECT title FROM spans WHERE signal_key = 'web::a.com' AND start_ts = 100 AND app = 'web'"),
      "first");
}

// A store that cannot write, or cannot read: no insert counts as stored and an unreadable key is
// not a wrong key. Once the fault is gone the same handle works again.
TEST(FailingStore, InsertsFailAndTheKeyIsUnreadableUntilTheFaultGoes) {
  struct Fault {
    TempDir& dir;
    std::unique_ptr<RawDb> db;
    std::unique_ptr<ScopedImmutable> immutable;
    std::string path() const { return (dir.path() / "activity.db").string(); }
  };
  struct Case {
    const char* name;
    std::function<bool(Fault&)> arrange;  // false: the fault cannot be made here
    std::function<void(Fault&)> release;
    InsertOutcome insert;
    KeyCheck key;
  };
  const auto immutable = [](Fault& f, const std::string& path) {
    f.immutable = std::make_unique<ScopedImmutable>(path);
    return f.immutable->ok();
  };
  const Case cases[] = {
      {"spans table gone", [](Fault& f) { return f.db->exec("DROP TABLE spans"), true; },
       [](Fault& f) { ASSERT_OK(open_store(f.dir.str())); }, InsertOutcome::kFailed, KeyCheck::kMatch},
      {"settings table gone", [](Fault& f) { return f.db->exec("DROP TABLE settings"), true; },
       [](Fault& f) {
         ASSERT_OK(open_store(f.dir.str()));
         f.db->exec("INSERT INTO settings (key, value) VALUES ('bridgeKey', 'k')");
       },
       InsertOutcome::kStored, KeyCheck::kUnreadable},
      // The failed write leaves a journal that no read can roll back while the file is frozen.
      {"database file immutable", [&](Fault& f) { return immutable(f, f.path()); },
       [](Fault& f) { f.immutable->release(); }, InsertOutcome::kFailed, KeyCheck::kUnreadable},
      // No journal can be created; reads go on.
      {"directory immutable", [&](Fault& f) { return immutable(f, f.dir.str()); },
       [](Fault& f) { f.immutable->release(); }, InsertOutcome::kFailed, KeyCheck::kMatch},
      // Each statement waits out the busy timeout first.
      {"file locked by another connection", [](Fault& f) { return f.db->exec("BEGIN EXCLUSIVE"), true; },
       [](Fault& f) { f.db->exec("COMMIT"); }, InsertOutcome::kFailed, KeyCheck::kUnreadable},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto opened = open_store(dir.str());
    ASSERT_OK(opened);
    Store& store = **opened;
    store.store_bridge_key("k");
    Fault fault{dir, std::make_unique<RawDb>((dir.path() / "activity.db").string()), nullptr};
    if (!c.arrange(fault)) {
      skipped += std::string(" ") + c.name + ";";
      continue;
    }
    EXPECT_EQ(store.insert_span("d", "web", "", "web::new.example", 1, 2), c.insert);
    EXPECT_EQ(store.check_bridge_key("k"), c.key);
    c.release(fault);
    EXPECT_EQ(store.insert_span("d", "web", "", "web::after.example", 1, 2), InsertOutcome::kStored);
    EXPECT_EQ(store.check_bridge_key("k"), KeyCheck::kMatch);
    EXPECT_EQ(store.check_bridge_key("j"), KeyCheck::kNoMatch);
    EXPECT_EQ(store.span_count_for_day("d"), c.insert == InsertOutcome::kStored ? 2 : 1);
  }
  // The immutable attribute needs CAP_LINUX_IMMUTABLE and a file system that keeps it.
  if (!skipped.empty()) GTEST_SKIP() << "not arranged here:" << skipped;
}

TEST_F(ActivityTest, UnreadableRowsAreSkipped) {
  store_->insert_span("d", "code", "ok", "code", 1000, 2000);
  store_->insert_presence("d", 1000, 2000);
  RawDb db(db_path());
  db.exec(
      "INSERT INTO spans (day, app, title, signal_key, start_ts, end_ts) VALUES ('d', 'x', '', 'x', 'soon', "
      "5);"
      "INSERT INTO spans (day, app, title, signal_key, start_ts, end_ts) VALUES ('d', 'x', X'00ff', 'x', 5, "
      "6);"
      "INSERT INTO spans (day, app, title, signal_key, start_ts, end_ts) VALUES ('d', 'x', '', 'x', 7, 8.5);"
      "INSERT INTO presence (day, start_ts, end_ts) VALUES ('d', 3000, 'later');");
  EXPECT_EQ(store_->spans_for_day("d"), (std::vector<Span>{{"code", "ok", "code", 1000, 2000}}));
  EXPECT_EQ(store_->presence_for_day("d"), (std::vector<PresenceInterval>{{1000, 2000}}));
  EXPECT_EQ(store_->span_count_for_day("d"), 4);
}

// A long day is gathered in blocks: every readable row comes back once and in order, whichever
// rows around it are skipped, the last one included.
TEST_F(ActivityTest, LongDayKeepsEveryReadableRowInOrder) {
  constexpr int kRows = 1500;
  std::string sql = "BEGIN;";
  std::vector<Span> expected;
  for (int i = 0; i < kRows; ++i) {
    const bool unreadable = i % 2 == 1 || i % 13 == 0;
    const std::string n = std::to_string(i);
    const std::string title = "title " + n + " of a long day";
    const std::int64_t start = std::int64_t{i} * 10;
    sql += "INSERT INTO spans (day, app, title, signal_key, start_ts, end_ts) VALUES ('d', 'code', '" +
           title + "', 'code::" + n + "', " + std::to_string(start) + ", " +
           (unreadable ? std::string("'later'") : std::to_string(start + 5)) + ");";
    if (!unreadable) expected.push_back({"code", title, "code::" + n, start, start + 5});
  }
  RawDb db(db_path());
  db.exec(sql + "COMMIT;");
  EXPECT_EQ(store_->spans_for_day("d"), expected);
}

// Text must be valid UTF-8 wherever in the text a bad sequence sits: short texts, the tail of a
// long one, right after a multi-byte character.
TEST_F(ActivityTest, TitlesThatAreNotUtf8AreSkipped) {
  struct Case {
    const char* hex;
    bool readable;
  };
  const Case cases[] = {
      {"", true},
      {"616263", true},
      {"4142434445464748494a4b4c4d4e4f50", true},      // 16 ASCII bytes
      {"477275c39f65", true},                          // "Gruße"
      {"4142434445464748494a4b4ce282ac", true},        // ASCII, then a euro sign at the end
      {"e697a5e69cac20e280942041424344454647", true},  // CJK and a dash, then ASCII
      {"4142434445464748494a4b4ce282", false},         // the euro sign cut short
      {"c34142434445464748494a", false},               // a lead byte followed by ASCII
      {"4142434445464748494a4b4c4d4e4f50ff", false},   // a bad byte after 16 ASCII bytes
      {"4142434445464748eda080", false},               // a surrogate
      {"61c0af62", false},                             // an overlong form
      {"6180", false},                                 // a lone continuation byte
  };
  RawDb db(db_path());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    db.exec("INSERT INTO spans (day, app, title, signal_key, start_ts, end_ts) VALUES ('d', 'code', CAST(X'" +
            std::string(cases[i].hex) + "' AS TEXT), 'k', " + std::to_string(i) + ", 0)");
  }
  std::vector<std::optional<std::string>> read(std::size(cases));
  for (const Span& s : store_->spans_for_day("d")) read.at(static_cast<std::size_t>(s.start_ts)) = s.title;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(std::string("title X'") + cases[i].hex + "'");
    EXPECT_EQ(read[i].has_value(), cases[i].readable);
    if (read[i]) {
      EXPECT_EQ(read[i]->size() * 2, std::string_view(cases[i].hex).size());
    }
  }
}

TEST_F(ActivityTest, PresenceComesBackByStart) {
  store_->insert_presence("d", 5000, 6000);
  store_->insert_presence("d", 1000, 2000);
  store_->insert_presence("e", 3000, 4000);
  EXPECT_EQ(store_->presence_for_day("d"), (std::vector<PresenceInterval>{{1000, 2000}, {5000, 6000}}));
}

TEST_F(ActivityTest, SettingsKeepTheLatestValue) {
  EXPECT_EQ(store_->get_setting("appUrl"), std::nullopt);
  store_->set_setting("appUrl", "https://a");
  store_->set_setting("appUrl", "https://b");
  store_->set_setting("trackingPrompted", "");
  EXPECT_EQ(store_->get_setting("appUrl"), "https://b");
  EXPECT_EQ(store_->get_setting("trackingPrompted"), "");
}

// An empty view may carry a null pointer; it is still empty text, not SQL NULL, so the NOT NULL
// columns accept it.
TEST_F(ActivityTest, EmptyViewsAreStoredAsEmptyText) {
  store_->insert_span("d", "code", std::string_view{}, std::string_view{}, 1, 2);
  store_->insert_presence(std::string_view{}, 3, 4);
  store_->set_setting("k", std::string_view{});
  EXPECT_EQ(store_->spans_for_day("d"), (std::vector<Span>{{"code", "", "", 1, 2}}));
  EXPECT_EQ(store_->presence_for_day(""), (std::vector<PresenceInterval>{{3, 4}}));
  EXPECT_EQ(store_->get_setting("k"), "");
}

TEST_F(ActivityTest, SettingThatIsNotTextReadsAbsent) {
  RawDb db(db_path());
  db.exec("INSERT INTO settings (key, value) VALUES ('blob', X'0102'), ('bad', CAST(X'ff' AS TEXT))");
  EXPECT_EQ(store_->get_setting("blob"), std::nullopt);
  EXPECT_EQ(store_->get_setting("bad"), std::nullopt);
  // Read, but not usable: no key, not a failing store.
  db.exec("INSERT INTO settings (key, value) VALUES ('bridgeKey', X'0102')");
  EXPECT_EQ(store_->check_bridge_key(""), KeyCheck::kNoMatch);
}

// SHA-256 of "abc", a published test vector.
constexpr const char* kAbcDigest = "sha256:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

TEST_F(ActivityTest, BridgeKeyIsStoredOnlyAsItsDigest) {
  store_->store_bridge_key("abc");
  EXPECT_EQ(store_->get_setting("bridgeKey"), kAbcDigest);
  EXPECT_TRUE(store_->bridge_key_matches("abc"));
  EXPECT_FALSE(store_->bridge_key_matches("abd"));
  EXPECT_FALSE(store_->bridge_key_matches("ABC"));
  EXPECT_FALSE(store_->bridge_key_matches(""));
  // Presenting the stored digest itself must not open the door.
  EXPECT_FALSE(store_->bridge_key_matches(kAbcDigest));

  store_->store_bridge_key("next");
  EXPECT_FALSE(store_->bridge_key_matches("abc"));
  EXPECT_TRUE(store_->bridge_key_matches("next"));
}

TEST_F(ActivityTest, NoBridgeKeyMatchesNothing) {
  EXPECT_EQ(store_->check_bridge_key(""), KeyCheck::kNoMatch);
  EXPECT_FALSE(store_->bridge_key_matches(""));
  EXPECT_FALSE(store_->bridge_key_matches("abc"));
  EXPECT_EQ(store_->get_setting("bridgeKey"), std::nullopt);
}

TEST_F(ActivityTest, EmptyBridgeKeyIsAKeyLikeAnyOther) {
  store_->store_bridge_key("");
  EXPECT_TRUE(store_->bridge_key_matches(""));
  EXPECT_FALSE(store_->bridge_key_matches(" "));
}

TEST_F(ActivityTest, PlainBridgeKeyOfAnEarlierVersionIsReplacedByItsDigest) {
  store_->set_setting("bridgeKey", "abc");
  EXPECT_FALSE(store_->bridge_key_matches("wrong"));
  // Even a failed match upgrades the stored form.
  EXPECT_EQ(store_->get_setting("bridgeKey"), kAbcDigest);
  EXPECT_TRUE(store_->bridge_key_matches("abc"));
  EXPECT_TRUE(store_->bridge_key_matches("abc"));
  EXPECT_EQ(store_->get_setting("bridgeKey"), kAbcDigest);
}

// The answer comes from the digest, not from what the rewrite managed to store; the next call
// retries the rewrite.
TEST_F(ActivityTest, FailedUpgradeOfAPlainBridgeKeyStillAnswersAndIsRetried) {
  store_->set_setting("bridgeKey", "abc");
  RawDb db(db_path());
  db.exec("CREATE TRIGGER frozen BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'read only'); END;");
  EXPECT_TRUE(store_->bridge_key_matches("abc"));
  EXPECT_FALSE(store_->bridge_key_matches("abd"));
  EXPECT_EQ(store_->get_setting("bridgeKey"), "abc");
  db.exec("DROP TRIGGER frozen");
  EXPECT_TRUE(store_->bridge_key_matches("abc"));
  EXPECT_EQ(store_->get_setting("bridgeKey"), kAbcDigest);
}

TEST_F(ActivityTest, PurgeKeepsRowsExactlyAtTheCutoff) {
  constexpr Timestamp kNow = 2'000'000'000'000;
  constexpr Timestamp kWeek = 604'800'000;
  constexpr Timestamp kDay = 86'400'000;
  store_->insert_span("d", "a", "", "keep", 0, kNow - kWeek);
  store_->insert_span("d", "a", "", "drop", 0, kNow - kWeek - 1);
  store_->insert_presence("d", 1, kNow - kWeek);
  store_->insert_presence("d", 2, kNow - kWeek - 1);
  store_->put_llm_skips("d", {{"keep", 1}}, kNow - kWeek);
  store_->put_llm_skips("e", {{"drop", 1}}, kNow - 8 * kDay);
  store_->put_llm_assignments("d", {{"keep", "c", 0.9}}, kNow - kWeek);
  store_->put_llm_assignments("e", {{"drop", "c", 0.9}}, kNow - kWeek - 1);
  auto draft = [](const char* id, Timestamp start) { return draft_of(id, "d", kStatusPending, start); };
  store_->replace_pending_drafts("d",
                                 {draft("eight days", kNow - 8 * kDay), draft("at cutoff", kNow - 3 * kWeek),
                                  draft("past cutoff", kNow - 3 * kWeek - 1)});
  store_->learn_rule("old", "c", 0);
  store_->set_setting("firstRunTs", "0");

  store_->purge_expired(7, kNow);

  const auto spans = store_->spans_for_day("d");
  ASSERT_EQ(spans.size(), 1U);
  EXPECT_EQ(spans[0].signal_key, "keep");
  EXPECT_EQ(store_->presence_for_day("d"), (std::vector<PresenceInterval>{{1, kNow - kWeek}}));
  EXPECT_EQ(store_->llm_skips_for_keys("d", {"keep"}).size(), 1U);
  EXPECT_TRUE(store_->llm_skips_for_keys("e", {"drop"}).empty());
  EXPECT_EQ(store_->llm_assignments_for_keys("d", {"keep"}).size(), 1U);
  EXPECT_TRUE(store_->llm_assignments_for_keys("e", {"drop"}).empty());
  std::vector<std::string> ids;
  for (const Draft& d : store_->drafts_for_day("d", kStatusPending)) ids.push_back(d.id);
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"at cutoff", "eight days"}));
  EXPECT_EQ(store_->rules_for_keys({"old"}).size(), 1U);
  EXPECT_EQ(store_->get_setting("firstRunTs"), "0");
}

}  // namespace
}  // namespace quorvex::testing
