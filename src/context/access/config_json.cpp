/*
 * Wraps the strict JSON parser and the member checks so that every configuration error is
 * kInvalidArgument prefixed with the file's path. The manifest and grant readers can then pass
 * errors through unchanged and still name their source. Each accessor validates before it reads:
 * check_members rejects unknown keys, and string_list tells an absent member apart from a
 * malformed one.
 */
#include "context/access/config_json.h"

#include "common/json.h"

namespace quorvex::access_config {

Error fatal(std::string_view path, std::string_view what) {
  return make_error(ErrorCode::kInvalidArgument, std::string(path) + ": " + std::string(what));
}

Result<nlohmann::json> parse_strict(std::string_view path, std::string_view text) {
  auto doc = json::parse_strict(text);
  // The parser's own message is kept and only prefixed, so the caller sees "PATH: " followed by
  // it.
  if (!doc) return fatal(path, doc.error().message);
  return doc;
}

Result<void> check_members(std::string_view path, const nlohmann::json& object,
                           std::initializer_list<std::string_view> known) {
  if (!object.is_object()) return fatal(path, "expected a JSON object");
  for (const auto& [key, value] : object.items()) {
    bool ok = false;
    // A linear scan; for a table file's three names this is at most three comparisons per member.
    for (std::string_view k : known) ok = ok || key == k;
    if (!ok) return fatal(path, "unknown member \"" + key + "\"");
  }
  return {};
}

Result<std::optional<std::vector<std::string>>> string_list(std::string_view path,
                                                            const nlohmann::json& object,
                                                            std::string_view member) {
  const auto it = object.find(member);
  // An empty optional rather than an empty list, so callers can tell "not given" from "given as
  // []".
  if (it == object.end()) return std::optional<std::vector<std::string>>{};
  if (!it->is_array()) return fatal(path, "\"" + std::string(member) + "\" must be a list of strings");
  std::vector<std::string> out;
  for (const auto& item : *it) {
    // One non-string element rejects the whole list; nothing partial is returned.
    if (!item.is_string()) return fatal(path, "\"" + std::string(member) + "\" must be a list of strings");
    out.push_back(item.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

}  // namespace quorvex::access_config
