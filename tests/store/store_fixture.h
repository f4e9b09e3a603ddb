// A store opened in its own temporary directory, plus a second raw connection to the same file
// for arranging rows the store's own operations would never write.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "store/store.h"
#include "printers.h"
#include "test_util.h"

namespace quorvex::testing {

class RawDb {
 public:
  explicit RawDb(const std::string& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path;
    }
    sqlite3_busy_timeout(db_, 5000);
  }
  ~RawDb() { sqlite3_close_v2(db_); }
  RawDb(const RawDb&) = delete;
  RawDb& operator=(const RawDb&) = delete;

  void exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << (err != nullptr ? err : "?");
    }
    sqlite3_free(err);
  }

  // First column of the first row as an integer, absent when there is no row.
  std::optional<std::int64_t> integer(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::optional<std::int64_t> out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
      out = sqlite3_column_int64(st, 0);
    } else {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    }
    sqlite3_finalize(st);
    return out;
  }

  std::optional<std::string> text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    std::optional<std::string> out;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW &&
        sqlite3_column_type(st, 0) != SQLITE_NULL) {
      out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }

  sqlite3* get() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A draft with the given identity; the other fields keep their zero values.
inline Draft draft_of(std::string id, std::string day, std::string status, Timestamp start_ts = 0,
                      std::int64_t duration_min = 0) {
  Draft d;
  d.id = std::move(id);
  d.day = std::move(day);
  d.status = std::move(status);
  d.start_ts = start_ts;
  d.duration_min = duration_min;
  return d;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_store(dir_.str());
    ASSERT_OK(opened);
    store_ = *opened;
  }

  std::string db_path() const { return (dir_.path() / "activity.db").string(); }

  TempDir dir_;
  std::shared_ptr<Store> store_;
};

}  // namespace quorvex::testing
