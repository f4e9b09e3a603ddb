// The bridge's body decoders on arbitrary text. Whatever decodes must decode again, to the same
// record, from its own JSON form.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "bridge/decode.h"
#include "fuzz_support.h"

namespace {

using namespace quorvex;
using nlohmann::ordered_json;

// The field names match the span bodies the decoders read. ordered_json keeps insertion order, so
// the dumped text is the same each time.
ordered_json span_json(const WebSpan& span) {
  return {{"host", span.host}, {"title", span.title}, {"startTs", span.start_ts}, {"endTs", span.end_ts}};
}

// An empty list becomes "[]".
ordered_json spans_json(const std::vector<WebSpan>& spans) {
  ordered_json list = ordered_json::array();
  for (const WebSpan& span : spans) list.push_back(span_json(span));
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);

  // Each decoder is tried on the same text on its own; one text may decode under several of them.
  if (auto batch = deserialize_span_batch(text)) {
    // The batch is wrapped as {"spans": [...]} before it is decoded again.
    const ordered_json again = {{"spans", spans_json(batch->spans)}};
    auto decoded = deserialize_span_batch(again.dump());
    FUZZ_CHECK(decoded.ok() && *decoded == *batch, "a decoded span batch decodes again from its JSON form");
  }
  if (auto list = deserialize_web_span_list(text)) {
    // The list decoder takes a bare array, so no wrapper is added.
    auto decoded = deserialize_web_span_list(spans_json(*list).dump());
    FUZZ_CHECK(decoded.ok() && *decoded == *list, "a decoded span list decodes again from its JSON form");
  }
  if (auto span = deserialize_web_span(text)) {
    auto decoded = deserialize_web_span(span_json(*span).dump());
    FUZZ_CHECK(decoded.ok() && *decoded == *span, "a decoded web span decodes again from its JSON form");
  }
  if (auto open = deserialize_open_request(text)) {
    // A missing path is written as JSON null, so null must decode back to an empty path.
    const ordered_json again = {{"path", open->path ? ordered_json(*open->path) : ordered_json(nullptr)}};
    auto decoded = deserialize_open_request(again.dump());
    FUZZ_CHECK(decoded.ok() && *decoded == *open, "a decoded open request decodes again from its JSON form");
  }
  // A failed property aborts inside FUZZ_CHECK; any input that gets here returns 0.
  return 0;
}
