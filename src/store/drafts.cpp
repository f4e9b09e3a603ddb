// Draft queries and status changes.
#include <algorithm>
#include <limits>
#include <unordered_set>

#include "store/draft_json.h"
#include "store/sql.h"
#include "store/store.h"

namespace quorvex {
namespace {

using Step = sql::Statement::Step;

// Reads one row of the drafts select into `d`; false when any column has the wrong type. The two
// JSON texts are parsed straight from the statement's bytes.
bool read_draft(sql::Statement& st, Draft& d) {
  // These views borrow the statement's bytes and stay valid only until the next step, so both are
  // parsed below within this call.
  const std::optional<std::string_view> keys = st.text_view(9);
  const std::optional<std::string_view> evidence = st.text_view(10);
  std::optional<std::int64_t> start;
  std::optional<std::int64_t> end;
  std::optional<std::int64_t> duration;
  std::optional<double> confidence;
  // Any column of the wrong type fails the whole row; `d` may be partly written, and the caller
  // drops it.
  if (!keys || !evidence || !st.read_text(0, d.id) || !st.read_text(1, d.day) ||
      !st.read_text(2, d.candidate_id) || !(start = st.integer(3)) || !(end = st.integer(4)) ||
      !(duration = st.integer(5)) || !(confidence = st.real(6)) || !st.read_text(7, d.source) ||
      !st.read_text(8, d.status)) {
    return false;
  }
  d.start_ts = *start;
  d.end_ts = *end;
  d.duration_min = *duration;
  d.confidence = *confidence;
  // A malformed JSON column gives an empty list here, not a failed row, so the draft is still
  // returned.
  d.signal_keys = signal_keys_from_column(*keys);
  d.evidence = evidence_from_column(*evidence);
  return true;
}

std::vector<std::string> read_ids(sqlite3* db, const char* sql_text, std::string_view day) {
  std::vector<std::string> ids;
  sql::Statement st(db, sql_text);
  if (!st.bind_all(day)) return ids;
  // Rows whose id is not text are skipped; a failed bind answers an empty list.
  while (st.step() == Step::kRow) {
    if (auto id = st.text(0)) ids.push_back(std::move(*id));
  }
  return ids;
}

void run_per_id(sqlite3* db, const char* sql_text, const std::vector<std::string>& ids) {
  // Each id gets its own statement; a failed bind or step skips that id without reporting it.
  for (const std::string& id : ids) {
    sql::Statement st(db, sql_text);
    if (st.bind_all(id)) st.run();
  }
}

// start + minutes, saturating rather than overflowing on corrupt rows.
Timestamp end_after(Timestamp start, std::int64_t minutes) {
  std::int64_t ms = 0;
  std::int64_t end = 0;
  // Example: start 1000 and 2 minutes give 1000 + 120000 = 121000; on overflow the result clamps
  // to the minimum for negative minutes and the maximum otherwise.
  if (__builtin_mul_overflow(minutes, std::int64_t{60000}, &ms) || __builtin_add_overflow(start, ms, &end)) {
    return minutes < 0 ? std::numeric_limits<Timestamp>::min() : std::numeric_limits<Timestamp>::max();
  }
  return end;
}

}  // namespace

std::vector<Draft> Store::drafts_for_day(std::string_view day, std::string_view status) {
  MutexLock lock(mutex_);
  sql::RowBuffer<Draft> drafts;
  sql::Statement st(
      db_.get(),
      "SELECT id, day, candidate_id, start_ts, end_ts, duration_min, confidence, source, status, "
      "signal_keys, evidence\n"
      "    FROM drafts WHERE day = ?1 AND status = ?2 ORDER BY duration_min DESC");
  if (!st.bind_all(day, status)) return {};
  while (st.step() == Step::kRow) {
    // RowBuffer hands out a slot per row and `drop_last` removes one `read_draft` refused, so bad
    // rows vanish from the result.
    if (!read_draft(st, drafts.add())) drafts.drop_last();
  }
  return std::move(drafts).take();
}

std::vector<Draft> Store::active_drafts_for_day(std::string_view day) {
  // The two queries lock separately, so a change between them can show through; stable_sort keeps
  // pending drafts ahead of pushed ones of equal duration.
  std::vector<Draft> drafts = drafts_for_day(day, kStatusPending);
  std::vector<Draft> pushed = drafts_for_day(day, kStatusPushed);
  drafts.insert(drafts.end(), std::make_move_iterator(pushed.begin()), std::make_move_iterator(pushed.end()));
  std::stable_sort(drafts.begin(), drafts.end(),
                   [](const Draft& a, const Draft& b) { return a.duration_min > b.duration_min; });
  return drafts;
}

void Store::replace_pending_drafts(std::string_view day, const std::vector<Draft>& drafts) {
  MutexLock lock(mutex_);
  {
    // Only pending rows of the day are cleared; pushed and resolved rows stay.
    sql::Statement del(db_.get(), "DELETE FROM drafts WHERE day = ?1 AND status = 'pending'");
    if (del.bind_all(day)) del.run();
  }
  for (const Draft& d : drafts) {
    const std::string keys = signal_keys_to_column(d.signal_keys);
    const std::string evidence = evidence_to_column(d.evidence);
    // INSERT OR REPLACE overwrites any row with a conflicting key whatever its status, and each
    // draft keeps its own status; a list that could not be serialised is stored as empty text,
    // which reads back as an empty list.
    sql::Statement ins(
        db_.get(),
        "INSERT OR REPLACE INTO drafts (id, day, candidate_id, start_ts, end_ts, duration_min, "
        "confidence, source, status, signal_keys, evidence)\n"
        "    VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (ins.bind_all(d.id, d.day, d.candidate_id, d.start_ts, d.end_ts, d.duration_min, d.confidence,
                     d.source, d.status, keys, evidence)) {
      ins.run();
    }
  }
}

std::vector<std::string> Store::reconcile_pushed_drafts(std::string_view day,
                                                        const std::vector<std::string>& keep_ids) {
  MutexLock lock(mutex_);
  const std::unordered_set<std::string> keep(keep_ids.begin(), keep_ids.end());
  std::vector<std::string> gone =
      read_ids(db_.get(), "SELECT id FROM drafts WHERE day = ?1 AND status = 'pushed'", day);
  // Example: pushed ids a, b, c with keep_ids {b} marks a and c removed.
  std::erase_if(gone, [&](const std::string& id) { return keep.contains(id); });
  run_per_id(db_.get(), "UPDATE drafts SET status = 'removed' WHERE id = ?1", gone);
  // The answer lists every removed draft of the day, including those removed by earlier calls and
  // not yet deleted.
  return read_ids(db_.get(), "SELECT id FROM drafts WHERE day = ?1 AND status = 'removed'", day);
}

void Store::set_drafts_pushed(const std::vector<std::string>& ids) {
  MutexLock lock(mutex_);
  // The status condition leaves drafts that are no longer pending unchanged.
  run_per_id(db_.get(), "UPDATE drafts SET status = 'pushed' WHERE id = ?1 AND status = 'pending'", ids);
}

void Store::delete_removed_drafts(const std::vector<std::string>& ids) {
  MutexLock lock(mutex_);
  // Only rows still marked removed are deleted, so an id whose status changed meanwhile is kept.
  run_per_id(db_.get(), "DELETE FROM drafts WHERE id = ?1 AND status = 'removed'", ids);
}

std::optional<DraftKeys> Store::set_draft_status(std::string_view id, std::string_view status) {
  MutexLock lock(mutex_);
  std::optional<std::string> candidate;
  std::optional<std::string> keys;
  {
    // The keys are read before the update so the caller gets the draft's keys even though the
    // status changes.
    sql::Statement sel(db_.get(), "SELECT candidate_id, signal_keys FROM drafts WHERE id = ?1");
    if (sel.bind_all(id) && sel.step() == Step::kRow) {
      candidate = sel.text(0);
      keys = sel.text(1);
    }
  }
  {
    sql::Statement upd(db_.get(), "UPDATE drafts SET status = ?2 WHERE id = ?1");
    // The update runs even when the select found nothing; for an unknown id it changes no row and
    // the answer is absent.
    if (upd.bind_all(id, status)) upd.run();
  }
  if (!candidate || !keys) return std::nullopt;
  return DraftKeys{std::move(*candidate), signal_keys_from_column(*keys)};
}

std::vector<std::string> Store::resolved_signal_keys(std::string_view day) {
  MutexLock lock(mutex_);
  std::vector<std::string> keys;
  sql::Statement st(db_.get(),
                    "SELECT signal_keys FROM drafts WHERE day = ?1 AND status IN ('accepted', 'dismissed')");
  if (!st.bind_all(day)) return keys;
  while (st.step() == Step::kRow) {
    auto text = st.text(0);
    if (!text) continue;
    // Keys are concatenated across rows, so the same key may appear more than once.
    std::vector<std::string> row = signal_keys_from_column(*text);
    keys.insert(keys.end(), std::make_move_iterator(row.begin()), std::make_move_iterator(row.end()));
  }
  return keys;
}

std::vector<ResolvedWindow> Store::resolved_windows(std::string_view day) {
  MutexLock lock(mutex_);
  std::vector<ResolvedWindow> windows;
  sql::Statement st(db_.get(),
                    "SELECT candidate_id, signal_keys, start_ts, end_ts, duration_min\n"
                    "    FROM drafts WHERE day = ?1 AND status IN ('accepted', 'dismissed')");
  if (!st.bind_all(day)) return windows;
  while (st.step() == Step::kRow) {
    auto keys = st.text(1);
    auto start = st.integer(2);
    auto end = st.integer(3);
    auto duration = st.integer(4);
    auto candidate = st.text(0);
    if (!keys || !start || !end || !duration || !candidate) continue;
    // A row whose end is not after its start gets start plus duration instead, e.g. start 0, end 0
    // and 30 minutes give 1,800,000.
    const Timestamp effective_end = *end > *start ? *end : end_after(*start, *duration);
    windows.push_back(
        ResolvedWindow{std::move(*candidate), signal_keys_from_column(*keys), *start, effective_end});
  }
  return windows;
}

}  // namespace quorvex
