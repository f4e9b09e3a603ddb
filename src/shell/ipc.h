// The shell's IPC records and the page-event bookkeeping; no GTK here, so tests reach it directly.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json_reply.h"

namespace quorvex {

// One command call from a page. `origin` is the Origin header the engine set on the request;
// `local` is true exactly when that origin is the shell's own local content.
struct IpcCall {
  std::string command;
  std::string args;  // the request's query, decoded: JSON text of an object, or anything else
  std::string window_label;
  std::string origin;
  bool local = false;
};

// The answer of a call: the commands' reply type, shared with the dispatcher.
using IpcOutcome = JsonReply;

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

// Event names a page may listen to: letters, digits, '-', '/', ':' and '_', not empty.
bool is_valid_event_name(std::string_view name);

// The shell's command that adds an event listener; its grant also admits the event channel.
inline constexpr std::string_view kListenCommand = "plugin:event|listen";

// The internal command with which a document's page script opens its event channel. It is not
// in the access table: the shell checks it as `kListenCommand`.
inline constexpr std::string_view kEventChannelCommand = "plugin:event|channel";

// A channel key as the page script makes it: 32 lowercase hex digits.
bool is_valid_channel_key(std::string_view key);

// Page event listeners, kept per channel. A channel is one document's: its page script opens it
// with a key of its own, and the shell records the window label of the calling web view and the
// Origin the engine set. Listening and unlistening must come with the same key, label and origin,
// so a frame can add listeners only to a channel of its own origin, and an event sent down a
// channel reaches only the document that opened it. Main thread only.
class EventChannels {
 public:
  // Channels open at once in all windows; each holds a socket pair.
  static constexpr std::size_t kMaxChannels = 64;

  struct Listener {
    std::string channel;
    std::string origin;
    bool local = false;
    std::int64_t id = 0;
  };

  // False when the key is already open or kMaxChannels are.
  bool open(const std::string& key, const std::string& window_label, const std::string& origin, bool local);
  void close(const std::string& key);
  // Closes every channel of the window; answers their keys.
  std::vector<std::string> close_window(const std::string& window_label);
  // False (and nothing changes) when no channel `key` was opened from this window and origin.
  bool listen(const std::string& key, const std::string& window_label, const std::string& origin,
              const std::string& event, std::int64_t id);
  bool unlisten(const std::string& key, const std::string& window_label, const std::string& origin,
                const std::string& event, std::int64_t id);
  // Every listener of `event` in the window's channels.
  std::vector<Listener> listeners(const std::string& window_label, const std::string& event) const;
  std::size_t size() const { return channels_.size(); }

 private:
  struct Channel {
    std::string window_label;
    std::string origin;
    bool local = false;
    std::map<std::string, std::set<std::int64_t>> listeners;
  };
  Channel* find(const std::string& key, const std::string& window_label, const std::string& origin);
  std::map<std::string, Channel> channels_;
};

// One event as the page script reads it from its channel: a JSON object on one line.
std::string event_line(std::int64_t listener_id, std::string_view event,
                       const nlohmann::ordered_json& payload);

}  // namespace quorvex
