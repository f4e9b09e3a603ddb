// Request bodies of the bridge and their decoders.
//
// Every record decodes from a JSON object by member name or from a JSON array of its fields in
// the order declared below (the positional form, exactly that many elements). Members with other
// names are ignored, whatever they hold (repeated members too); a field named twice fails the
// whole body. `startTs` and `endTs` decode only
// from JSON integers in the signed 64-bit range, never from a number with a fraction or an
// exponent. The decoders parse the whole text into a tree first (common/json.h, so the text is
// exactly one JSON value) and then read the records from it: time and memory grow linearly with
// the text, which the bridge caps at kMaxBodyBytes.
//
// Error messages name the expected record ("struct WebSpan", ...) and are for logs and tests only;
// the bridge never sends them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex {

struct WebSpan {
  std::string host;
  std::string title;
  std::int64_t start_ts = 0;  // epoch ms
  std::int64_t end_ts = 0;    // epoch ms
  bool operator==(const WebSpan&) const = default;
};

struct SpanBatch {
  std::vector<WebSpan> spans;
  bool operator==(const SpanBatch&) const = default;
};

struct OpenRequest {
  std::optional<std::string> path;  // absent for a missing member or null
  bool operator==(const OpenRequest&) const = default;
};

// Each takes one complete JSON text (UTF-8 already checked by the caller); a text holding a NUL
// byte fails, whatever precedes it.
Result<SpanBatch> deserialize_span_batch(std::string_view text);
// The value of `spans`: an array of `WebSpan`, decoded element by element.
Result<std::vector<WebSpan>> deserialize_web_span_list(std::string_view text);
Result<WebSpan> deserialize_web_span(std::string_view text);
Result<OpenRequest> deserialize_open_request(std::string_view text);

// The expectation texts used in the decoders' errors.
std::string_view describe_span_batch();    // "struct SpanBatch"
std::string_view describe_web_span();      // "struct WebSpan"
std::string_view describe_open_request();  // "struct OpenRequest"

}  // namespace quorvex
