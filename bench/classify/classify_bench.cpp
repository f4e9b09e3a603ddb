// Grouping and draft generation on large synthetic days, against an in-memory store. The active-time
// rule is a sweep, so every stage should grow close to linearly with the number of spans.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <unordered_map>

#include "classify/drafts.h"
#include "classify/grouping.h"

namespace quorvex {
namespace {

// The day key handed to grouping and draft generation, and the first span start; kDayStart is also
// the timestamp argument of every group_activity and build_drafts call.
constexpr const char* kDay = "2026-12-16";
constexpr Timestamp kDayStart = 1'797'379'200'000;
// Window spans take their application from i % 40, so apps 0, 5, 10 and so on (8 of the 40) are
// browsers by index.
constexpr int kApps = 40;

// Answers the canned day and rules; writes are dropped.
class MemoryStore final : public ActivityStore {
 public:
  // spans_for_day returns this vector by value, so every timed call also pays for copying the
  // whole day.
  std::vector<Span> spans;
  std::unordered_map<std::string, std::string> rules;

  std::vector<Span> spans_for_day(std::string_view) override { return spans; }
  std::vector<std::string> resolved_signal_keys(std::string_view) override { return {}; }
  std::vector<ResolvedWindow> resolved_windows(std::string_view) override { return {}; }
  // Only keys with a rule appear in the result; a key given twice yields one entry.
  std::unordered_map<std::string, std::string> rules_for_keys(const std::vector<std::string>& keys) override {
    std::unordered_map<std::string, std::string> out;
    for (const std::string& k : keys) {
      if (auto it = rules.find(k); it != rules.end()) out.emplace(k, it->second);
    }
    return out;
  }
  std::unordered_map<std::string, StoredAssignment> llm_assignments_for_keys(
      std::string_view, const std::vector<std::string>&) override {
    return {};
  }
  std::unordered_map<std::string, StoredSkip> llm_skips_for_keys(std::string_view,
                                                                 const std::vector<std::string>&) override {
    return {};
  }
  // Writes are dropped, so every iteration starts from the same store state.
  void put_llm_assignments(std::string_view, const std::vector<AssignmentItem>&, Timestamp) override {}
  void put_llm_skips(std::string_view, const std::vector<SkipItem>&, Timestamp) override {}
  void replace_pending_drafts(std::string_view, const std::vector<Draft>&) override {}
  std::vector<std::string> reconcile_pushed_drafts(std::string_view,
                                                   const std::vector<std::string>&) override {
    return {};
  }
};

// `n` spans in start order, a quarter of them web spans that fall inside browser time; window
// spans cycle through 40 applications (every fifth a browser) with a few titles each. Half of the
// window keys and a third of the hosts have rules to 8 candidates.
MemoryStore synthetic_day(std::int64_t n) {
  MemoryStore store;
  // A fixed seed gives the same first n spans at every size and on every run.
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int> length(60'000, 600'000);
  std::uniform_int_distribution<int> gap(0, 120'000);
  Timestamp t = kDayStart;
  for (std::int64_t i = 0; i < n; ++i) {
    // Spans with i % 4 == 3 are web spans, and i is at least 3 there, so back() always exists.
    // That span is always a browser span, because i % 4 == 2 forces it. With lengths of at least
    // 60000 ms, start + 10000 stays below end - 5000.
    if (i % 4 == 3) {
      const Span& browser = store.spans.back();
      const std::string host = "host" + std::to_string(i % 97) + ".example";
      store.spans.push_back(Span{"web", "Page " + std::to_string(i % 13), "web::" + host,
                                 browser.start_ts + 10'000, browser.end_ts - 5'000});
      // emplace keeps the first candidate for a host; hosts repeat every 97 spans.
      if (i % 3 == 0) store.rules.emplace("web::" + host, "c" + std::to_string(i % 8));
      continue;
    }
    const int app = static_cast<int>(i % kApps);
    const bool browser = app % 5 == 0 || i % 4 == 2;
    const std::string name = browser ? "Firefox" : "App" + std::to_string(app);
    const std::string title = "Title " + std::to_string(i % 7);
    // Every browser span shares the single key "firefox", whatever its title; other windows key on
    // application and title.
    std::string key = browser ? "firefox" : "app" + std::to_string(app) + "::title " + std::to_string(i % 7);
    // Each window span starts 0 to 120000 ms after the previous one ends and lasts 60000 to 600000
    // ms, so window spans never overlap and stay in start order.
    const Timestamp start = t + gap(rng);
    const Timestamp end = start + length(rng);
    // Even apps only, so rules point at c0, c2, c4 or c6; emplace keeps the first rule for a key.
    if (app % 2 == 0) store.rules.emplace(key, "c" + std::to_string(app % 8));
    store.spans.push_back(Span{name, title, std::move(key), start, end});
    t = end;
  }
  return store;
}

std::vector<Candidate> candidates() {
  std::vector<Candidate> out;
  // Ids c0 to c7, the same ids the synthetic rules point at.
  for (int i = 0; i < 8; ++i) out.push_back(Candidate{"c" + std::to_string(i)});
  return out;
}

void BM_MeasureSpanActivity(benchmark::State& state) {
  const MemoryStore store = synthetic_day(state.range(0));
  for (auto _ : state) {
    // The WebOverlap is built inside the loop, so its construction is timed along with the
    // measurement.
    const WebOverlap web(store.spans);
    benchmark::DoNotOptimize(measure_span_activity(store.spans, web));
  }
  // The span count is the n that Complexity fits against.
  state.SetComplexityN(state.range(0));
}

void BM_GroupActivity(benchmark::State& state) {
  MemoryStore store = synthetic_day(state.range(0));
  const auto cs = candidates();
  for (auto _ : state)
    benchmark::DoNotOptimize(group_activity(kDay, cs, std::nullopt, false, store, kDayStart));
  state.SetComplexityN(state.range(0));
}

void BM_BuildDrafts(benchmark::State& state, bool split) {
  MemoryStore store = synthetic_day(state.range(0));
  const auto cs = candidates();
  // The same two assignments at every size; "app1::title 1" occurs from i = 1 onward.
  const std::vector<Assignment> assignments = {{"app1::title 1", "c1", 0.9}, {"app3::title 2", "c2", 0.4}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(build_drafts(kDay, cs, std::nullopt, assignments, split, store, kDayStart));
  }
  state.SetComplexityN(state.range(0));
}

// Three sizes each, fitted to n log n, to check for close to linear growth.
BENCHMARK(BM_MeasureSpanActivity)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Complexity(benchmark::oNLogN);
BENCHMARK(BM_GroupActivity)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Complexity(benchmark::oNLogN);
// BM_BuildDrafts is registered twice, with split false as per_candidate and split true as
// split_blocks.
BENCHMARK_CAPTURE(BM_BuildDrafts, per_candidate, false)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Complexity(benchmark::oNLogN);
BENCHMARK_CAPTURE(BM_BuildDrafts, split_blocks, true)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Complexity(benchmark::oNLogN);

}  // namespace
}  // namespace quorvex

// Supplies main for this benchmark binary.
BENCHMARK_MAIN();
