// Strict JSON reading shared by every decoder of outside or stored text.
//
// nlohmann's reader stops at a NUL byte and accepts what came before it, keeps only the last of a
// repeated member, and writes nothing for text that is not UTF-8. The functions here close those
// gaps once, so that a text either is exactly one JSON value or fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quorvex::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Which repeated members fail a parse: called with the depth of the object that holds the member
// (a top-level object is 1, an object inside a top-level array 2) and the member's name.
using RepeatCheck = std::function<bool(std::size_t depth, std::string_view name)>;

// One step from a container down to a value in it: an array element by index, or an object
// member by name.
struct PathStep {
  bool is_index = false;
  std::size_t index = 0;    // when is_index
  std::string_view member;  // otherwise
};

// Like RepeatCheck, for a choice that depends on where the object lies: called with the steps
// from the top-level value down to the object that holds the member (none for a top-level object).
// The views are valid during the call only.
using RepeatAtCheck = std::function<bool(std::span<const PathStep> path, std::string_view name)>;

struct ParseOptions {
  // Both null: a repeated member of any object fails the parse. Otherwise it fails when a check
  // that is set answers true.
  RepeatCheck repeats_fail = {};
  RepeatAtCheck repeats_fail_at = {};
  // A leading UTF-8 byte-order mark fails the parse instead of being skipped.
  bool reject_bom = false;
};

// One JSON value with only white space around it. Errors (kInvalidArgument): "not valid JSON" (a
// syntax error, a NUL byte anywhere, a number out of range, a byte-order mark when refused) or
// "member \"NAME\" appears twice". Never throws. Time and memory grow linearly with the text.
Result<Json> parse_strict(std::string_view text, const ParseOptions& options = {});

// The value when it is a JSON integer within the signed 64-bit range; nullopt for any other value
// (fractions and exponents included, since the reader stores those as floating point).
template <typename J>
std::optional<std::int64_t> as_int64(const J& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.template get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.template get<std::int64_t>();
  return std::nullopt;
}

// Compact JSON text; invalid UTF-8 in strings is replaced by U+FFFD instead of throwing.
template <typename J>
std::string dump_replacing(const J& value) {
  return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

}  // namespace quorvex::json
