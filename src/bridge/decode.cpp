#include "bridge/decode.h"

#include <array>
#include <span>
#include <utility>

#include "common/json.h"

namespace quorvex {
namespace {

using json::Json;
using json::PathStep;

constexpr std::array<std::string_view, 4> kSpanFields = {"host", "title", "startTs", "endTs"};
constexpr std::array<std::string_view, 1> kBatchFields = {"spans"};
constexpr std::array<std::string_view, 1> kOpenFields = {"path"};

Error decode_error(std::string message) {
  return make_error(ErrorCode::kInvalidArgument, std::move(message));
}

Error wrong_type(std::string_view field, std::string_view expected = {}) {
  std::string message = "invalid type for `" + std::string(field) + "`";
  if (!expected.empty()) message += ", expected " + std::string(expected);
  return decode_error(std::move(message));
}

Error missing(std::string_view field) { return decode_error("missing field `" + std::string(field) + "`"); }

bool is_one_of(std::string_view name, std::span<const std::string_view> fields) {
  for (std::string_view field : fields) {
    if (name == field) return true;
  }
  return false;
}

// The value of each field of a record, or null where a member is absent: by name from an object,
// by position from an array of exactly as many elements as the record has fields.
template <std::size_t N>
Result<std::array<Json*, N>> record_fields(Json& value, std::string_view record,
                                           const std::array<std::string_view, N>& fields) {
  std::array<Json*, N> out{};
  if (value.is_array()) {
    if (value.size() != N) {
      return decode_error("invalid length " + std::to_string(value.size()) + ", expected " +
                          std::string(record) + " with " + std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < N; ++i) out[i] = &value[i];
    return out;
  }
  if (!value.is_object()) return decode_error("invalid type: expected " + std::string(record));
  for (std::size_t i = 0; i < N; ++i) {
    const auto it = value.find(fields[i]);
    if (it != value.end()) out[i] = &*it;
  }
  return out;
}

Result<std::string> text_field(Json* value, std::string_view field) {
  if (value == nullptr) return missing(field);
  if (value->is_structured()) return wrong_type(field);
  if (!value->is_string()) return wrong_type(field, "a string");
  return std::move(value->get_ref<std::string&>());
}

Result<std::int64_t> ts_field(const Json* value, std::string_view field) {
  if (value == nullptr) return missing(field);
  if (value->is_structured()) return wrong_type(field);
  const std::optional<std::int64_t> ts = json::as_int64(*value);
  if (!ts) return wrong_type(field, "i64");
  return *ts;
}

Result<WebSpan> span_from(Json& value) {
  auto fields = record_fields(value, describe_web_span(), kSpanFields);
  if (!fields) return fields.error();
  WebSpan span;
  auto host = text_field((*fields)[0], kSpanFields[0]);
  if (!host) return host.error();
  auto title = text_field((*fields)[1], kSpanFields[1]);
  if (!title) return title.error();
  const auto start = ts_field((*fields)[2], kSpanFields[2]);
  if (!start) return start.error();
  const auto end = ts_field((*fields)[3], kSpanFields[3]);
  if (!end) return end.error();
  return WebSpan{std::move(*host), std::move(*title), *start, *end};
}

// `value` is known to be an array.
Result<std::vector<WebSpan>> spans_from(Json& value) {
  std::vector<WebSpan> spans;
  spans.reserve(value.size());
  for (Json& element : value) {
    auto span = span_from(element);
    if (!span) return span.error();
    spans.push_back(std::move(*span));
  }
  return spans;
}

Result<SpanBatch> batch_from(Json& value) {
  auto fields = record_fields(value, describe_span_batch(), kBatchFields);
  if (!fields) return fields.error();
  Json* spans = (*fields)[0];
  if (spans == nullptr) return missing(kBatchFields[0]);
  if (spans->is_object()) return decode_error("invalid type: map, expected a sequence");
  if (!spans->is_array()) return wrong_type(kBatchFields[0], "a sequence");
  auto list = spans_from(*spans);
  if (!list) return list.error();
  return SpanBatch{std::move(*list)};
}

Result<OpenRequest> open_request_from(Json& value) {
  auto fields = record_fields(value, describe_open_request(), kOpenFields);
  if (!fields) return fields.error();
  Json* path = (*fields)[0];
  if (path == nullptr || path->is_null()) return OpenRequest{};
  if (path->is_structured()) return wrong_type(kOpenFields[0]);
  if (!path->is_string()) return wrong_type(kOpenFields[0], "a string or null");
  return OpenRequest{std::move(path->get_ref<std::string&>())};
}

// A repeated member fails the body only when it is a field of the record that holds it; any
// other object, inside an ignored member or not, may repeat its members.
Result<Json> parse_body(std::string_view text, json::RepeatAtCheck record_repeat) {
  json::ParseOptions options;
  options.reject_bom = true;
  options.repeats_fail_at = std::move(record_repeat);
  return json::parse_strict(text, options);
}

bool is_span_field(std::string_view name) { return is_one_of(name, kSpanFields); }

// The path of a span in a batch: an element of its `spans` member, or of its first element.
bool is_span_in_batch(std::span<const PathStep> path) {
  if (path.size() != 2 || !path[1].is_index) return false;
  const PathStep& spans = path[0];
  return spans.is_index ? spans.index == 0 : spans.member == kBatchFields[0];
}

}  // namespace

std::string_view describe_span_batch() { return "struct SpanBatch"; }
std::string_view describe_web_span() { return "struct WebSpan"; }
std::string_view describe_open_request() { return "struct OpenRequest"; }

Result<SpanBatch> deserialize_span_batch(std::string_view text) {
  auto value = parse_body(text, [](std::span<const PathStep> path, std::string_view name) {
    if (path.empty()) return is_one_of(name, kBatchFields);
    return is_span_in_batch(path) && is_span_field(name);
  });
  if (!value) return value.error();
  return batch_from(*value);
}

Result<std::vector<WebSpan>> deserialize_web_span_list(std::string_view text) {
  auto value = parse_body(text, [](std::span<const PathStep> path, std::string_view name) {
    return path.size() == 1 && path[0].is_index && is_span_field(name);
  });
  if (!value) return value.error();
  if (value->is_object()) return decode_error("invalid type: map, expected a sequence");
  if (!value->is_array()) return decode_error("invalid type: expected a sequence");
  return spans_from(*value);
}

Result<WebSpan> deserialize_web_span(std::string_view text) {
  auto value = parse_body(text, [](std::span<const PathStep> path, std::string_view name) {
    return path.empty() && is_span_field(name);
  });
  if (!value) return value.error();
  return span_from(*value);
}

Result<OpenRequest> deserialize_open_request(std::string_view text) {
  auto value = parse_body(text, [](std::span<const PathStep> path, std::string_view name) {
    return path.empty() && is_one_of(name, kOpenFields);
  });
  if (!value) return value.error();
  return open_request_from(*value);
}

}  // namespace quorvex
