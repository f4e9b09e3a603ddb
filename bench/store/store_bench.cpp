// Reads on the hot paths of draft generation: a day's spans, keyed lookups and the JSON columns.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "store/draft_json.h"
#include "store/store.h"

namespace quorvex {
namespace {

// A store in a fresh temporary directory, removed afterwards.
class BenchStore {
 public:
  BenchStore() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvex-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    dir_ = templ;
    auto opened = open_store(dir_.string());
    if (!opened.ok()) std::abort();
    store_ = *opened;
  }
  ~BenchStore() {
    store_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  BenchStore(const BenchStore&) = delete;
  BenchStore& operator=(const BenchStore&) = delete;
  Store& operator*() { return *store_; }
  Store* operator->() { return store_.get(); }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
};

void BM_SpansForDay(benchmark::State& state) {
  BenchStore store;
  // A busy day of 5-second samples folds into a few hundred spans; each insert is its own commit.
  for (int i = 0; i < state.range(0); ++i) {
    store->insert_span("2024-05-01", "code", "main.cpp - project", "code::main.cpp - project",
                       static_cast<Timestamp>(i) * 60000, static_cast<Timestamp>(i) * 60000 + 59000);
  }
  for (auto _ : state) benchmark::DoNotOptimize(store->spans_for_day("2024-05-01"));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SpansForDay)->Arg(100)->Arg(400);

void BM_RulesForKeys(benchmark::State& state) {
  BenchStore store;
  std::vector<std::string> keys;
  for (int i = 0; i < state.range(0); ++i) {
    keys.push_back("app" + std::to_string(i) + "::title");
    if (i % 2 == 0) store->learn_rule(keys.back(), "cand", 1);
  }
  for (auto _ : state) benchmark::DoNotOptimize(store->rules_for_keys(keys));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RulesForKeys)->Arg(50)->Arg(200);

void BM_EvidenceFromColumn(benchmark::State& state) {
  std::vector<EvidenceItem> items;
  for (int i = 0; i < 10; ++i) items.push_back({"host" + std::to_string(i) + ".example", "A page title", i * 7});
  const std::string text = evidence_to_column(items);
  for (auto _ : state) benchmark::DoNotOptimize(evidence_from_column(text));
}
BENCHMARK(BM_EvidenceFromColumn);

}  // namespace
}  // namespace quorvex
