// The answer to one call from a page: a JSON value, or an error sent as a JSON value (usually a
// string). The page's promise resolves with `json` when `ok` and rejects with it otherwise.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"

namespace quorvex {

struct JsonReply {
  bool ok = true;
  std::string json = "null";  // JSON text; a default reply is the value null

  static JsonReply value(const json::OrderedJson& v) { return {true, json::dump_replacing(v)}; }
  // `message` as a JSON string; invalid UTF-8 in it becomes U+FFFD.
  static JsonReply error(std::string_view message) {
    return {false, json::dump_replacing(json::OrderedJson(std::string(message)))};
  }
};

}  // namespace quorvex
