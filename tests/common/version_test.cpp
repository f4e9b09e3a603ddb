#include "common/version.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace quorvex {
namespace {

// The shell configuration names the version twice; both must be the one the build was made with.
TEST(VersionTest, ShellConfigurationAgreesWithTheBuild) {
  std::ifstream in(QUORVEX_SHELL_CONFIG_PATH);
  ASSERT_TRUE(in) << QUORVEX_SHELL_CONFIG_PATH;
  std::stringstream text;
  text << in.rdbuf();
  const auto config = nlohmann::json::parse(text.str());
  const std::string version = kVersion;
  EXPECT_EQ(config.at("version"), version);
  EXPECT_EQ(config.at("package").at("version"), version);
}

}  // namespace
}  // namespace quorvex
