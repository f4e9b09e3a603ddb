// `Store`: the activity database `activity.db`, one SQLite connection behind one lock.
//
// Every operation takes the lock for its whole run, prepares its statements when it runs and
// releases them before it returns; none calls another operation while holding the lock. No
// transaction and no PRAGMA: each statement commits on its own. Any thread may call any operation.
//
// Failures never reach the caller, except where an operation below says so: writes drop their
// errors, point reads answer absent (0 for counts), list reads skip unreadable rows and end at a
// stepping failure, and a statement that cannot be prepared or run makes a read answer an empty
// list or map. The store stays usable.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "common/thread_annotations.h"
#include "store/records.h"

struct sqlite3;

namespace quorvex {

// What became of one `insert_span`.
enum class InsertOutcome {
  kStored,
  kAlreadyStored,  // a web span with this signal key and start is stored (web_span_unique)
  kFailed,         // not stored for any other reason: busy or locked file, full disk, I/O, ...
};

// What `check_bridge_key` found.
enum class KeyCheck {
  kMatch,
  kNoMatch,     // a wrong key, or no usable key stored
  kUnreadable,  // the store could not be read (busy, locked, I/O): nothing is known about the key
};

class Store {
 public:
  // Use `open_store`. The closer is defined beside sqlite3.h, which this header leaves out.
  struct SqliteCloser {
    void operator()(sqlite3* db) const;
  };
  explicit Store(std::unique_ptr<sqlite3, SqliteCloser> db);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Deletes spans, presence, llm_skips and llm_assignments older than retention_days, and drafts
  // that started more than 3 × retention_days before now_ms. A row at the cut-off stays.
  void purge_expired(std::int64_t retention_days, Timestamp now_ms);

  // Spans, presence and settings. Callers that need not know may ignore the outcome.
  InsertOutcome insert_span(std::string_view day, std::string_view app, std::string_view title,
                            std::string_view signal_key, Timestamp start_ts, Timestamp end_ts);
  void insert_presence(std::string_view day, Timestamp start_ts, Timestamp end_ts);
  std::vector<Span> spans_for_day(std::string_view day);                 // ascending start_ts
  std::vector<PresenceInterval> presence_for_day(std::string_view day);  // ascending start_ts
  std::int64_t span_count_for_day(std::string_view day);
  std::optional<std::string> get_setting(std::string_view key);
  void set_setting(std::string_view key, std::string_view value);

  // The bridge key is stored only as a marked digest; the plain key is never written.
  void store_bridge_key(std::string_view key);
  // Whether the presented key's digest equals the stored one. A plain value left by an earlier
  // version is replaced by its digest under the same hold of the lock (a failed rewrite does not
  // change the answer). A stored value that is not text counts as no key.
  KeyCheck check_bridge_key(std::string_view presented);
  // check_bridge_key(presented) == KeyCheck::kMatch.
  bool bridge_key_matches(std::string_view presented);

  // Drafts.
  std::vector<Draft> drafts_for_day(std::string_view day, std::string_view status);  // longest first
  // Pending and pushed drafts, longest first; pending before pushed among equal durations.
  std::vector<Draft> active_drafts_for_day(std::string_view day);
  void replace_pending_drafts(std::string_view day, const std::vector<Draft>& drafts);
  // Marks the day's pushed drafts whose id is not in keep_ids removed; answers every removed id
  // of the day.
  std::vector<std::string> reconcile_pushed_drafts(std::string_view day,
                                                   const std::vector<std::string>& keep_ids);
  void set_drafts_pushed(const std::vector<std::string>& ids);
  void delete_removed_drafts(const std::vector<std::string>& ids);
  // Sets the status (unchecked) and answers what the draft held before; absent when not found.
  std::optional<DraftKeys> set_draft_status(std::string_view id, std::string_view status);
  std::vector<std::string> resolved_signal_keys(std::string_view day);
  std::vector<ResolvedWindow> resolved_windows(std::string_view day);

  // Rules and AI memory.
  void learn_rule(std::string_view signal_key, std::string_view candidate_id, Timestamp now_ms);
  void unlearn_rule(std::string_view signal_key);
  std::unordered_map<std::string, std::string> rules_for_keys(const std::vector<std::string>& keys);
  std::unordered_map<std::string, StoredAssignment> llm_assignments_for_keys(
      std::string_view day, const std::vector<std::string>& keys);
  std::unordered_map<std::string, StoredSkip> llm_skips_for_keys(std::string_view day,
                                                                 const std::vector<std::string>& keys);
  void put_llm_assignments(std::string_view day, const std::vector<AssignmentItem>& items, Timestamp ts);
  void put_llm_skips(std::string_view day, const std::vector<SkipItem>& items, Timestamp ts);

 private:
  Mutex mutex_;
  std::unique_ptr<sqlite3, SqliteCloser> db_ GUARDED_BY(mutex_);
};

// Creates data_dir (with parents), opens or creates activity.db in it, runs the two start-up
// migrations and applies the schema. Errors are kIo with the message "open activity db" or
// "init activity db schema"; start-up prints it and exits.
Result<std::shared_ptr<Store>> open_store(const std::string& data_dir);

}  // namespace quorvex
