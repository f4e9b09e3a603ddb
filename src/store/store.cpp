// The handle, opening the file, start-up migrations, the schema and the retention purge.
#include "store/store.h"

#include <array>
#include <filesystem>
#include <limits>
#include <system_error>

#include "store/sql.h"

namespace quorvex {
namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kBusyTimeoutMs = 5000;

constexpr const char* kSchema = R"(
CREATE TABLE IF NOT EXISTS spans (
	id INTEGER PRIMARY KEY,
	day TEXT NOT NULL,
	app TEXT NOT NULL,
	title TEXT NOT NULL,
	signal_key TEXT NOT NULL,
	start_ts INTEGER NOT NULL,
	end_ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS spans_day ON spans(day);
CREATE TABLE IF NOT EXISTS rules (
	signal_key TEXT PRIMARY KEY,
	candidate_id TEXT NOT NULL,
	hits INTEGER NOT NULL DEFAULT 1,
	last_used INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS drafts (
	id TEXT PRIMARY KEY,
	day TEXT NOT NULL,
	candidate_id TEXT NOT NULL,
	start_ts INTEGER NOT NULL,
	end_ts INTEGER NOT NULL DEFAULT 0,
	duration_min INTEGER NOT NULL,
	confidence REAL NOT NULL,
	source TEXT NOT NULL,
	status TEXT NOT NULL,
	signal_keys TEXT NOT NULL,
	evidence TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS drafts_day ON drafts(day);
CREATE TABLE IF NOT EXISTS settings (
	key TEXT PRIMARY KEY,
	value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS presence (
	id INTEGER PRIMARY KEY,
	day TEXT NOT NULL,
	start_ts INTEGER NOT NULL,
	end_ts INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS presence_day ON presence(day);
CREATE TABLE IF NOT EXISTS llm_skips (
	day TEXT NOT NULL,
	signal_key TEXT NOT NULL,
	minutes INTEGER NOT NULL,
	ts INTEGER NOT NULL,
	PRIMARY KEY (day, signal_key)
);
CREATE TABLE IF NOT EXISTS llm_assignments (
	day TEXT NOT NULL,
	signal_key TEXT NOT NULL,
	candidate_id TEXT NOT NULL,
	confidence REAL NOT NULL,
	ts INTEGER NOT NULL,
	PRIMARY KEY (day, signal_key)
);
CREATE UNIQUE INDEX IF NOT EXISTS web_span_unique ON spans(signal_key, start_ts) WHERE app = 'web';
)";

constexpr std::int64_t kDayMs = 86'400'000;

Error fatal(const char* message) { return make_error(ErrorCode::kIo, message); }

// Cut-offs saturate instead of overflowing on absurd arguments.
std::int64_t cutoff(Timestamp now_ms, std::int64_t retention_days, std::int64_t unit_ms) {
  std::int64_t span = 0;
  std::int64_t result = 0;
  if (__builtin_mul_overflow(retention_days, unit_ms, &span)) {
    return retention_days > 0 ? std::numeric_limits<std::int64_t>::min()
                              : std::numeric_limits<std::int64_t>::max();
  }
  if (__builtin_sub_overflow(now_ms, span, &result)) {
    return span > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  }
  return result;
}

// Migration 1: an llm_skips table from before per-day skips has no `day` column; drop it so the
// schema creates it anew.
void drop_old_llm_skips(sqlite3* db) {
  std::optional<std::int64_t> n;
  {
    // Finalised before the drop, which an open read on the same connection would block.
    sql::Statement count(db, "SELECT COUNT(*) FROM pragma_table_info('llm_skips') WHERE name = 'day'");
    if (count.step() == sql::Statement::Step::kRow) n = count.integer(0);
  }
  if (!n || *n == 0) {
    sql::Statement drop(db, "DROP TABLE IF EXISTS llm_skips");
    drop.run();
  }
}

// Migration 2: drafts from before the end column. Fails harmlessly when the table is missing or
// already has the column.
void add_drafts_end_ts(sqlite3* db) {
  sql::Statement alter(db, "ALTER TABLE drafts ADD COLUMN end_ts INTEGER NOT NULL DEFAULT 0");
  alter.run();
}

// A file written before web_span_unique existed may hold the same web span twice, and the index
// could then never be created. Keep the first row written of each such group so start-up goes on.
void drop_duplicate_web_spans(sqlite3* db) {
  std::int64_t tables = 0;
  {
    sql::Statement exists(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'spans'");
    if (exists.step() == sql::Statement::Step::kRow) tables = exists.integer(0).value_or(0);
  }
  if (tables == 0) return;
  sql::Statement del(db,
                     "DELETE FROM spans WHERE app = 'web' AND id NOT IN "
                     "(SELECT MIN(id) FROM spans WHERE app = 'web' GROUP BY signal_key, start_ts)");
  del.run();
}

}  // namespace

void Store::SqliteCloser::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Store::Store(std::unique_ptr<sqlite3, SqliteCloser> db) : db_(std::move(db)) {}

void Store::purge_expired(std::int64_t retention_days, Timestamp now_ms) {
  const std::int64_t short_cutoff = cutoff(now_ms, retention_days, kDayMs);
  const std::int64_t drafts_cutoff = cutoff(now_ms, retention_days, 3 * kDayMs);
  struct Delete {
    const char* sql;
    std::int64_t cut;
  };
  const std::array<Delete, 5> deletes = {{
      {"DELETE FROM spans WHERE end_ts < ?1", short_cutoff},
      {"DELETE FROM presence WHERE end_ts < ?1", short_cutoff},
      {"DELETE FROM drafts WHERE start_ts < ?1", drafts_cutoff},
      {"DELETE FROM llm_skips WHERE ts < ?1", short_cutoff},
      {"DELETE FROM llm_assignments WHERE ts < ?1", short_cutoff},
  }};
  MutexLock lock(mutex_);
  for (const auto& d : deletes) {
    sql::Statement st(db_.get(), d.sql);
    if (st.bind_all(d.cut)) st.run();
  }
}

Result<std::shared_ptr<Store>> open_store(const std::string& data_dir) {
  std::error_code ignored;
  std::filesystem::create_directories(data_dir, ignored);

  const std::string path = (std::filesystem::path(data_dir) / "activity.db").string();
  if (path.find('\0') != std::string::npos) return fatal("open activity db");

  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  std::unique_ptr<sqlite3, Store::SqliteCloser> db(raw);
  if (rc != SQLITE_OK || db == nullptr || sqlite3_extended_result_codes(db.get(), 1) != SQLITE_OK ||
      sqlite3_busy_timeout(db.get(), kBusyTimeoutMs) != SQLITE_OK) {
    return fatal("open activity db");
  }

  drop_old_llm_skips(db.get());
  add_drafts_end_ts(db.get());
  drop_duplicate_web_spans(db.get());
  if (sqlite3_exec(db.get(), kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return fatal("init activity db schema");
  }
  return std::make_shared<Store>(std::move(db));
}

}  // namespace quorvex
