// The shell's IPC records and the page-event bookkeeping; no GTK here, so tests reach it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvex {

// One command call from a page. `origin` is the Origin header the engine set on the request;
// `local` is true exactly when that origin is the shell's own local content.
struct IpcCall {
  std::string command;
  std::string body;  // the arguments as sent: JSON text of an object, or anything else
  std::string window_label;
  std::string origin;
  bool local = false;
};

// The answer of a call: a JSON value, or an error sent to the page as a JSON value (usually a
// string); the page's promise resolves or rejects with it.
struct IpcOutcome {
  bool ok = true;
  std::string json = "null";

  static IpcOutcome value(const nlohmann::ordered_json& v) {
    return {true, v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
  }
  static IpcOutcome error(std::string_view message) {
    return {false, nlohmann::ordered_json(std::string(message))
                       .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)};
  }
};

// Call exactly once, from any thread.
using IpcReply = std::function<void(IpcOutcome)>;

// The command named by an IPC request path ("/" followed by the percent-encoded name); absent
// when the path is not of that form or does not decode to UTF-8 text.
std::optional<std::string> command_from_ipc_path(std::string_view path);

// The arguments of an IPC request URI: its query, percent-decoded ("" without a query); absent
// when the query does not decode.
std::optional<std::string> ipc_args_from_uri(std::string_view uri);

// The origin of the shell's local content, "<scheme>://localhost".
std::string local_origin(std::string_view local_scheme);

// Whether an Origin header may make a call at all: present, not "null", and a tuple origin.
bool is_acceptable_origin(std::string_view origin);

// The shell's error texts.
std::string unknown_command_message(std::string_view command);
std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason);

// Event names a page may listen to: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(std::string_view name);

// Listeners registered by pages, by window label. Main thread only. A window's listeners end
// when its web view starts showing a new document.
class EventListeners {
 public:
  void listen(const std::string& window_label, const std::string& event, std::int64_t id);
  void unlisten(const std::string& window_label, const std::string& event, std::int64_t id);
  void clear(const std::string& window_label);
  std::vector<std::int64_t> listeners(const std::string& window_label, const std::string& event) const;

 private:
  std::map<std::string, std::map<std::string, std::set<std::int64_t>>> by_window_;
};

// The script that hands one event to one listener of the page-global object. `payload_json`
// must be JSON text (it is embedded as a script literal).
std::string event_delivery_script(std::int64_t listener_id, std::string_view event,
                                  std::string_view payload_json);

}  // namespace quorvex
