/*
 * Turns the path and query of an IPC request into a command name and argument text, checks
 * origins, event names and channel keys by their form, and keeps the registry of page event
 * channels. EventChannels maps each channel key to the window label, origin and local flag
 * recorded at open, plus its listener ids per event. listen and unlisten reach a channel only
 * through find, so the key, label and origin must all match. event_line gives the text written
 * down a channel for one listener.
 */
#include "shell/ipc.h"

#include "common/text.h"

namespace quorvex {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; `stop` characters must not appear unescaped.
std::optional<std::string> percent_decode(std::string_view text, std::string_view stop) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // An escape needs two more characters: "%4" at the end of the text is refused, "%41" gives
      // 'A'.
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Escaped stop characters pass: "%2F" gives 2*16+15 = 47, a '/', which unescaped would be
      // refused.
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (stop.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> command_from_ipc_path(std::string_view path) {
  // A bare "/" is refused, so a decoded command is never empty.
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  auto out = percent_decode(path.substr(1), "/?#");
  if (!out || !is_valid_utf8(*out)) return std::nullopt;
  return out;
}

std::optional<std::string> ipc_args_from_uri(std::string_view uri) {
  // The fragment is cut first, so a '?' inside it does not start a query.
  if (auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
  auto q = uri.find('?');
  // No query counts as decoded empty arguments, not as failure; '+' is kept as it is, never made a
  // space.
  if (q == std::string_view::npos) return std::string();
  return percent_decode(uri.substr(q + 1), "");
}

std::string local_origin(std::string_view local_scheme) { return std::string(local_scheme) + "://localhost"; }

bool is_acceptable_origin(std::string_view origin) {
  if (origin.empty() || origin == "null") return false;
  auto sep = origin.find("://");
  return sep != std::string_view::npos && sep > 0 && sep + 3 < origin.size();
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_valid_channel_key(std::string_view key) {
  // Uppercase hex digits fail, as do keys of any other length.
  if (key.size() != 32) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool EventChannels::open(const std::string& key, const std::string& window_label, const std::string& origin,
                         bool local) {
  // A duplicate key leaves the open channel and its listeners as they were.
  if (channels_.size() >= kMaxChannels || channels_.contains(key)) return false;
  channels_[key] = Channel{window_label, origin, local, {}};
  return true;
}

void EventChannels::close(const std::string& key) { channels_.erase(key); }

std::vector<std::string> EventChannels::close_window(const std::string& window_label) {
  std::vector<std::string> keys;
  for (auto it = channels_.begin(); it != channels_.end();) {
    if (it->second.window_label == window_label) {
      keys.push_back(it->first);
      // erase answers the next element, so the walk goes on without a dangling iterator.
      it = channels_.erase(it);
    } else {
      ++it;
    }
  }
  return keys;
}

EventChannels::Channel* EventChannels::find(const std::string& key, const std::string& window_label,
                                            const std::string& origin) {
  auto it = channels_.find(key);
  // A known key alone is not enough: another window or origin gets null.
  if (it == channels_.end() || it->second.window_label != window_label || it->second.origin != origin) {
    return nullptr;
  }
  return &it->second;
}

bool EventChannels::listen(const std::string& key, const std::string& window_label, const std::string& origin,
                           const std::string& event, std::int64_t id) {
  Channel* c = find(key, window_label, origin);
  if (c == nullptr) return false;
  // The ids form a set, so listening twice with one id stores it once.
  c->listeners[event].insert(id);
  return true;
}

bool EventChannels::unlisten(const std::string& key, const std::string& window_label,
                             const std::string& origin, const std::string& event, std::int64_t id) {
  Channel* c = find(key, window_label, origin);
  if (c == nullptr) return false;
  auto e = c->listeners.find(event);
  // Unlistening from an event with no listeners still succeeds.
  if (e == c->listeners.end()) return true;
  e->second.erase(id);
  if (e->second.empty()) c->listeners.erase(e);
  return true;
}

std::vector<EventChannels::Listener> EventChannels::listeners(const std::string& window_label,
                                                              const std::string& event) const {
  std::vector<Listener> out;
  for (const auto& [key, c] : channels_) {
    if (c.window_label != window_label) continue;
    auto e = c.listeners.find(event);
    if (e == c.listeners.end()) continue;
    // One entry per id, ordered by channel key, then by id.
    for (std::int64_t id : e->second) out.push_back({key, c.origin, c.local, id});
  }
  return out;
}

std::string event_line(std::int64_t listener_id, std::string_view event,
                       const nlohmann::ordered_json& payload) {
  // ordered_json keeps the keys in this order, and the replace handler puts U+FFFD where strings
  // hold invalid UTF-8 instead of throwing.
  nlohmann::ordered_json line = {{"id", listener_id}, {"event", std::string(event)}, {"payload", payload}};
  // JSON text escapes every line break inside strings, so the line ends only here.
  return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace quorvex
