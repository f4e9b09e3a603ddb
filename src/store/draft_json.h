// JSON forms of `Draft` and `EvidenceItem`, and the text forms of the two list columns.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "store/records.h"

namespace quorvex {

// {"app","title","minutes"} in this order.
nlohmann::ordered_json evidence_to_json(const EvidenceItem& item);
// All eleven members in record order; a non-finite confidence is written as null.
nlohmann::ordered_json draft_to_json(const Draft& draft);

// Compact column texts: ["a","b"] and [{"app":..,"title":..,"minutes":..}]. A list that cannot be
// serialised gives the empty text.
std::string signal_keys_to_column(const std::vector<std::string>& keys);
std::string evidence_to_column(const std::vector<EvidenceItem>& evidence);

// Strict column reads: anything but a JSON array of strings gives the empty list.
std::vector<std::string> signal_keys_from_column(std::string_view text);
// Each element an object with "app", "title", "minutes" once each (others ignored) or a
// three-element array; "minutes" a signed 64-bit JSON integer. Any bad element gives the empty list.
std::vector<EvidenceItem> evidence_from_column(std::string_view text);

}  // namespace quorvex
