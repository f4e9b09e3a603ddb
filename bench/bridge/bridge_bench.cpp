// Decoding a span post of the largest size the bridge keeps (524288 bytes).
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

}  // namespace
