// An in-memory ActivityStore that answers canned reads and records every call, so tests can check
// both what a run wrote and the order of its store operations.
#pragma once

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "classify/activity_store.h"

namespace quorvex::testing {

// Timestamps of one test day: 2026-12-16 00:00 UTC plus hours and minutes.
inline constexpr Timestamp kDayStart = 1'797'379'200'000;
// Adds hours and minutes as minutes times 60000 ms, then extra_ms; for example at(10, 30) is
// kDayStart + 630 * 60000 = kDayStart + 37,800,000, and at(10, 20, 1'799'999) lands 1 ms short of
// 30 minutes after 10:20.
inline constexpr Timestamp at(int hour, int minute = 0, std::int64_t extra_ms = 0) {
  return kDayStart + (static_cast<Timestamp>(hour) * 60 + minute) * 60000 + extra_ms;
}
// Converts whole minutes to milliseconds, so minutes_ms(20) is 1,200,000.
inline constexpr std::int64_t minutes_ms(std::int64_t m) { return m * 60000; }

// Builds the key from the app name lower-cased byte by byte with std::tolower, plus "::" and the
// lower-cased title when a title is given; ("Firefox", "Docs") gets key "firefox::docs", while app
// and title keep their case.
inline Span window_span(std::string app, std::string title, Timestamp start, Timestamp end) {
  std::string key = app;
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
  if (!title.empty()) {
    std::string t = title;
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
    key += "::" + t;
  }
  return Span{std::move(app), std::move(title), std::move(key), start, end};
}

// Uses the key exactly as given, so a test can pair any app with any key, for example app "Web"
// with key "web::a.com", which window_span would never produce.
inline Span keyed_span(std::string app, std::string key, Timestamp start, Timestamp end,
                       std::string title = "") {
  return Span{std::move(app), std::move(title), std::move(key), start, end};
}

// The app is always "web" and the key is "web::" plus the host as passed, so a host already
// starting with "web::" gives a key such as "web::web::docs.io".
inline Span web_span(const std::string& host, std::string title, Timestamp start, Timestamp end) {
  return Span{"web", std::move(title), "web::" + host, start, end};
}

class FakeActivityStore final : public ActivityStore {
 public:
  // Canned reads.
  std::vector<Span> spans;
  // Each canned read returns its whole collection, and the day argument is ignored.
  std::vector<std::string> resolved_keys;
  std::vector<ResolvedWindow> windows;
  std::unordered_map<std::string, std::string> rules;
  std::unordered_map<std::string, StoredAssignment> remembered;
  std::unordered_map<std::string, StoredSkip> skips;
  std::vector<std::string> pushed_ids;   // pushed drafts of the day
  std::vector<std::string> removed_ids;  // drafts of the day already removed

  // What the run did.
  std::vector<std::string> calls;
  std::vector<std::string> rule_keys_asked;
  std::vector<std::string> remembered_keys_asked;
  std::vector<std::string> skip_keys_asked;
  std::vector<AssignmentItem> put_assignments;
  std::vector<SkipItem> put_skips;
  Timestamp put_assignments_ts = 0;
  Timestamp put_skips_ts = 0;
  std::vector<Draft> replaced;
  std::vector<std::string> kept_ids;

  // Every override first appends its own name to calls, and the call-order tests compare against
  // that list.
  std::vector<Span> spans_for_day(std::string_view) override {
    calls.push_back("spans_for_day");
    return spans;
  }
  std::vector<std::string> resolved_signal_keys(std::string_view) override {
    calls.push_back("resolved_signal_keys");
    return resolved_keys;
  }
  std::vector<ResolvedWindow> resolved_windows(std::string_view) override {
    calls.push_back("resolved_windows");
    return windows;
  }
  // Records the keys asked and returns only the rules entries for those keys, so a key that is not
  // asked for is never answered.
  std::unordered_map<std::string, std::string> rules_for_keys(const std::vector<std::string>& keys) override {
    calls.push_back("rules_for_keys");
    rule_keys_asked = keys;
    return pick(rules, keys);
  }
  std::unordered_map<std::string, StoredAssignment> llm_assignments_for_keys(
      std::string_view, const std::vector<std::string>& keys) override {
    calls.push_back("llm_assignments_for_keys");
    remembered_keys_asked = keys;
    return pick(remembered, keys);
  }
  std::unordered_map<std::string, StoredSkip> llm_skips_for_keys(
      std::string_view, const std::vector<std::string>& keys) override {
    calls.push_back("llm_skips_for_keys");
    skip_keys_asked = keys;
    return pick(skips, keys);
  }
  // Both put methods overwrite the stored items and timestamp, so only the last batch written is
  // kept.
  void put_llm_assignments(std::string_view, const std::vector<AssignmentItem>& items,
                           Timestamp ts) override {
    calls.push_back("put_llm_assignments");
    put_assignments = items;
    put_assignments_ts = ts;
  }
  void put_llm_skips(std::string_view, const std::vector<SkipItem>& items, Timestamp ts) override {
    calls.push_back("put_llm_skips");
    put_skips = items;
    put_skips_ts = ts;
  }
  void replace_pending_drafts(std::string_view, const std::vector<Draft>& drafts) override {
    calls.push_back("replace_pending_drafts");
    replaced = drafts;
  }
  // Returns removed_ids followed by each pushed id missing from keep_ids, in pushed order; with
  // pushed {p1, p2}, removed {r} and keep {p2}, the result is {r, p1}.
  std::vector<std::string> reconcile_pushed_drafts(std::string_view,
                                                   const std::vector<std::string>& keep_ids) override {
    calls.push_back("reconcile_pushed_drafts");
    kept_ids = keep_ids;
    std::vector<std::string> out = removed_ids;
    for (const std::string& id : pushed_ids) {
      if (std::find(keep_ids.begin(), keep_ids.end(), id) == keep_ids.end()) out.push_back(id);
    }
    return out;
  }

 private:
  // Walks the asked keys rather than the map, so keys the map lacks are left out, and a key asked
  // twice gets only one entry because emplace keeps the first.
  template <typename V>
  static std::unordered_map<std::string, V> pick(const std::unordered_map<std::string, V>& all,
                                                 const std::vector<std::string>& keys) {
    std::unordered_map<std::string, V> out;
    for (const std::string& k : keys) {
      if (auto it = all.find(k); it != all.end()) out.emplace(k, it->second);
    }
    return out;
  }
};

}  // namespace quorvex::testing
