// A store opened in its own temporary directory, plus a second raw connection to the same file
// (raw_db.h) for arranging rows the store's own operations would never write.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "printers.h"
#include "raw_db.h"
#include "store/store.h"
#include "test_util.h"

namespace quorvex::testing {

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
