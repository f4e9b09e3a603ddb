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
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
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
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  auto out = percent_decode(path.substr(1), "/?#");
  if (!out || !is_valid_utf8(*out)) return std::nullopt;
  return out;
}

std::optional<std::string> ipc_args_from_uri(std::string_view uri) {
  if (auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
  auto q = uri.find('?');
  if (q == std::string_view::npos) return std::string();
  return percent_decode(uri.substr(q + 1), "");
}

std::string local_origin(std::string_view local_scheme) {
  return std::string(local_scheme) + "://localhost";
}

bool is_acceptable_origin(std::string_view origin) {
  if (origin.empty() || origin == "null") return false;
  auto sep = origin.find("://");
  return sep != std::string_view::npos && sep > 0 && sep + 3 < origin.size();
}

std::string unknown_command_message(std::string_view command) {
  return "command " + std::string(command) + " not found";
}

std::string invalid_args_message(std::string_view command, std::string_view key,
                                 std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

void EventListeners::listen(const std::string& window_label, const std::string& event,
                            std::int64_t id) {
  by_window_[window_label][event].insert(id);
}

void EventListeners::unlisten(const std::string& window_label, const std::string& event,
                              std::int64_t id) {
  auto w = by_window_.find(window_label);
  if (w == by_window_.end()) return;
  auto e = w->second.find(event);
  if (e == w->second.end()) return;
  e->second.erase(id);
  if (e->second.empty()) w->second.erase(e);
}

void EventListeners::clear(const std::string& window_label) { by_window_.erase(window_label); }

std::vector<std::int64_t> EventListeners::listeners(const std::string& window_label,
                                                    const std::string& event) const {
  auto w = by_window_.find(window_label);
  if (w == by_window_.end()) return {};
  auto e = w->second.find(event);
  if (e == w->second.end()) return {};
  return {e->second.begin(), e->second.end()};
}

std::string event_delivery_script(std::int64_t listener_id, std::string_view event,
                                  std::string_view payload_json) {
  std::string name = nlohmann::json(std::string(event)).dump();
  return "(function(){var q=window.__QUORVEX__;if(q&&q.__deliver)q.__deliver(" +
         std::to_string(listener_id) + "," + name + "," + std::string(payload_json) + ");})();";
}

}  // namespace quorvex
