#include "store/draft_json.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/json.h"
#include "common/result.h"

namespace quorvex {
namespace {

using Json = nlohmann::json;
using nlohmann::ordered_json;

// Takes the texts out of `element`, which is left for destruction.
std::optional<EvidenceItem> evidence_item(Json& element) {
  Json* app = nullptr;
  Json* title = nullptr;
  const Json* minutes = nullptr;
  if (element.is_object()) {
    auto find = [&](const char* name) -> Json* {
      auto it = element.find(name);
      return it == element.end() ? nullptr : &*it;
    };
    app = find("app");
    title = find("title");
    minutes = find("minutes");
  } else if (element.is_array() && element.size() == 3) {
    app = &element[0];
    title = &element[1];
    minutes = &element[2];
  }
  if (app == nullptr || title == nullptr || minutes == nullptr || !app->is_string() || !title->is_string()) {
    return std::nullopt;
  }
  std::optional<std::int64_t> m = json::as_int64(*minutes);
  if (!m) return std::nullopt;
  return EvidenceItem{std::move(app->get_ref<std::string&>()), std::move(title->get_ref<std::string&>()), *m};
}

// A column is exactly one JSON value: no byte-order mark (the parser would skip it), and no NUL
// (the parser would stop there), both of which the strict reader refuses.
json::ParseOptions column_options(json::RepeatCheck repeats_fail) {
  json::ParseOptions options;
  options.reject_bom = true;
  options.repeats_fail = std::move(repeats_fail);
  return options;
}

// Anything parsed as a column: absent when the text is not exactly one JSON value.
std::optional<Json> parse_column(std::string_view text, json::RepeatCheck repeats_fail) {
  Result<Json> parsed = json::parse_strict(text, column_options(std::move(repeats_fail)));
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

template <typename J>
std::string dump_or_empty(const J& value) {
  try {
    return value.dump();  // compact; throws on text that is not UTF-8
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

ordered_json evidence_to_json(const EvidenceItem& item) {
  ordered_json j = ordered_json::object();
  j["app"] = item.app;
  j["title"] = item.title;
  j["minutes"] = item.minutes;
  return j;
}

ordered_json draft_to_json(const Draft& draft) {
  ordered_json evidence = ordered_json::array();
  for (const EvidenceItem& item : draft.evidence) evidence.push_back(evidence_to_json(item));
  ordered_json j = ordered_json::object();
  j["id"] = draft.id;
  j["day"] = draft.day;
  j["candidateId"] = draft.candidate_id;
  j["startTs"] = draft.start_ts;
  j["endTs"] = draft.end_ts;
  j["durationMin"] = draft.duration_min;
  j["confidence"] = std::isfinite(draft.confidence) ? ordered_json(draft.confidence) : ordered_json(nullptr);
  j["source"] = draft.source;
  j["status"] = draft.status;
  j["signalKeys"] = draft.signal_keys;
  j["evidence"] = std::move(evidence);
  return j;
}

std::string signal_keys_to_column(const std::vector<std::string>& keys) {
  return dump_or_empty(ordered_json(keys));
}

std::string evidence_to_column(const std::vector<EvidenceItem>& evidence) {
  ordered_json list = ordered_json::array();
  for (const EvidenceItem& item : evidence) list.push_back(evidence_to_json(item));
  return dump_or_empty(list);
}

std::vector<std::string> signal_keys_from_column(std::string_view text) {
  try {
    // Only strings count here, so a repeated member can never reach a key.
    std::optional<Json> column = parse_column(text, [](std::size_t, std::string_view) { return false; });
    if (!column || !column->is_array()) return {};
    Json& parsed = *column;
    std::vector<std::string> keys;
    keys.reserve(parsed.size());
    for (Json& v : parsed) {
      if (!v.is_string()) return {};
      keys.push_back(std::move(v.get_ref<std::string&>()));
    }
    return keys;
  } catch (const std::exception&) {
    return {};
  }
}

std::vector<EvidenceItem> evidence_from_column(std::string_view text) {
  try {
    // The tree keeps only the last of repeated members, so repeats of an element's three fields
    // (objects at depth 2, inside the outer array) are refused while parsing.
    std::optional<Json> column = parse_column(text, [](std::size_t depth, std::string_view name) {
      return depth == 2 && (name == "app" || name == "title" || name == "minutes");
    });
    if (!column || !column->is_array()) return {};
    Json& parsed = *column;
    std::vector<EvidenceItem> items;
    items.reserve(parsed.size());
    for (Json& element : parsed) {
      std::optional<EvidenceItem> item = evidence_item(element);
      if (!item) return {};
      items.push_back(std::move(*item));
    }
    return items;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace quorvex
