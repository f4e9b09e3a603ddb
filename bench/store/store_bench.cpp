// Reads on the hot paths of draft generation: a day's spans and drafts, each timed side by side
// with a bare SQLite loop over the same query on the same file, plus keyed lookups and the JSON
// columns.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/draft_json.h"
#include "store/store.h"

namespace quorvex {
namespace {

constexpr std::string_view kDay = "2024-05-01";
// Rows of a neighbouring day, so the per-day reads really go through the index.
constexpr std::string_view kOtherDay = "2024-04-30";

constexpr const char* kSpansSelect =
    "SELECT app, title, signal_key, start_ts, end_ts FROM spans WHERE day = ?1 ORDER BY start_ts";
constexpr const char* kDraftsSelect =
    "SELECT id, day, candidate_id, start_ts, end_ts, duration_min, confidence, source, status, "
    "signal_keys, evidence\n"
    "    FROM drafts WHERE day = ?1 AND status = ?2 ORDER BY duration_min DESC";

struct DbCloser {
  void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StmtCloser {
  void operator()(sqlite3_stmt* st) const noexcept { sqlite3_finalize(st); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtCloser>;

Stmt prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) std::abort();
  return Stmt(raw);
}

void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

void bind_text(sqlite3_stmt* st, int index, std::string_view text) {
  sqlite3_bind_text64(st, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// One store file in a fresh temporary directory, with the store open on it and a second, raw
// connection opened with the store's flags. Removed at exit.
class DayFile {
 public:
  DayFile() {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvex-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) std::abort();
    dir_ = templ;
    auto opened = open_store(dir_.string());
    if (!opened.ok()) std::abort();
    store_ = *opened;
    sqlite3* raw = nullptr;
    const std::string path = (dir_ / "activity.db").string();
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      std::abort();
    }
    raw_.reset(raw);
  }
  ~DayFile() {
    store_.reset();
    raw_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  DayFile(const DayFile&) = delete;
  DayFile& operator=(const DayFile&) = delete;

  Store& store() { return *store_; }
  sqlite3* raw() { return raw_.get(); }

 private:
  std::filesystem::path dir_;
  std::shared_ptr<Store> store_;
  Db raw_;
};

// Fills in one transaction on the raw connection: row by row through the store would be one
// commit (and fsync) per row.
template <typename Fill>
DayFile& cached_file(std::map<int, std::unique_ptr<DayFile>>& files, int rows, Fill fill) {
  auto& file = files[rows];
  if (!file) {
    file = std::make_unique<DayFile>();
    exec(file->raw(), "BEGIN");
    fill(file->raw(), rows);
    exec(file->raw(), "COMMIT");
  }
  return *file;
}

// A day of window and web spans: titles of varied length, most past the short-string size.
void fill_spans(sqlite3* db, int rows) {
  Stmt ins = prepare(db,
                     "INSERT INTO spans (day, app, title, signal_key, start_ts, end_ts) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  const char* apps[] = {"code", "web", "org.gnome.Terminal", "firefox"};
  std::int64_t midnight = 1'714'435'200'000;
  for (std::string_view day : {kOtherDay, kDay}) {
    midnight += 86'400'000;
    for (int i = 0; i < rows; ++i) {
      const std::string app = apps[i % 4];
      const std::string title =
          "file_" + std::to_string(i % 97) + ".cpp - quorvex" + std::string(i % 23, 'x');
      const std::string key = app + "::" + title;
      const std::int64_t start = midnight + static_cast<std::int64_t>(i) * 5000;
      bind_text(ins.get(), 1, day);
      bind_text(ins.get(), 2, app);
      bind_text(ins.get(), 3, title);
      bind_text(ins.get(), 4, key);
      sqlite3_bind_int64(ins.get(), 5, start);
      sqlite3_bind_int64(ins.get(), 6, start + 4000);
      if (sqlite3_step(ins.get()) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins.get());
    }
  }
}

// Pending drafts of one day (and as many of another), each with a few signal keys and evidence
// items as draft generation writes them.
void fill_drafts(sqlite3* db, int rows) {
  Stmt ins = prepare(db,
                     "INSERT INTO drafts (id, day, candidate_id, start_ts, end_ts, duration_min, "
                     "confidence, source, status, signal_keys, evidence) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  for (std::string_view day : {kOtherDay, kDay}) {
    for (int i = 0; i < rows; ++i) {
      std::vector<std::string> keys;
      std::vector<EvidenceItem> evidence;
      for (int k = 0; k < 1 + i % 3; ++k) {
        keys.push_back("code::file_" + std::to_string((i + k) % 97) + ".cpp - quorvex");
        evidence.push_back({"code", "file_" + std::to_string((i + k) % 97) + ".cpp - quorvex", 5 + k});
      }
      const std::string id = std::string(day) + "/" + std::to_string(i) + "-c" + std::to_string(i % 11);
      const std::int64_t start = 1'714'521'600'000 + static_cast<std::int64_t>(i) * 60000;
      bind_text(ins.get(), 1, id);
      bind_text(ins.get(), 2, day);
      bind_text(ins.get(), 3, "candidate-" + std::to_string(i % 11));
      sqlite3_bind_int64(ins.get(), 4, start);
      sqlite3_bind_int64(ins.get(), 5, start + 1'800'000);
      sqlite3_bind_int64(ins.get(), 6, 5 + i % 240);
      sqlite3_bind_double(ins.get(), 7, i % 2 == 0 ? 1.0 : 0.8);
      bind_text(ins.get(), 8, i % 2 == 0 ? "rule" : "ai");
      bind_text(ins.get(), 9, kStatusPending);
      bind_text(ins.get(), 10, signal_keys_to_column(keys));
      bind_text(ins.get(), 11, evidence_to_column(evidence));
      if (sqlite3_step(ins.get()) != SQLITE_DONE) std::abort();
      sqlite3_reset(ins.get());
    }
  }
}

DayFile& spans_file(int rows) {
  static std::map<int, std::unique_ptr<DayFile>> files;
  return cached_file(files, rows, fill_spans);
}

DayFile& drafts_file(int rows) {
  static std::map<int, std::unique_ptr<DayFile>> files;
  return cached_file(files, rows, fill_drafts);
}

long minor_faults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Checks the row count and reports items per second and page faults per read.
class ReadReport {
 public:
  explicit ReadReport(benchmark::State& state) : state_(state), faults_(minor_faults()) {}
  ~ReadReport() {
    if (rows != static_cast<std::size_t>(state_.range(0))) state_.SkipWithError("wrong row count");
    state_.SetItemsProcessed(state_.iterations() * state_.range(0));
    state_.counters["faults"] =
        benchmark::Counter(static_cast<double>(minor_faults() - faults_), benchmark::Counter::kAvgIterations);
  }
  ReadReport(const ReadReport&) = delete;
  ReadReport& operator=(const ReadReport&) = delete;

  std::size_t rows = 0;

 private:
  benchmark::State& state_;
  long faults_;
};

void BM_SpansForDay_Store(benchmark::State& state) {
  Store& store = spans_file(static_cast<int>(state.range(0))).store();
  ReadReport report(state);
  for (auto _ : state) {
    auto spans = store.spans_for_day(kDay);
    report.rows = spans.size();
    benchmark::DoNotOptimize(spans);
  }
}

// The floor: prepare, bind, step every row, and touch each column's value (text pointer and byte
// count, integers), then finalise. No type checks, no copies, no records.
void BM_SpansForDay_Bare(benchmark::State& state) {
  sqlite3* db = spans_file(static_cast<int>(state.range(0))).raw();
  ReadReport report(state);
  for (auto _ : state) {
    Stmt st = prepare(db, kSpansSelect);
    bind_text(st.get(), 1, kDay);
    report.rows = 0;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c) {
        benchmark::DoNotOptimize(sqlite3_column_text(st.get(), c));
        benchmark::DoNotOptimize(sqlite3_column_bytes(st.get(), c));
      }
      benchmark::DoNotOptimize(sqlite3_column_int64(st.get(), 3));
      benchmark::DoNotOptimize(sqlite3_column_int64(st.get(), 4));
      ++report.rows;
    }
  }
}

void BM_DraftsForDay_Store(benchmark::State& state) {
  Store& store = drafts_file(static_cast<int>(state.range(0))).store();
  ReadReport report(state);
  for (auto _ : state) {
    auto drafts = store.drafts_for_day(kDay, kStatusPending);
    report.rows = drafts.size();
    benchmark::DoNotOptimize(drafts);
  }
}

// Like with like: a draft row is only read once its two JSON columns are parsed, so the floor
// here is prepare, bind, step every row, touch all eleven columns and parse `signal_keys` and
// `evidence` into trees with the same JSON library (its plain parse: no strictness checks, no
// records built), then finalise.
void BM_DraftsForDay_Bare(benchmark::State& state) {
  sqlite3* db = drafts_file(static_cast<int>(state.range(0))).raw();
  ReadReport report(state);
  auto column = [](sqlite3_stmt* st, int c) {
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
    return std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(st, c)));
  };
  for (auto _ : state) {
    Stmt st = prepare(db, kDraftsSelect);
    bind_text(st.get(), 1, kDay);
    bind_text(st.get(), 2, kStatusPending);
    report.rows = 0;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
      benchmark::DoNotOptimize(nlohmann::json::parse(column(st.get(), 9), nullptr, false));
      benchmark::DoNotOptimize(nlohmann::json::parse(column(st.get(), 10), nullptr, false));
      for (int c : {0, 1, 2, 7, 8}) benchmark::DoNotOptimize(column(st.get(), c));
      for (int c : {3, 4, 5}) benchmark::DoNotOptimize(sqlite3_column_int64(st.get(), c));
      benchmark::DoNotOptimize(sqlite3_column_double(st.get(), 6));
      ++report.rows;
    }
  }
}

// Store and bare loop next to each other at every size. On a busy machine compare the "min" rows
// of --benchmark_repetitions=N: the least disturbed run of each.
const bool kRegistered = [] {
  using Read = void (*)(benchmark::State&);
  const std::pair<const char*, Read> reads[] = {
      {"BM_SpansForDay_Bare", BM_SpansForDay_Bare},
      {"BM_SpansForDay_Store", BM_SpansForDay_Store},
      {"BM_DraftsForDay_Bare", BM_DraftsForDay_Bare},
      {"BM_DraftsForDay_Store", BM_DraftsForDay_Store},
  };
  for (std::size_t pair = 0; pair < std::size(reads); pair += 2) {
    for (int rows : {1000, 10000, 50000}) {
      for (std::size_t i = pair; i < pair + 2; ++i) {
        benchmark::RegisterBenchmark(reads[i].first, reads[i].second)
            ->Arg(rows)
            ->Unit(benchmark::kMillisecond)
            ->ComputeStatistics(
                "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
      }
    }
  }
  return true;
}();

// A temporary store for the small benchmarks below.
class BenchStore {
 public:
  BenchStore() : file_(std::make_unique<DayFile>()) {}
  Store* operator->() { return &file_->store(); }

 private:
  std::unique_ptr<DayFile> file_;
};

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
  for (int i = 0; i < 10; ++i)
    items.push_back({"host" + std::to_string(i) + ".example", "A page title", i * 7});
  const std::string text = evidence_to_column(items);
  for (auto _ : state) benchmark::DoNotOptimize(evidence_from_column(text));
}
BENCHMARK(BM_EvidenceFromColumn);

}  // namespace
}  // namespace quorvex
