// Decoding bodies of the largest size the bridge keeps (524288 bytes).
#include <benchmark/benchmark.h>

#include <string>

#include "bridge/decode.h"
#include "bridge/handler.h"

namespace {

std::string full_batch() {
  std::string body = R"({"spans":[)";
  const std::string span =
      R"({"host":"docs.example.org","title":"Quarterly planning - Docs","startTs":1759989600000,"endTs":1759989660000})";
  bool first = true;
  while (body.size() + span.size() + 3 < quorvex::kMaxBodyBytes) {
    if (!first) body += ',';
    body += span;
    first = false;
  }
  return body + "]}";
}

void BM_DecodeFullSpanBatch(benchmark::State& state) {
  const std::string body = full_batch();
  for (auto _ : state) {
    auto batch = quorvex::deserialize_span_batch(body);
    benchmark::DoNotOptimize(batch);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeFullSpanBatch);

// "/open" decodes any page's body, without a key: a full body of empty objects is the most
// containers a body can hold, and the reader must stay linear in them.
void BM_DecodeFullBodyOfObjectsAsOpenRequest(benchmark::State& state) {
  std::string body = "[{}";
  while (body.size() + 4 < quorvex::kMaxBodyBytes) body += ",{}";
  body += "]";
  for (auto _ : state) {
    auto open = quorvex::deserialize_open_request(body);
    benchmark::DoNotOptimize(open);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_DecodeFullBodyOfObjectsAsOpenRequest);

}  // namespace
