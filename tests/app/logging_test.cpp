#include "app/logging.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/paths.h"
#include "test_util.h"

namespace quorvex {
namespace {

TEST(LogLineTest, Format) {
  struct Case {
    Timestamp ts;
    LogLevel level;
    std::string_view target;
    std::string_view message;
    std::string_view line;
  };
  const Case cases[] = {
      {0, LogLevel::kInfo, kTargetCommands, "hello", "[1970-01-01][00:00:00][INFO][app_lib::commands] hello"},
      {1767323045999, LogLevel::kWarn, kTargetBridge, "cannot bind",
       "[2026-01-02][03:04:05][WARN][app_lib::bridge] cannot bind"},
      {1767323045000, LogLevel::kError, kTargetCommands, "",
       "[2026-01-02][03:04:05][ERROR][app_lib::commands] "},
      {951782400000, LogLevel::kInfo, kTargetApp, "leap day",
       "[2000-02-29][00:00:00][INFO][app_lib] leap day"},
      // Page text in a message cannot end the record's line or forge another one.
      {0, LogLevel::kInfo, kTargetCommands,
       "day=x\n[1970-01-01][00:00:00][ERROR][app_lib] forged\r\x01\x7f\tok",
       "[1970-01-01][00:00:00][INFO][app_lib::commands] day=x\\n[1970-01-01][00:00:00][ERROR][app_lib] "
       "forged\\r\\x01\\x7f\tok"},
      {0, LogLevel::kInfo, kTargetCommands, "caf\xc3\xa9",
       "[1970-01-01][00:00:00][INFO][app_lib::commands] caf\xc3\xa9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_log_line(c.ts, c.level, c.target, c.message), c.line) << c.line;
  }
}

TEST(LogLineTest, LevelFilterIsInfo) {
  EXPECT_TRUE(log_level_enabled(LogLevel::kError));
  EXPECT_TRUE(log_level_enabled(LogLevel::kWarn));
  EXPECT_TRUE(log_level_enabled(LogLevel::kInfo));
  EXPECT_FALSE(log_level_enabled(LogLevel::kDebug));
  EXPECT_FALSE(log_level_enabled(LogLevel::kTrace));
}

class LogFileTest : public ::testing::Test {
 protected:
  void TearDown() override { shutdown_logging(); }

  std::filesystem::path file() const { return dir_.path() / "logs" / kLogFileName; }
  std::string log_dir() const { return (dir_.path() / "logs").string(); }

  std::string contents() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(contents());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  void write_file(std::size_t bytes) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << std::string(bytes, 'x');
  }

  testing::TempDir dir_;
};

TEST_F(LogFileTest, WritesRecordLinesOfInfoAndAbove) {
  ASSERT_OK(init_logging(log_dir()));
  log_record(LogLevel::kInfo, kTargetCommands, "first");
  log_record(LogLevel::kDebug, kTargetCommands, "dropped");
  log_record(LogLevel::kTrace, kTargetCommands, "dropped too");
  log_record(LogLevel::kWarn, kTargetBridge, "second");
  log_record(LogLevel::kError, kTargetCommands, "third");

  const auto got = lines();
  ASSERT_EQ(got.size(), 3u) << contents();
  const std::regex stamp(R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])");
  const char* tails[] = {"[INFO][app_lib::commands] first", "[WARN][app_lib::bridge] second",
                         "[ERROR][app_lib::commands] third"};
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(std::regex_search(got[i], stamp)) << got[i];
    EXPECT_TRUE(got[i].ends_with(tails[i])) << got[i];
    EXPECT_EQ(got[i].size(), 22 + std::string_view(tails[i]).size()) << got[i];
  }
}

TEST_F(LogFileTest, StartingSizeDecidesWhetherTheOldFileIsKept) {
  struct Case {
    std::size_t existing;
    bool kept;
  };
  for (const Case c : {Case{0, true}, Case{39999, true}, Case{40000, false}, Case{50000, false}}) {
    write_file(c.existing);
    ASSERT_OK(init_logging(log_dir()));
    EXPECT_EQ(std::filesystem::file_size(file()), c.kept ? c.existing : 0u) << c.existing;
    shutdown_logging();
  }
}

TEST_F(LogFileTest, WriteThatWouldPassTheLimitRestartsTheFile) {
  const std::string message(100, 'm');
  const std::size_t line_size = format_log_line(0, LogLevel::kInfo, kTargetCommands, message).size() + 1;

  // Exactly reaching the limit is still an append.
  write_file(kLogFileLimitBytes - line_size);
  ASSERT_OK(init_logging(log_dir()));
  log_record(LogLevel::kInfo, kTargetCommands, message);
  EXPECT_EQ(std::filesystem::file_size(file()), kLogFileLimitBytes);

  // One more line would pass it: the file is deleted and holds only the new line.
  log_record(LogLevel::kInfo, kTargetCommands, message);
  EXPECT_EQ(std::filesystem::file_size(file()), line_size);
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].ends_with(message));
}

TEST_F(LogFileTest, OversizedLineInAnEmptyFileIsWritten) {
  ASSERT_OK(init_logging(log_dir()));
  const std::string message(kLogFileLimitBytes, 'm');
  log_record(LogLevel::kInfo, kTargetCommands, message);
  EXPECT_GT(std::filesystem::file_size(file()), kLogFileLimitBytes);
  log_record(LogLevel::kInfo, kTargetCommands, "next");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_TRUE(lines()[0].ends_with("] next"));
}

TEST_F(LogFileTest, ConcurrentWritersKeepLinesWholeAndUnderTheLimit) {
  ASSERT_OK(init_logging(log_dir()));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 500; ++i) {
        log_record(LogLevel::kInfo, kTargetCommands,
                   "writer " + std::to_string(t) + " line " + std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_LE(std::filesystem::file_size(file()), kLogFileLimitBytes);
  const std::regex whole(
      R"(^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[app_lib::commands\] writer \d line \d+$)");
  for (const auto& line : lines()) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST_F(LogFileTest, StandardOutputWithoutReaderDoesNotEndTheProgram) {
  ASSERT_OK(init_logging(log_dir()));
  // As a program started from a pipeline whose reader has ended: SIGPIPE at its default action.
  struct sigaction default_action {
  }, old_action{};
  default_action.sa_handler = SIG_DFL;
  ASSERT_EQ(::sigaction(SIGPIPE, &default_action, &old_action), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ::dup2(fds[1], STDOUT_FILENO);
  ::close(fds[1]);

  log_record(LogLevel::kInfo, kTargetCommands, "nobody reads this");

  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);
  ::sigaction(SIGPIPE, &old_action, nullptr);
  sigset_t pending;
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  ASSERT_EQ(lines().size(), 1u);  // the file still has the record
  EXPECT_TRUE(lines()[0].ends_with("] nobody reads this"));
}

TEST_F(LogFileTest, UnusableDirectoryFails) {
  write_file(0);
  // A regular file where the directory should be.
  EXPECT_FALSE(init_logging(file().string()).ok());
}

}  // namespace
}  // namespace quorvex
