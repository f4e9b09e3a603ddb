#include "store/draft_json.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "common/text.h"

namespace quorvex {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// A JSON integer that fits a signed 64-bit value; fractions and exponents are not integers.
std::optional<std::int64_t> as_int64(const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

// Takes the texts out of `element`, which is left for destruction.
std::optional<EvidenceItem> evidence_item(json& element) {
  json* app = nullptr;
  json* title = nullptr;
  const json* minutes = nullptr;
  if (element.is_object()) {
    auto find = [&](const char* name) -> json* {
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
  std::optional<std::int64_t> m = as_int64(*minutes);
  if (!m) return std::nullopt;
  return EvidenceItem{std::move(app->get_ref<std::string&>()), std::move(title->get_ref<std::string&>()), *m};
}

// Texts the parser would accept although they are not JSON: it skips a leading byte-order mark
// and takes a NUL byte for the end of input, ignoring whatever follows. A raw NUL is never valid
// JSON (inside strings it must be escaped).
bool parser_would_misread(std::string_view text) {
  return text.starts_with("\xEF\xBB\xBF") || contains_nul(text);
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
    if (parser_would_misread(text)) return {};
    json parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) return {};
    std::vector<std::string> keys;
    keys.reserve(parsed.size());
    for (json& v : parsed) {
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
    if (parser_would_misread(text)) return {};
    // The tree keeps only the last of repeated members, so repeats of the three fields are caught
    // while parsing. Keys at depth 2 belong to the elements of the outer array.
    bool repeated = false;
    unsigned seen = 0;  // one bit per field of the element being parsed
    auto watch = [&](int depth, json::parse_event_t event, json& parsed) {
      if (event == json::parse_event_t::object_start && depth == 1) {
        seen = 0;
      } else if (event == json::parse_event_t::key && depth == 2) {
        const auto& name = parsed.get_ref<const std::string&>();
        const unsigned bit = name == "app" ? 1U : name == "title" ? 2U : name == "minutes" ? 4U : 0U;
        if ((seen & bit) != 0) repeated = true;
        seen |= bit;
      }
      return true;
    };
    json parsed = json::parse(text, watch, /*allow_exceptions=*/false);
    if (repeated || !parsed.is_array()) return {};
    std::vector<EvidenceItem> items;
    items.reserve(parsed.size());
    for (json& element : parsed) {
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
