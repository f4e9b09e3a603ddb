// Spans, presence intervals, settings and the bridge key.
#include <glib.h>

#include <algorithm>
#include <memory>

#include "common/glib_handle.h"
#include "store/settings_keys.h"
#include "store/sql.h"
#include "store/store.h"

namespace quorvex {
namespace {

using Step = sql::Statement::Step;

// Keys the web application sets are letters, digits and dashes; none begins with this.
constexpr std::string_view kDigestMark = "sha256:";

std::string marked_digest(std::string_view key) {
  GChecksumPtr sum(g_checksum_new(G_CHECKSUM_SHA256));
  // GChecksum takes a signed length; feed very long keys in pieces.
  constexpr std::size_t kChunk = 1U << 30;
  for (std::size_t off = 0; off < key.size(); off += kChunk) {
    const std::size_t n = std::min(kChunk, key.size() - off);
    g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(key.data() + off), static_cast<gssize>(n));
  }
  std::string out(kDigestMark);
  out += g_checksum_get_string(sum.get());
  return out;
}

// Time taken depends only on the lengths, which are public (the digest form is fixed).
bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// Absent for no row or a value that is not text; an error when the statement failed.
Result<std::optional<std::string>> read_setting_checked(sqlite3* db, std::string_view key) {
  sql::Statement st(db, "SELECT value FROM settings WHERE key = ?1");
  if (!st.bind_all(key)) return make_error(ErrorCode::kIo, "read setting");
  switch (st.step()) {
    case Step::kRow:
      return st.text(0);
    case Step::kDone:
      return std::optional<std::string>();
    case Step::kError:
      break;
  }
  return make_error(ErrorCode::kIo, "read setting");
}

std::optional<std::string> read_setting(sqlite3* db, std::string_view key) {
  auto value = read_setting_checked(db, key);
  return value.ok() ? std::move(*value) : std::nullopt;
}

void write_setting(sqlite3* db, std::string_view key, std::string_view value) {
  sql::Statement st(db, "INSERT OR REPLACE INTO settings (key, value) VALUES (?1, ?2)");
  if (st.bind_all(key, value)) st.run();
}

std::int64_t count_for_day(sqlite3* db, std::string_view sql_text, std::string_view day) {
  sql::Statement st(db, sql_text);
  if (!st.bind_all(day) || st.step() != Step::kRow) return 0;
  return st.integer(0).value_or(0);
}

}  // namespace

InsertOutcome Store::insert_span(std::string_view day, std::string_view app, std::string_view title,
                                 std::string_view signal_key, Timestamp start_ts, Timestamp end_ts) {
  MutexLock lock(mutex_);
  sql::Statement st(db_.get(),
                    "INSERT INTO spans (day, app, title, signal_key, start_ts, end_ts) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!st.bind_all(day, app, title, signal_key, start_ts, end_ts)) return InsertOutcome::kFailed;
  if (st.run()) return InsertOutcome::kStored;
  // The table's only other key is the row id, which SQLite assigns (SQLITE_CONSTRAINT_PRIMARYKEY
  // at most), so a unique-constraint refusal is web_span_unique.
  return st.result_code() == SQLITE_CONSTRAINT_UNIQUE ? InsertOutcome::kAlreadyStored
                                                      : InsertOutcome::kFailed;
}

void Store::insert_presence(std::string_view day, Timestamp start_ts, Timestamp end_ts) {
  MutexLock lock(mutex_);
  sql::Statement st(db_.get(), "INSERT INTO presence (day, start_ts, end_ts) VALUES (?1, ?2, ?3)");
  if (st.bind_all(day, start_ts, end_ts)) st.run();
}

std::vector<Span> Store::spans_for_day(std::string_view day) {
  MutexLock lock(mutex_);
  sql::RowBuffer<Span> spans;
  sql::Statement st(
      db_.get(),
      "SELECT app, title, signal_key, start_ts, end_ts FROM spans WHERE day = ?1 ORDER BY start_ts");
  if (!st.bind_all(day)) return {};
  while (st.step() == Step::kRow) {
    Span& span = spans.add();
    std::optional<std::int64_t> start;
    std::optional<std::int64_t> end;
    if (!st.read_text(0, span.app) || !st.read_text(1, span.title) || !st.read_text(2, span.signal_key) ||
        !(start = st.integer(3)) || !(end = st.integer(4))) {
      spans.drop_last();
      continue;
    }
    span.start_ts = *start;
    span.end_ts = *end;
  }
  return std::move(spans).take();
}

std::vector<PresenceInterval> Store::presence_for_day(std::string_view day) {
  MutexLock lock(mutex_);
  std::vector<PresenceInterval> out;
  sql::Statement st(db_.get(), "SELECT start_ts, end_ts FROM presence WHERE day = ?1 ORDER BY start_ts");
  if (!st.bind_all(day)) return out;
  while (st.step() == Step::kRow) {
    auto start = st.integer(0);
    auto end = st.integer(1);
    if (!start || !end) continue;
    out.push_back(PresenceInterval{*start, *end});
  }
  return out;
}

std::int64_t Store::span_count_for_day(std::string_view day) {
  MutexLock lock(mutex_);
  return count_for_day(db_.get(), "SELECT COUNT(*) FROM spans WHERE day = ?1", day);
}

std::optional<std::string> Store::get_setting(std::string_view key) {
  MutexLock lock(mutex_);
  return read_setting(db_.get(), key);
}

void Store::set_setting(std::string_view key, std::string_view value) {
  MutexLock lock(mutex_);
  write_setting(db_.get(), key, value);
}

void Store::store_bridge_key(std::string_view key) {
  const std::string digest = marked_digest(key);
  MutexLock lock(mutex_);
  write_setting(db_.get(), kSettingBridgeKey, digest);
}

KeyCheck Store::check_bridge_key(std::string_view presented) {
  const std::string presented_digest = marked_digest(presented);
  MutexLock lock(mutex_);
  auto read = read_setting_checked(db_.get(), kSettingBridgeKey);
  if (!read.ok()) return KeyCheck::kUnreadable;
  std::optional<std::string>& stored = *read;
  if (!stored) return KeyCheck::kNoMatch;
  if (!stored->starts_with(kDigestMark)) {
    // A plain key from an earlier version: keep only its digest from now on. A failed write is
    // retried on the next call; this answer does not depend on it.
    *stored = marked_digest(*stored);
    write_setting(db_.get(), kSettingBridgeKey, *stored);
  }
  return equal_in_constant_time(presented_digest, *stored) ? KeyCheck::kMatch : KeyCheck::kNoMatch;
}

bool Store::bridge_key_matches(std::string_view presented) {
  return check_bridge_key(presented) == KeyCheck::kMatch;
}

}  // namespace quorvex
