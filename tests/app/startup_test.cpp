#include "app/startup.h"

#include <gtest/gtest.h>

#include "store/store.h"
#include "test_util.h"

namespace quorvex {
namespace {

using testing::TempDir;

TEST(PrepareStoreTest, FirstRunIsWrittenOnceAsDecimalText) {
  TempDir dir;
  auto store = open_store(dir.str());
  ASSERT_OK(store);
  Timestamp before = utc_now_ms();
  prepare_store(**store, before);
  auto first = (*store)->get_setting("firstRunTs");
  ASSERT_TRUE(first);
  std::int64_t written = std::stoll(*first);
  EXPECT_EQ(std::to_string(written), *first);
  EXPECT_GE(written, before);
  EXPECT_LE(written, utc_now_ms());

  prepare_store(**store, utc_now_ms() + 1000);
  EXPECT_EQ((*store)->get_setting("firstRunTs"), first);
  (*store)->set_setting("firstRunTs", "not a number");
  prepare_store(**store, utc_now_ms());
  EXPECT_EQ((*store)->get_setting("firstRunTs"), std::optional<std::string>("not a number"));
}

TEST(PrepareStoreTest, TrackingStartsOnOnlyForTheTextOne) {
  struct Case {
    std::optional<std::string> stored;
    bool on;
  } cases[] = {{"1", true}, {"0", false},  {"true", false},      {"11", false},
               {"", false}, {" 1", false}, {std::nullopt, false}};
  for (const auto& c : cases) {
    TempDir dir;
    auto store = open_store(dir.str());
    ASSERT_OK(store);
    if (c.stored) (*store)->set_setting("trackingEnabled", *c.stored);
    EXPECT_EQ(prepare_store(**store, utc_now_ms()), c.on) << c.stored.value_or("<absent>");
  }
}

TEST(PrepareStoreTest, PurgesExpiredActivity) {
  TempDir dir;
  auto store = open_store(dir.str());
  ASSERT_OK(store);
  const Timestamp now = utc_now_ms();
  const Timestamp day = 24 * 3600 * 1000LL;
  (*store)->insert_span("old", "A", "", "a", now - 9 * day, now - 8 * day);
  (*store)->insert_span("new", "B", "", "b", now - 2 * day, now - day);
  prepare_store(**store, now);
  EXPECT_TRUE((*store)->spans_for_day("old").empty());
  EXPECT_EQ((*store)->spans_for_day("new").size(), 1u);
}

}  // namespace
}  // namespace quorvex
