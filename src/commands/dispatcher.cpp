#include "commands/dispatcher.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_state.h"
#include "classify/classify.h"
#include "classify/drafts.h"
#include "classify/grouping.h"
#include "commands/deep_link.h"
#include "app/task_pool.h"
#include "commands/tracking.h"
#include "common/day_key.h"
#include "common/log.h"
#include "common/text.h"
#include "common/version.h"
#include "store/draft_json.h"
#include "store/settings_keys.h"
#include "store/store.h"
#include "watcher/watcher_state.h"

namespace quorvex {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

JsonReply answer(const ordered_json& value) { return JsonReply::value(value); }
JsonReply answer_null() { return {}; }
JsonReply failure(std::string_view message) { return JsonReply::error(message); }

// A call rejected before its body ran. Thrown only inside this file and caught in `run_guarded`.
struct Rejection {
  std::string message;
};

// Why an argument text could not be read, and the top-level member at fault when one is.
struct Unreadable {
  std::string why;
  std::optional<std::string> member;
};

// Replays a text that did not parse to learn why: a number beyond the range of a double lies
// inside one member's value, which the rejection can then name; anything else is a text that is
// not JSON at all.
class UnreadableProbe final : public nlohmann::json_sax<json> {
 public:
  static Unreadable diagnose(std::string_view text) {
    UnreadableProbe probe;
    json::sax_parse(text, &probe);
    return std::move(probe.found_);
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(true); }
  bool start_array(std::size_t) override { return enter(false); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  bool key(string_t& name) override {
    if (depth_ == 1 && top_is_object_) member_ = name;
    return true;
  }
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) override {
    if (e.id == kNumberOverflow) {
      found_ = {"number out of range: " + token, depth_ >= 1 && top_is_object_ ? member_ : std::nullopt};
    }
    return false;
  }

 private:
  static constexpr int kNumberOverflow = 406;  // the reader's out_of_range.406

  bool enter(bool object) {
    if (depth_++ == 0) top_is_object_ = object;
    return true;
  }
  bool leave() {
    if (--depth_ == 0) member_.reset();
    return true;
  }

  Unreadable found_{"the arguments are not valid JSON", std::nullopt};
  int depth_ = 0;
  bool top_is_object_ = false;
  std::optional<std::string> member_;  // the top-level member being read
};

// The JSON arguments of one call, decoded by name in the order the command asks for them.
class Args {
 public:
  Args(std::string_view command, std::string_view text) : command_(command) {
    // The reader would take a NUL for the end of the text and accept what came before it.
    if (contains_nul(text)) {
      unreadable_ = Unreadable{"the arguments are not valid JSON", std::nullopt};
      return;
    }
    value_ = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value_.is_discarded()) unreadable_ = UnreadableProbe::diagnose(text);
  }

  std::string text(const char* key) const {
    const json& v = required(key);
    if (!v.is_string()) reject(key, "expected a string");
    return v.get<std::string>();
  }

  std::optional<std::string> optional_text(const char* key) const {
    const json* v = optional(key);
    if (v == nullptr) return std::nullopt;
    if (!v->is_string()) reject(key, "expected a string");
    return v->get<std::string>();
  }

  bool boolean(const char* key) const {
    const json& v = required(key);
    if (!v.is_boolean()) reject(key, "expected a boolean");
    return v.get<bool>();
  }

  // Absent or null is false.
  bool optional_boolean(const char* key) const {
    const json* v = optional(key);
    if (v == nullptr) return false;
    if (!v->is_boolean()) reject(key, "expected a boolean");
    return v->get<bool>();
  }

  std::optional<std::int64_t> optional_int(const char* key) const {
    const json* v = optional(key);
    if (v == nullptr) return std::nullopt;
    // The parser keeps integers without fraction or exponent as integers; an integer beyond the
    // unsigned 64-bit range, and every fraction or exponent form, is a float.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned() &&
        v->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v->get<std::uint64_t>());
    }
    reject(key, "expected a signed 64-bit integer");
  }

  std::vector<std::string> text_array(const char* key) const {
    const json& v = required(key);
    if (!v.is_array()) reject(key, "expected an array of strings");
    std::vector<std::string> out;
    out.reserve(v.size());
    for (const auto& item : v) {
      if (!item.is_string()) reject(key, "expected an array of strings");
      out.push_back(item.get<std::string>());
    }
    return out;
  }

  std::vector<Candidate> candidates(const char* key) const {
    const json& v = required(key);
    auto decoded = decode_candidates(v);
    if (!decoded) reject(key, decoded.error().message);
    return std::move(decoded).value();
  }

  std::vector<Assignment> assignments(const char* key) const {
    const json& v = required(key);
    auto decoded = decode_assignments(v);
    if (!decoded) reject(key, decoded.error().message);
    return std::move(decoded).value();
  }

 private:
  [[noreturn]] void reject(std::string_view key, std::string_view why) const {
    std::string message = "command ";
    message += command_;
    message += ": invalid argument `";
    message += key;
    message += "`: ";
    message += why;
    throw Rejection{std::move(message)};
  }

  const json& required(const char* key) const {
    const json* v = lookup(key);
    if (v == nullptr) reject(key, "missing required argument");
    return *v;
  }

  const json* optional(const char* key) const {
    const json* v = lookup(key);
    return v == nullptr || v->is_null() ? nullptr : v;
  }

  // An unreadable text fails at the first JSON argument, naming the member at fault when known.
  const json* lookup(const char* key) const {
    if (unreadable_) reject(unreadable_->member ? std::string_view(*unreadable_->member) : key, unreadable_->why);
    if (!value_.is_object()) reject(key, "the arguments are not a JSON object");
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
  }

  std::string_view command_;
  json value_;
  std::optional<Unreadable> unreadable_;  // set when the text is not one JSON value
};

// Context of one call: its name, arguments and the shared objects.
struct Call {
  std::string_view name;
  const Args& args;
  const CommandState& state;

  [[noreturn]] void missing(const char* object) const {
    throw Rejection{"command " + std::string(name) + ": state `" + object + "` is not available"};
  }
  Store& store() const {
    if (!state.store) missing("store");
    return *state.store;
  }
  Watcher& watcher() const {
    if (!state.watcher) missing("watcherState");
    return *state.watcher;
  }
  BridgeState& bridge() const {
    if (!state.bridge) missing("bridgeState");
    return *state.bridge;
  }
  PendingDeepLink& pending() const {
    if (!state.pending) missing("pending");
    return *state.pending;
  }
  AppHandle& app() const {
    if (!state.app) missing("app");
    return *state.app;
  }
  Timestamp now() const { return state.clock ? state.clock->now_ms() : utc_now_ms(); }
};

// The two prefixes an address must start with to be stored or opened (byte-exact).
bool allowed_url(std::string_view url) {
  return url.starts_with("https://") || url.starts_with("http://localhost");
}

// Starts `xdg-open url` without a shell and without waiting. GLib's spawn without
// G_SPAWN_DO_NOT_REAP_CHILD goes through an intermediate child, so the opener is reparented and
// no zombie stays behind.
void launch_opener(const std::string& url) {
  std::array<char*, 3> argv{const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr,
                     &error)) {
    g_clear_error(&error);  // a failure to start it is ignored
  }
}

// Signed decimal with an optional sign; anything else, or out of range, is 0.
std::int64_t parse_first_run_ts(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  // Accumulate negatively so that the minimum value fits.
  std::int64_t value = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    const int digit = c - '0';
    if (value < (kMin + digit) / 10) return 0;
    value = value * 10 - digit;
  }
  if (!negative) {
    if (value == kMin) return 0;
    value = -value;
  }
  return value;
}

// now − then in wrapping 64-bit arithmetic.
std::int64_t elapsed(Timestamp now, Timestamp then) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then));
}

std::string min_group_text(const std::optional<std::int64_t>& min) {
  return min ? "Some(" + std::to_string(*min) + ")" : "None";
}

// --- bodies ---------------------------------------------------------------------------------

JsonReply cmd_app_url(const Call& call) {
  Store& store = call.store();
  if (const char* env = std::getenv("QUORVEX_APP_URL"); env != nullptr && is_valid_utf8(env)) {
    return answer(ordered_json(env));
  }
  auto stored = store.get_setting(kSettingAppUrl);
  return stored ? answer(ordered_json(*stored)) : answer_null();
}

JsonReply cmd_bridge_info(const Call& call) {
  ordered_json info = ordered_json::object();
  info["port"] = call.bridge().port;
  return answer(info);
}

JsonReply cmd_day_envelope(const Call& call) {
  const std::string day = call.args.text("day");
  Store& store = call.store();
  Watcher& watcher = call.watcher();

  std::vector<PresenceInterval> intervals = store.presence_for_day(day);
  const PresenceInterval open{watcher.presence_start_ts.load(), watcher.presence_end_ts.load()};
  if (open.start_ts < open.end_ts && day_key(open.start_ts) == day) {
    intervals.push_back(open);
    std::stable_sort(intervals.begin(), intervals.end(),
                     [](const PresenceInterval& a, const PresenceInterval& b) { return a.start_ts < b.start_ts; });
  }
  if (intervals.empty()) return answer_null();

  Timestamp latest_end = 0;
  std::int64_t active = 0;
  ordered_json breaks = ordered_json::array();
  for (const auto& [start, end] : intervals) {
    if (latest_end > 0) {
      const std::int64_t gap = start - latest_end;
      if (gap <= kMaxCreditedGapMs) {
        if (gap > 0) active += gap;
      } else {
        ordered_json gap_json = ordered_json::object();
        gap_json["startTs"] = latest_end;
        gap_json["endTs"] = start;
        breaks.push_back(std::move(gap_json));
      }
    }
    latest_end = std::max(latest_end, end);
    active += end - start;
  }
  ordered_json envelope = ordered_json::object();
  envelope["firstTs"] = intervals.front().start_ts;
  envelope["lastTs"] = latest_end;
  envelope["activeMin"] = active / kMsPerMinute;
  envelope["breaks"] = std::move(breaks);
  return answer(envelope);
}

JsonReply cmd_desktop_status(const Call& call) {
  Store& store = call.store();
  Watcher& watcher = call.watcher();
  BridgeState& bridge = call.bridge();

  const Timestamp now = call.now();
  const Timestamp last_sample = watcher.last_sample_ts.load();
  const Timestamp last_web = bridge.last_web_ts.load();
  const bool tracking_enabled = watcher.tracking_enabled.load();
  const bool prompted = store.get_setting(kSettingTrackingPrompted).has_value();
  const std::int64_t first_run = parse_first_run_ts(store.get_setting(kSettingFirstRunTs).value_or(""));
  const bool paused = watcher.paused.load();
  const bool titles_visible = watcher.titles_visible.load();
  const std::int64_t today_spans = store.span_count_for_day(day_key(now));

  ordered_json status = ordered_json::object();
  status["tracking"] = elapsed(now, last_sample) < 30000;
  status["trackingEnabled"] = tracking_enabled;
  status["trackingPrompted"] = prompted;
  status["firstRunTs"] = first_run;
  status["screenAccess"] = "granted";
  status["paused"] = paused;
  status["titlesVisible"] = titles_visible;
  status["todaySpanCount"] = today_spans;
  status["lastSampleTs"] = last_sample;
  status["webConnected"] = last_web > 0 && elapsed(now, last_web) < 600000;
  return answer(status);
}

JsonReply cmd_draft_feedback(const Call& call) {
  const std::string id = call.args.text("id");
  const std::string status = call.args.text("status");
  const std::optional<std::string> candidate = call.args.optional_text("candidateId");
  Store& store = call.store();

  if (status != "draft" && status != "dismissed" && status != "accepted") return failure("BadStatus");
  const Timestamp now = call.now();
  const std::string stored_status = status == "draft" ? kStatusPushed : status;
  const std::optional<DraftKeys> before = store.set_draft_status(id, stored_status);
  if (!before) return answer_null();
  if (status == "accepted") {
    const std::string& target = candidate ? *candidate : before->candidate_id;
    for (const auto& key : before->signal_keys) store.learn_rule(key, target, now);
  } else if (status == "draft") {
    for (const auto& key : before->signal_keys) store.unlearn_rule(key);
  }
  return answer_null();
}

JsonReply cmd_generate_drafts(const Call& call) {
  const std::string day = call.args.text("day");
  const std::vector<Candidate> candidates = call.args.candidates("candidates");
  const std::optional<std::int64_t> min_group = call.args.optional_int("minGroupMinutes");
  const std::vector<Assignment> assignments = call.args.assignments("assignments");
  const bool split_blocks = call.args.optional_boolean("splitBlocks");
  Store& store = call.store();

  std::unordered_set<std::string_view> ids;
  for (const auto& c : candidates) ids.insert(c.id);
  const auto unmatched = std::count_if(assignments.begin(), assignments.end(), [&](const Assignment& a) {
    return a.candidate_id != kUnassignedCandidate && !ids.contains(a.candidate_id);
  });
  log_record(LogLevel::kInfo, kTargetCommands,
             "generate_drafts day=" + day + " candidates=" + std::to_string(candidates.size()) +
                 " assignments=" + std::to_string(assignments.size()) +
                 " unmatchedIds=" + std::to_string(unmatched));

  const DraftResult result = build_drafts(day, candidates, min_group, assignments, split_blocks, store, call.now());
  log_record(LogLevel::kInfo, kTargetCommands,
             "generate_drafts day=" + day + " -> drafts=" + std::to_string(result.drafts.size()) +
                 " removed=" + std::to_string(result.removed.size()) +
                 " aiUsed=" + (result.ai_used ? "true" : "false"));
  return answer(draft_result_to_json(result));
}

JsonReply cmd_get_drafts(const Call& call) {
  const std::string day = call.args.text("day");
  ordered_json drafts = ordered_json::array();
  for (const auto& draft : call.store().active_drafts_for_day(day)) drafts.push_back(draft_to_json(draft));
  return answer(drafts);
}

JsonReply cmd_mark_drafts_pushed(const Call& call) {
  const std::vector<std::string> ids = call.args.text_array("ids");
  call.store().set_drafts_pushed(ids);
  return answer_null();
}

JsonReply cmd_mark_tracking_prompted(const Call& call) {
  call.store().set_setting(kSettingTrackingPrompted, "1");
  return answer_null();
}

JsonReply cmd_open_external(const Call& call) {
  const std::string url = call.args.text("url");
  if (allowed_url(url)) launch_opener(url);
  return answer_null();
}

JsonReply cmd_open_screen_settings(const Call&) { return answer_null(); }

JsonReply cmd_pending_activity(const Call& call) {
  const std::string day = call.args.text("day");
  const std::vector<Candidate> candidates = call.args.candidates("candidates");
  const std::optional<std::int64_t> min_group = call.args.optional_int("minGroupMinutes");
  const bool split_blocks = call.args.optional_boolean("splitBlocks");
  Store& store = call.store();

  const std::vector<PendingActivity> pending =
      collect_pending_activity(day, candidates, min_group, split_blocks, store, call.now());
  log_record(LogLevel::kInfo, kTargetCommands,
             "pending_activity day=" + day + " candidates=" + std::to_string(candidates.size()) +
                 " min=" + min_group_text(min_group) + " novel=" + std::to_string(pending.size()));
  ordered_json items = ordered_json::array();
  for (const auto& p : pending) items.push_back(pending_activity_to_json(p));
  return answer(items);
}

JsonReply cmd_purge_removed_drafts(const Call& call) {
  const std::vector<std::string> ids = call.args.text_array("ids");
  call.store().delete_removed_drafts(ids);
  return answer_null();
}

JsonReply cmd_set_app_url(const Call& call) {
  const std::string url = call.args.text("url");
  Store& store = call.store();
  if (allowed_url(url)) store.set_setting(kSettingAppUrl, url);
  return answer_null();
}

JsonReply cmd_set_bridge_key(const Call& call) {
  const std::string key = call.args.text("key");
  call.store().store_bridge_key(key);
  return answer_null();
}

JsonReply cmd_set_paused(const Call& call) {
  const bool paused = call.args.boolean("paused");
  AppHandle& app = call.app();
  Watcher& watcher = call.watcher();
  watcher.paused.store(paused);
  app.refresh_tray_menu();
  return answer_null();
}

JsonReply cmd_set_tracking(const Call& call) {
  const bool enabled = call.args.boolean("enabled");
  AppHandle& app = call.app();
  // The switch takes the store and the watcher from the shared state, as the tray does.
  Store& store = call.store();
  Watcher& watcher = call.watcher();
  set_tracking_enabled(app, store, watcher, enabled);
  return answer_null();
}

JsonReply cmd_shell_version(const Call&) { return answer(ordered_json(kVersion)); }

JsonReply cmd_take_pending_deep_link(const Call& call) {
  auto url = call.pending().take();
  return url ? answer(ordered_json(*url)) : answer_null();
}

struct Command {
  std::string_view name;
  JsonReply (*body)(const Call&);
  bool async;
};

constexpr std::array<Command, 19> kCommands{{
    {"app_url", cmd_app_url, false},
    {"bridge_info", cmd_bridge_info, false},
    {"day_envelope", cmd_day_envelope, false},
    {"desktop_status", cmd_desktop_status, false},
    {"draft_feedback", cmd_draft_feedback, false},
    {"generate_drafts", cmd_generate_drafts, true},
    {"get_drafts", cmd_get_drafts, false},
    {"mark_drafts_pushed", cmd_mark_drafts_pushed, false},
    {"mark_tracking_prompted", cmd_mark_tracking_prompted, false},
    {"open_external", cmd_open_external, false},
    {"open_screen_settings", cmd_open_screen_settings, false},
    {"pending_activity", cmd_pending_activity, true},
    {"purge_removed_drafts", cmd_purge_removed_drafts, false},
    {"set_app_url", cmd_set_app_url, false},
    {"set_bridge_key", cmd_set_bridge_key, false},
    {"set_paused", cmd_set_paused, false},
    {"set_tracking", cmd_set_tracking, false},
    {"shell_version", cmd_shell_version, false},
    {"take_pending_deep_link", cmd_take_pending_deep_link, false},
}};

const Command* find_command(std::string_view name) {
  for (const auto& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Decodes and runs one command; nothing escapes.
// NOLINTNEXTLINE(bugprone-exception-escape): replies dump with error_handler_t::replace, which never throws.
JsonReply run_guarded(const Command& command, std::string_view args_text, const CommandState& state) noexcept {
  try {
    const Args args(command.name, args_text);
    return command.body(Call{command.name, args, state});
  } catch (const Rejection& r) {
    return failure(r.message);
  } catch (const std::exception& e) {
    return failure("command " + std::string(command.name) + " failed: " + e.what());
  } catch (...) {
    return failure("command " + std::string(command.name) + " failed");
  }
}

}  // namespace

bool is_known_command(std::string_view name) { return find_command(name) != nullptr; }

void dispatch_command(std::string_view name, std::string_view json_args_text, const CommandState& state,
                      CommandReply reply) noexcept {
  JsonReply outcome;
  std::shared_ptr<CommandReply> shared_reply;  // the reply while a task may own it
  try {
    const Command* command = find_command(name);
    if (command == nullptr) {
      outcome = failure("command `" + std::string(name) + "` not found");
    } else if (!command->async) {
      outcome = run_guarded(*command, json_args_text, state);
    } else {
      shared_reply = std::make_shared<CommandReply>(std::move(reply));
      std::shared_ptr<TaskPool> pool = state.pool ? state.pool : TaskPool::shared_default();
      // The task must not own the pool: the last reference would then die on a worker.
      CommandState task_state = state;
      task_state.pool.reset();
      const bool queued = pool->submit(
          // NOLINTNEXTLINE(bugprone-exception-escape): as run_guarded.
          [command, args = std::string(json_args_text), task_state, shared_reply]() noexcept {
            (*shared_reply)(run_guarded(*command, args, task_state));
          });
      if (queued) return;
      outcome = failure("command " + std::string(name) + ": too many tasks waiting, try again later");
    }
  } catch (...) {
    outcome = failure("command " + std::string(name) + " failed");
  }
  if (shared_reply) reply = std::move(*shared_reply);
  // NOLINTNEXTLINE(bugprone-use-after-move): `reply` was moved only into `shared_reply`, restored above.
  if (reply) reply(std::move(outcome));
}

}  // namespace quorvex
