/*
 * Tests that raise_fd_limit lifts the soft open-file limit up to the hard limit and returns the
 * new value. The test first lowers the soft limit to 32. It then calls raise_fd_limit twice,
 * showing that a call with nothing left to raise still succeeds and reports the same value.
 */
#include "common/fd_limit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "test_util.h"

namespace quorvex {
namespace {

TEST(FdLimit, SoftLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = before;
  lowered.rlim_cur = 32;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  for (int round = 0; round < 2; ++round) {  // the second call finds nothing to raise
    SCOPED_TRACE(round);
    const Result<std::uint64_t> raised = raise_fd_limit();
    ASSERT_OK(raised);
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(after.rlim_max, before.rlim_max);
    EXPECT_EQ(*raised, static_cast<std::uint64_t>(before.rlim_max));
  }
}

}  // namespace
}  // namespace quorvex
