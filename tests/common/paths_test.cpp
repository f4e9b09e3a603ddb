/*
 * Tests how the home, data, config, app data and log directories are derived from a
 * UserEnvironment. A UserEnvironment supplies a lookup for environment variables and the home
 * directory from the user database. HOME wins when absolute; otherwise the database home is used,
 * but only if it too is absolute. XDG_DATA_HOME and XDG_CONFIG_HOME replace the defaults under the
 * home only when absolute. The last two tests use the real process environment, and check that
 * drop_relative_user_dirs unsets empty or relative variables.
 */
#include "common/paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>

#include "test_util.h"

namespace quorvex {
namespace {

using quorvex::testing::ScopedEnv;

using Dir = std::optional<std::string>;

// Expected results, where nullopt means the directory cannot be derived.
struct DirCase {
  const char* name;
  std::map<std::string, std::string> variables;  // the environment; absent ones are unset
  Dir database_home;
  Dir home;
  Dir data;
  Dir config;
};

TEST(UserDirsTest, HomeFromTheEnvironmentElseTheUserDatabaseAndOnlyAbsolute) {
  // An absolute XDG_DATA_HOME is used even with no home at all, while config then has nothing to
  // fall back on. Empty and relative XDG values count as unset and fall back under the home.
  const DirCase cases[] = {
      {"home", {{"HOME", "/h"}}, "/p", "/h", "/h/.local/share", "/h/.config"},
      {"no_home", {}, "/p", "/p", "/p/.local/share", "/p/.config"},
      {"empty_home", {{"HOME", ""}}, "/p", "/p", "/p/.local/share", "/p/.config"},
      {"relative_home", {{"HOME", "h"}}, "/p", "/p", "/p/.local/share", "/p/.config"},
      {"no_home_anywhere", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"relative_database_home", {}, "p", std::nullopt, std::nullopt, std::nullopt},
      {"xdg_without_home", {{"XDG_DATA_HOME", "/x"}}, std::nullopt, std::nullopt, "/x", std::nullopt},
      {"relative_xdg",
       {{"XDG_DATA_HOME", "rel/data"}, {"XDG_CONFIG_HOME", "rel/config"}},
       "/p",
       "/p",
       "/p/.local/share",
       "/p/.config"},
      {"relative_xdg_without_home",
       {{"XDG_DATA_HOME", "rel/data"}},
       std::nullopt,
       std::nullopt,
       std::nullopt,
       std::nullopt},
      {"empty_xdg",
       {{"HOME", "/h"}, {"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}},
       std::nullopt,
       "/h",
       "/h/.local/share",
       "/h/.config"},
      {"absolute_xdg",
       {{"HOME", "/h"}, {"XDG_DATA_HOME", "/x"}, {"XDG_CONFIG_HOME", "/c"}},
       "/p",
       "/h",
       "/x",
       "/c"},
  };
  for (const auto& c : cases) {
    const UserEnvironment env{
        [&c](const char* name) -> std::optional<std::string> {
          auto it = c.variables.find(name);
          if (it == c.variables.end()) return std::nullopt;
          return it->second;
        },
        [&c] { return c.database_home; },
    };
    EXPECT_EQ(home_dir(env), c.home) << c.name;
    EXPECT_EQ(user_data_dir(env), c.data) << c.name;
    EXPECT_EQ(user_config_dir(env), c.config) << c.name;
    // The app directory is a fixed subdirectory of the data directory and logs sit under it, so
    // both are absent whenever data is.
    const Dir app = c.data ? Dir(*c.data + "/com.quorvex.desktop") : std::nullopt;
    EXPECT_EQ(app_data_dir(env), app) << c.name;
    EXPECT_EQ(app_log_dir(env), app ? Dir(*app + "/logs") : std::nullopt) << c.name;
  }
}

TEST(UserDirsTest, TheProcessEnvironmentReadsTheUserDatabase) {
  // With HOME unset, home_dir must fall back to getpwuid. The test skips when the database offers
  // no absolute home to compare against.
  ScopedEnv home("HOME", nullptr);
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_dir[0] != '/') {
    GTEST_SKIP() << "no absolute home in the user database";
  }
  EXPECT_EQ(process_user_environment().database_home(), Dir(entry->pw_dir));
  EXPECT_EQ(home_dir(), Dir(entry->pw_dir));
}

TEST(UserDirsTest, RelativeVariablesAreDroppedFromTheEnvironment) {
  ScopedEnv home("HOME", "h");
  ScopedEnv data("XDG_DATA_HOME", "/abs/data");
  ScopedEnv config("XDG_CONFIG_HOME", "rel/config");
  ScopedEnv cache("XDG_CACHE_HOME", "");
  ScopedEnv state("XDG_STATE_HOME", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", "./run");
  // XDG_DATA_HOME is absolute and must survive. The relative HOME, XDG_CONFIG_HOME and
  // XDG_RUNTIME_DIR, the empty XDG_CACHE_HOME and the already unset XDG_STATE_HOME must all read
  // as unset afterwards.
  drop_relative_user_dirs();
  for (const char* dropped :
       {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
    EXPECT_EQ(std::getenv(dropped), nullptr) << dropped;
  }
  ASSERT_NE(std::getenv("XDG_DATA_HOME"), nullptr);
  EXPECT_STREQ(std::getenv("XDG_DATA_HOME"), "/abs/data");
}

}  // namespace
}  // namespace quorvex
