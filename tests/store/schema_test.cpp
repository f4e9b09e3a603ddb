// Opening the file: the created schema, the start-up migrations on older layouts, the repair of
// duplicate web spans, and the two fatal outcomes.
#include <filesystem>
#include <fstream>

#include "store/records.h"
#include "store_fixture.h"

namespace quorvex::testing {
namespace {

// Columns of a table as "name type notnull default pk", in column order.
std::string columns_of(RawDb& db, const std::string& table) {
  return db
      .text(
          "SELECT group_concat(c, ', ') FROM (SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || "
          "coalesce(dflt_value, '-') || ' ' || pk AS c FROM pragma_table_info('" +
          table + "') ORDER BY cid)")
      .value_or("<missing>");
}

struct TableCase {
  const char* table;
  const char* columns;
};

// For example, "hits INTEGER 1 1 0" is NOT NULL with default 1, and drafts end_ts defaults to 0.
// Text primary keys show notnull 0 because SQLite does not imply NOT NULL on them. The llm tables
// have a two-column key with day at 1 and signal_key at 2.
const TableCase kTables[] = {
    {"spans",
     "id INTEGER 0 - 1, day TEXT 1 - 0, app TEXT 1 - 0, title TEXT 1 - 0, signal_key TEXT 1 - 0, "
     "start_ts INTEGER 1 - 0, end_ts INTEGER 1 - 0"},
    {"rules", "signal_key TEXT 0 - 1, candidate_id TEXT 1 - 0, hits INTEGER 1 1 0, last_used INTEGER 1 - 0"},
    {"drafts",
     "id TEXT 0 - 1, day TEXT 1 - 0, candidate_id TEXT 1 - 0, start_ts INTEGER 1 - 0, end_ts INTEGER 1 0 0, "
     "duration_min INTEGER 1 - 0, confidence REAL 1 - 0, source TEXT 1 - 0, status TEXT 1 - 0, "
     "signal_keys TEXT 1 - 0, evidence TEXT 1 - 0"},
    {"settings", "key TEXT 0 - 1, value TEXT 1 - 0"},
    {"presence", "id INTEGER 0 - 1, day TEXT 1 - 0, start_ts INTEGER 1 - 0, end_ts INTEGER 1 - 0"},
    {"llm_skips", "day TEXT 1 - 1, signal_key TEXT 1 - 2, minutes INTEGER 1 - 0, ts INTEGER 1 - 0"},
    {"llm_assignments",
     "day TEXT 1 - 1, signal_key TEXT 1 - 2, candidate_id TEXT 1 - 0, confidence REAL 1 - 0, ts INTEGER 1 - "
     "0"},
};

struct IndexCase {
  const char* name;
  const char* table;
  const char* columns;
  int unique;
  int partial;
};

// web_span_unique is the only unique and partial index. It covers signal_key and then start_ts.
const IndexCase kIndexes[] = {
    {"spans_day", "spans", "day", 0, 0},
    {"drafts_day", "drafts", "day", 0, 0},
    {"presence_day", "presence", "day", 0, 0},
    {"web_span_unique", "spans", "signal_key,start_ts", 1, 1},
};

// There must be exactly 7 tables. The index count leaves out SQLite's own automatic indexes for
// primary keys, so only the four named indexes count.
void expect_current_schema(RawDb& db) {
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'"), 7);
  for (const TableCase& t : kTables) EXPECT_EQ(columns_of(db, t.table), t.columns) << t.table;

  EXPECT_EQ(
      db.integer("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"), 4);
  for (const IndexCase& ix : kIndexes) {
    SCOPED_TRACE(ix.name);
    const std::string n = ix.name;
    EXPECT_EQ(db.text("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND name = '" + n + "'"),
              ix.table);
    EXPECT_EQ(db.text("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_index_info('" + n +
                      "') ORDER BY seqno)"),
              ix.columns);
    const std::string list =
        std::string("FROM pragma_index_list('") + ix.table + "') WHERE name = '" + n + "'";
    EXPECT_EQ(db.integer("SELECT \"unique\" " + list), ix.unique);
    EXPECT_EQ(db.integer("SELECT partial " + list), ix.partial);
  }
  const std::string web =
      db.text("SELECT sql FROM sqlite_master WHERE name = 'web_span_unique'").value_or("");
  // The partial index's WHERE clause limits uniqueness to web spans, so other apps may repeat a
  // key and start.
  EXPECT_NE(web.find("WHERE app = 'web'"), std::string::npos) << web;
}

// SQLite records a table's statement from its name on, so the layout of the batch shows: the head
// line, then one line per column (and constraint) indented by one tab, then ")" on its own.
void expect_table_layout(RawDb& db, const std::string& table, const char* constraint) {
  SCOPED_TRACE(table);
  const std::string sql = db.text("SELECT sql FROM sqlite_master WHERE name = '" + table + "'").value_or("");
  std::vector<std::string> lines;
  // Splits on every newline. The piece after the last newline is also kept, so the stored
  // statement's final ")" becomes the last line.
  for (std::size_t from = 0;;) {
    const std::size_t nl = sql.find('\n', from);
    lines.push_back(sql.substr(from, nl - from));
    if (nl == std::string::npos) break;
    from = nl + 1;
  }
  const auto columns = db.integer("SELECT COUNT(*) FROM pragma_table_info('" + table + "')").value_or(0);
  // A table has one line per column plus the head and the closing line, and one more when a table
  // constraint is given. llm_skips, for example, has 4 + 3 = 7 lines.
  ASSERT_EQ(static_cast<std::int64_t>(lines.size()), columns + (constraint != nullptr ? 3 : 2)) << sql;
  EXPECT_EQ(lines.front(), "CREATE TABLE " + table + " (");
  EXPECT_EQ(lines.back(), ")");
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Each inner line begins with exactly one tab followed by a non-whitespace character.
    EXPECT_TRUE(line.size() > 1 && line[0] == '\t' && line[1] != ' ' && line[1] != '\t') << line;
    // Every inner line ends with a comma except the last inner line.
    EXPECT_EQ(line.ends_with(","), i + 2 < lines.size()) << line;
  }
  if (constraint != nullptr) {
    EXPECT_EQ(lines[lines.size() - 2], std::string("\t") + constraint);
  }
}

// open_store creates the nested directories and the activity.db file inside them.
TEST(OpenStoreTest, CreatesMissingDirectoriesAndTheWholeSchema) {
  TempDir dir;
  const auto nested = dir.path() / "a" / "b" / "data";
  auto store = open_store(nested.string());
  ASSERT_OK(store);
  RawDb db((nested / "activity.db").string());
  expect_current_schema(db);

  // A fresh file records the batch's statements in the order they ran.
  EXPECT_EQ(
      db.text("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master"
              " WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid)"),
      "spans,spans_day,rules,drafts,drafts_day,settings,presence,presence_day,llm_skips,llm_assignments,"
      "web_span_unique");
  // Only the llm_ tables have a table-level primary key line; every other table declares its key
  // inline.
  for (const TableCase& t : kTables) {
    const std::string name = t.table;
    expect_table_layout(db, name, name.starts_with("llm_") ? "PRIMARY KEY (day, signal_key)" : nullptr);
  }
}

// Each table gets exactly one row before the store closes, and each must still hold exactly one
// row after reopening.
TEST(OpenStoreTest, ReopeningKeepsEveryRow) {
  TempDir dir;
  {
    auto store = open_store(dir.str());
    ASSERT_OK(store);
    (*store)->insert_span("2024-05-01", "web", "t", "web::a.com", 1, 2);
    (*store)->insert_presence("2024-05-01", 1, 2);
    (*store)->set_setting("k", "v");
    (*store)->learn_rule("key", "c1", 5);
    (*store)->put_llm_skips("2024-05-01", {{"key", 3}}, 9);
    (*store)->put_llm_assignments("2024-05-01", {{"key", "c1", 0.5}}, 9);
    (*store)->replace_pending_drafts("2024-05-01", {draft_of("d", "2024-05-01", kStatusPending)});
  }
  auto store = open_store(dir.str());
  ASSERT_OK(store);
  RawDb db((dir.path() / "activity.db").string());
  expect_current_schema(db);
  for (const char* table :
       {"spans", "presence", "settings", "rules", "llm_skips", "llm_assignments", "drafts"}) {
    EXPECT_EQ(db.integer(std::string("SELECT COUNT(*) FROM ") + table), 1) << table;
  }
}

// The llm_skips table without a day column is replaced by an empty one of the current layout.
// rules has the current layout, so its row survives.
TEST(OpenStoreTest, DropsLlmSkipsOfTheLayoutWithoutDay) {
  TempDir dir;
  {
    RawDb old((dir.path() / "activity.db").string());
    old.exec(
        "CREATE TABLE llm_skips (signal_key TEXT PRIMARY KEY, minutes INTEGER NOT NULL, ts INTEGER NOT NULL);"
        "INSERT INTO llm_skips VALUES ('k', 5, 1);"
        "CREATE TABLE rules (signal_key TEXT PRIMARY KEY, candidate_id TEXT NOT NULL,"
        " hits INTEGER NOT NULL DEFAULT 1, last_used INTEGER NOT NULL);"
        "INSERT INTO rules VALUES ('k', 'c', 2, 1);");
  }
  auto store = open_store(dir.str());
  ASSERT_OK(store);
  RawDb db((dir.path() / "activity.db").string());
  expect_current_schema(db);
  EXPECT_EQ(db.integer("SELECT COUNT(*) FROM llm_skips"), 0);
  EXPECT_EQ((*store)->rules_for_keys({"k"}).at("k"), "c");
}

// The old drafts layout has no end_ts. After opening, the existing row reads end_ts 0 from the new
// column's default, with its other fields unchanged.
TEST(OpenStoreTest, AddsEndColumnToOldDrafts) {
  TempDir dir;
  {
    RawDb old((dir.path() / "activity.db").string());
    old.exec(
        "CREATE TABLE drafts (id TEXT PRIMARY KEY, day TEXT NOT NULL, candidate_id TEXT NOT NULL,"
        " start_ts INTEGER NOT NULL, duration_min INTEGER NOT NULL, confidence REAL NOT NULL,"
        " source TEXT NOT NULL, status TEXT NOT NULL, signal_keys TEXT NOT NULL, evidence TEXT NOT NULL);"
        "INSERT INTO drafts VALUES ('d1', '2024-05-01', 'c', 1000, 30, 1.0, 'rule', 'pending', '[\"k\"]', "
        "'[]');");
  }
  auto store = open_store(dir.str());
  ASSERT_OK(store);
  const auto drafts = (*store)->drafts_for_day("2024-05-01", kStatusPending);
  ASSERT_EQ(drafts.size(), 1U);
  EXPECT_EQ(drafts[0].end_ts, 0);
  EXPECT_EQ(drafts[0].start_ts, 1000);
  EXPECT_EQ(drafts[0].signal_keys, std::vector<std::string>{"k"});
}

// A file from before the unique index may hold the same web span twice. It must still open, with
// the first-written copy kept and every other row untouched.
TEST(OpenStoreTest, RepairsDuplicateWebSpansOfAnOlderFile) {
  // Rows 7, 3 and 9 share the web key and the start of 100. Only 3, the lowest id, survives,
  // although 7 was inserted first. A different start or host is not a duplicate, and the identical
  // code spans 6 and 8 are both kept because the index covers only web spans.
  TempDir dir;
  {
    RawDb old((dir.path() / "activity.db").string());
    old.exec(
        "CREATE TABLE spans (id INTEGER PRIMARY KEY, day TEXT NOT NULL, app TEXT NOT NULL, title TEXT NOT "
        "NULL,"
        " signal_key TEXT NOT NULL, start_ts INTEGER NOT NULL, end_ts INTEGER NOT NULL);"
        "INSERT INTO spans VALUES (7, 'd', 'web', 'second', 'web::a.com', 100, 300);"
        "INSERT INTO spans VALUES (3, 'd', 'web', 'first', 'web::a.com', 100, 200);"
        "INSERT INTO spans VALUES (9, 'd', 'web', 'third', 'web::a.com', 100, 400);"
        "INSERT INTO spans VALUES (4, 'd', 'web', 'other start', 'web::a.com', 101, 200);"
        "INSERT INTO spans VALUES (5, 'd', 'web', 'other host', 'web::b.com', 100, 200);"
        "INSERT INTO spans VALUES (6, 'd', 'code', 'window', 'code', 100, 200);"
        "INSERT INTO spans VALUES (8, 'd', 'code', 'window', 'code', 100, 200);");
  }
  auto store = open_store(dir.str());
  ASSERT_OK(store);
  RawDb db((dir.path() / "activity.db").string());
  expect_current_schema(db);
  EXPECT_EQ(
      db.text("SELECT group_concat(id || ':' || title, ',') FROM (SELECT id, title FROM spans ORDER BY id)"),
      "3:first,4:other start,5:other host,6:window,8:window");
  // The index now guards the file.
  (*store)->insert_span("d", "web", "again", "web::a.com", 100, 999);
  EXPECT_EQ((*store)->span_count_for_day("d"), 5);
}

enum class Layout { kDirUnderFile, kDbIsDirectory, kNotADatabase, kSpansWithoutDay };

struct FatalCase {
  const char* name;
  Layout layout;
  const char* message;
};

void PrintTo(const FatalCase& c, std::ostream* os) { *os << c.name; }

class OpenStoreFatalTest : public ::testing::TestWithParam<FatalCase> {};

// Every layout fails with kIo. The message tells a file that cannot be opened apart from one that
// opens but whose schema step fails.
TEST_P(OpenStoreFatalTest, ReportsFatalError) {
  TempDir dir;
  std::filesystem::path data = dir.path();
  switch (GetParam().layout) {
    case Layout::kDirUnderFile:
      // A regular file stands where a directory is needed, so the data path under it cannot be
      // created.
      std::ofstream(dir.path() / "file") << "x";
      data = dir.path() / "file" / "data";
      break;
    case Layout::kDbIsDirectory:
      std::filesystem::create_directory(dir.path() / "activity.db");
      break;
    case Layout::kNotADatabase:
      // 4096 bytes that are not an SQLite header can be opened but fail at the schema step.
      std::ofstream(dir.path() / "activity.db") << std::string(4096, 'z');
      break;
    case Layout::kSpansWithoutDay: {
      RawDb old((dir.path() / "activity.db").string());
      // A spans table without a day column fails at the schema step rather than at open.
      old.exec("CREATE TABLE spans (id INTEGER PRIMARY KEY, app TEXT NOT NULL);");
      break;
    }
  }
  auto store = open_store(data.string());
  ASSERT_FALSE(store.ok());
  EXPECT_EQ(store.error().code, ErrorCode::kIo);
  EXPECT_EQ(store.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OpenStoreFatalTest,
    ::testing::Values(FatalCase{"DirUnderFile", Layout::kDirUnderFile, "open activity db"},
                      FatalCase{"DbIsDirectory", Layout::kDbIsDirectory, "open activity db"},
                      FatalCase{"NotADatabase", Layout::kNotADatabase, "init activity db schema"},
                      FatalCase{"SpansWithoutDay", Layout::kSpansWithoutDay, "init activity db schema"}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quorvex::testing
