// Learned rules and the per-day AI memory.
#include "store/sql.h"
#include "store/store.h"

namespace quorvex {
namespace {

using Step = sql::Statement::Step;

// Prepares `sql_text` once and steps it once per key, with ?1 = day when `day` is given and the key
// in the next slot. `read` turns the first row into a value, or absent to leave the key out.
template <typename Value, typename Read>
std::unordered_map<std::string, Value> lookup_keys(sqlite3* db, const char* sql_text,
                                                   const std::string_view* day,
                                                   const std::vector<std::string>& keys, Read read) {
  std::unordered_map<std::string, Value> found;
  sql::Statement st(db, sql_text);
  if (!st.ok()) return found;
  for (const std::string& key : keys) {
    st.reset();
    const bool bound = day != nullptr ? st.bind_all(*day, key) : st.bind_all(key);
    if (!bound || st.step() != Step::kRow) continue;
    if (std::optional<Value> value = read(st)) found.insert_or_assign(key, std::move(*value));
  }
  return found;
}

}  // namespace

void Store::learn_rule(std::string_view signal_key, std::string_view candidate_id, Timestamp now_ms) {
  MutexLock lock(mutex_);
  sql::Statement st(
      db_.get(),
      "INSERT INTO rules (signal_key, candidate_id, hits, last_used) VALUES (?1, ?2, 1, ?3)\n"
      "    ON CONFLICT(signal_key) DO UPDATE SET candidate_id = ?2, hits = hits + 1, last_used = ?3");
  if (st.bind_all(signal_key, candidate_id, now_ms)) st.run();
}

void Store::unlearn_rule(std::string_view signal_key) {
  MutexLock lock(mutex_);
  for (const char* sql_text : {"UPDATE rules SET hits = hits - 1 WHERE signal_key = ?1",
                               "DELETE FROM rules WHERE signal_key = ?1 AND hits <= 0"}) {
    sql::Statement st(db_.get(), sql_text);
    if (st.bind_all(signal_key)) st.run();
  }
}

std::unordered_map<std::string, std::string> Store::rules_for_keys(const std::vector<std::string>& keys) {
  MutexLock lock(mutex_);
  return lookup_keys<std::string>(db_.get(), "SELECT candidate_id FROM rules WHERE signal_key = ?1", nullptr,
                                  keys, [](sql::Statement& st) { return st.text(0); });
}

std::unordered_map<std::string, StoredAssignment> Store::llm_assignments_for_keys(
    std::string_view day, const std::vector<std::string>& keys) {
  MutexLock lock(mutex_);
  return lookup_keys<StoredAssignment>(
      db_.get(), "SELECT candidate_id, confidence FROM llm_assignments WHERE day = ?1 AND signal_key = ?2",
      &day, keys, [](sql::Statement& st) -> std::optional<StoredAssignment> {
        auto candidate = st.text(0);
        auto confidence = st.real(1);
        if (!candidate || !confidence) return std::nullopt;
        return StoredAssignment{std::move(*candidate), *confidence};
      });
}

std::unordered_map<std::string, StoredSkip> Store::llm_skips_for_keys(std::string_view day,
                                                                      const std::vector<std::string>& keys) {
  MutexLock lock(mutex_);
  return lookup_keys<StoredSkip>(db_.get(),
                                 "SELECT minutes, ts FROM llm_skips WHERE day = ?1 AND signal_key = ?2", &day,
                                 keys, [](sql::Statement& st) -> std::optional<StoredSkip> {
                                   auto minutes = st.integer(0);
                                   auto ts = st.integer(1);
                                   if (!minutes || !ts) return std::nullopt;
                                   return StoredSkip{*minutes, *ts};
                                 });
}

void Store::put_llm_assignments(std::string_view day, const std::vector<AssignmentItem>& items,
                                Timestamp ts) {
  MutexLock lock(mutex_);
  for (const AssignmentItem& item : items) {
    sql::Statement st(
        db_.get(),
        "INSERT OR REPLACE INTO llm_assignments (day, signal_key, candidate_id, confidence, ts) "
        "VALUES (?1, ?2, ?3, ?4, ?5)");
    if (st.bind_all(day, item.signal_key, item.candidate_id, item.confidence, ts)) st.run();
  }
}

void Store::put_llm_skips(std::string_view day, const std::vector<SkipItem>& items, Timestamp ts) {
  MutexLock lock(mutex_);
  for (const SkipItem& item : items) {
    sql::Statement st(
        db_.get(), "INSERT OR REPLACE INTO llm_skips (day, signal_key, minutes, ts) VALUES (?1, ?2, ?3, ?4)");
    if (st.bind_all(day, item.signal_key, item.minutes, ts)) st.run();
  }
}

}  // namespace quorvex
