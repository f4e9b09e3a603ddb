/*
 * Tests register_url_scheme against a private XDG layout: the fixture points HOME and every XDG
 * directory into a temporary directory and clears the desktop-session variables, so the real
 * xdg-mime, desktop-file-validate and gio tools, started through run(), read only what the test
 * wrote. The quoting cases put a recording shell script at a path that needs escaping, register
 * it, compare the written Exec line, validate the entry, then open a link with gio and read back
 * the script's own view of its arguments. The remaining tests check the written files directly and
 * expect refused input to create no directory at all.
 */
#include "shell/desktop/scheme_registration.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace quorvex {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// exit_code stays -1 when spawning failed or the child did not exit normally, for example when a
// signal ended it.
struct Proc {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs a program found in PATH with the process's environment, without a shell.
Proc run(std::vector<std::string> args) {
  // The pointers point into `args`, which is held by value for the whole call; g_spawn_sync needs
  // the array to end in a null entry.
  std::vector<gchar*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  Proc result;
  // A null working directory and a null environment make the child inherit both, which is how the
  // fixture's ScopedEnv settings reach xdg-mime and gio; G_SPAWN_SEARCH_PATH looks args[0] up in
  // PATH.
  if (g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, &err, &status,
                   nullptr)) {
    // `status` is a wait status, so WIFEXITED and WEXITSTATUS decode it.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = out != nullptr ? out : "";
    result.err = err != nullptr ? err : "";
  }
  // g_free ignores null, so both buffers are released even when spawning failed and they were
  // never set.
  g_free(out);
  g_free(err);
  return result;
}

// A missing file yields an empty string rather than an error; the polling loop in
// DesktopStartsTheProgramWithTheLink relies on this while the script has not yet written its
// record.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, const std::string& text) {
  // Missing parent directories are created first; UnwritableDataDirectoryIsAnIoError also uses
  // this to put a plain file where data_ should be a directory.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Returns the first line that begins with "Exec=", key included, or an empty string when there is
// none; rfind at position 0 matches only at the start of a line.
std::string exec_line(const std::string& entry) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("Exec=", 0) == 0) return line;
  }
  return {};
}

constexpr const char* kAppId = "com.quorvex.desktop";

// A private home for one test: data, configuration and system data directories of its own, and no
// desktop environment, so xdg-mime and gio read only what the test wrote.
class SchemeRegistrationTest : public ::testing::Test {
 protected:
  // tmp_ is declared first because members are built in declaration order: the paths and ScopedEnv
  // values below read it, and it is destroyed only after they restore the environment.
  TempDir tmp_;
  fs::path data_ = tmp_.path() / "data";
  fs::path config_ = tmp_.path() / "config";
  ScopedEnv home_{"HOME", tmp_.str().c_str()};
  ScopedEnv data_home_{"XDG_DATA_HOME", data_.c_str()};
  ScopedEnv config_home_{"XDG_CONFIG_HOME", config_.c_str()};
  // Both system directory lists name paths that no test creates, so no associations from outside
  // the temporary directory are read.
  ScopedEnv data_dirs_{"XDG_DATA_DIRS", (tmp_.path() / "system").c_str()};
  ScopedEnv config_dirs_{"XDG_CONFIG_DIRS", (tmp_.path() / "system-config").c_str()};
  ScopedEnv desktop_{"XDG_CURRENT_DESKTOP", nullptr};
  ScopedEnv session_{"DESKTOP_SESSION", nullptr};
  ScopedEnv kde_{"KDE_FULL_SESSION", nullptr};
  ScopedEnv gnome_{"GNOME_DESKTOP_SESSION_ID", nullptr};
  ScopedEnv vfs_{"GIO_USE_VFS", "local"};

  // The entry lands in data_/applications; for kAppId and "quorvex", desktop_entry_name gives
  // "com.quorvex.desktop-quorvex-handler.desktop".
  fs::path entry_path(const std::string& scheme = "quorvex") const {
    return data_ / "applications" / desktop_entry_name(kAppId, scheme);
  }
  // A nonzero exit adds a failure but still returns the output. Trailing newlines are stripped so
  // the answer compares equal to a bare entry file name.
  std::string default_handler(const std::string& scheme = "quorvex") const {
    Proc r = run({"xdg-mime", "query", "default", "x-scheme-handler/" + scheme});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
  }
};

// Paths that need each part of the Exec quoting. `exec` is the line expected in the file, with {T}
// standing for the test's directory: first the Exec quoting (double quotes, \" \` \$ \\, %%), then
// the key file's escaping of every backslash.
struct ExecCase {
  const char* name;
  const char* dir;
  const char* exec;
  // GIO looks the program up before it expands %%, so it cannot start one whose path holds a '%'.
  bool gio_can_start = true;
};

// The C++ literals add one more level of escaping: in "backslash", "\\\\\\\\" is four backslashes
// in the file, from one in the path that the Exec quoting doubles and the key file's escaping
// doubles again. "percent" needs no double quotes, only %% for its '%'.
const ExecCase kExecCases[] = {
    {"plain", "bin", "Exec={T}/bin/quorvex-desktop %u"},
    {"space", "my apps", "Exec=\"{T}/my apps/quorvex-desktop\" %u"},
    {"single_quote", "it's", "Exec=\"{T}/it's/quorvex-desktop\" %u"},
    {"double_quote", "say \"hi\"", "Exec=\"{T}/say \\\\\"hi\\\\\"/quorvex-desktop\" %u"},
    {"backslash", "back\\slash", "Exec=\"{T}/back\\\\\\\\slash/quorvex-desktop\" %u"},
    {"dollar_backtick", "$HOME `id`", "Exec=\"{T}/\\\\$HOME \\\\`id\\\\`/quorvex-desktop\" %u"},
    {"percent", "100%", "Exec={T}/100%%/quorvex-desktop %u", false},
    {"shell_chars", "a;b&c|d", "Exec=\"{T}/a;b&c|d/quorvex-desktop\" %u"},
    {"unicode", "Zeit ñandú", "Exec=\"{T}/Zeit ñandú/quorvex-desktop\" %u"},
};

void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name << " (" << c.dir << ")"; }

class ExecQuotingTest : public SchemeRegistrationTest, public ::testing::WithParamInterface<ExecCase> {};

// The entry is valid, is the default handler, and opening a link through the desktop's own
// launcher starts the program at that exact path with the link as its one argument.
TEST_P(ExecQuotingTest, DesktopStartsTheProgramWithTheLink) {
  const ExecCase& c = GetParam();
  const fs::path program = tmp_.path() / c.dir / "quorvex-desktop";
  const fs::path record = tmp_.path() / "argv.txt";
  // The script writes $0, its argument count and $1 on three lines to the file named by
  // QUORVEX_TEST_ARGV, so the final check sees exactly how the launcher split the Exec line.
  write_file(program, "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$#\" \"$1\" > \"$QUORVEX_TEST_ARGV\"\n");
  // owner_all gives the owner read, write and execute, which is enough for gio to start the
  // script.
  fs::permissions(program, fs::perms::owner_all);
  ScopedEnv argv_out("QUORVEX_TEST_ARGV", record.c_str());

  ASSERT_OK(register_url_scheme("quorvex", kAppId, "Quorvex", program.string()));

  std::string expected = c.exec;
  // Each pattern holds {T} exactly once, and it is replaced by the temporary directory.
  expected.replace(expected.find("{T}"), 3, tmp_.str());
  EXPECT_EQ(exec_line(read_file(entry_path())), expected);

  Proc validate = run({"desktop-file-validate", entry_path().string()});
  EXPECT_EQ(validate.exit_code, 0) << validate.out << validate.err;
  EXPECT_EQ(default_handler(), desktop_entry_name(kAppId, "quorvex"));

  if (!c.gio_can_start) return;
  // The link carries an escaped space and an '&', so the record also shows that it arrives
  // unchanged as a single argument.
  const std::string link = "quorvex://auth?code=a%20b&state=1";
  Proc open = run({"gio", "open", link});
  ASSERT_EQ(open.exit_code, 0) << open.err;
  // gio open can return before the script has run, so this polls up to 200 times every 25 ms,
  // about five seconds, while the record is still empty or missing.
  for (int i = 0; i < 200 && read_file(record).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(read_file(record), program.string() + "\n1\n" + link + "\n");
}

// Each instance is named after its row, for example
// Paths/ExecQuotingTest.DesktopStartsTheProgramWithTheLink/space.
INSTANTIATE_TEST_SUITE_P(Paths, ExecQuotingTest, ::testing::ValuesIn(kExecCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(SchemeRegistrationTest, EntryDeclaresTheSchemeAndStaysOutOfMenus) {
  // The scheme is passed as "QuorVex", but the entry name, MimeType and default are all expected
  // in lower case.
  ASSERT_OK(register_url_scheme("QuorVex", kAppId, "Quorvex Desktop", "/opt/quorvex/quorvex-desktop"));
  EXPECT_EQ(entry_path("quorvex").filename(), "com.quorvex.desktop-quorvex-handler.desktop");
  const std::string entry = read_file(entry_path("quorvex"));
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/quorvex;\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("NoDisplay=true\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Name=Quorvex Desktop\n"), std::string::npos) << entry;
  EXPECT_EQ(default_handler("quorvex"), "com.quorvex.desktop-quorvex-handler.desktop");
}

TEST_F(SchemeRegistrationTest, ReplacesAnotherDefaultAndKeepsTheRestOfMimeapps) {
  // The existing list mixes a comment, another type's default and a second group, so the checks
  // below can show that only the quorvex line changed.
  write_file(config_ / "mimeapps.list",
             "# chosen by the user\n"
             "[Default Applications]\n"
             "text/html=browser.desktop\n"
             "x-scheme-handler/quorvex=other.desktop\n"
             "\n"
             "[Added Associations]\n"
             "image/png=viewer.desktop;\n");
  ASSERT_OK(register_url_scheme("quorvex", kAppId, "Quorvex", "/opt/quorvex/quorvex-desktop"));
  EXPECT_EQ(default_handler(), desktop_entry_name(kAppId, "quorvex"));
  const std::string list = read_file(config_ / "mimeapps.list");
  for (const char* kept : {"# chosen by the user", "text/html=browser.desktop", "[Added Associations]",
                           "image/png=viewer.desktop;"}) {
    EXPECT_NE(list.find(kept), std::string::npos) << kept << " lost from:\n" << list;
  }
  // other.desktop must be gone entirely, not just outranked by a second line.
  EXPECT_EQ(list.find("other.desktop"), std::string::npos) << list;
}

TEST_F(SchemeRegistrationTest, RegisteringAgainChangesNothing) {
  ASSERT_OK(register_url_scheme("quorvex", kAppId, "Quorvex", "/opt/quorvex/quorvex-desktop"));
  const std::string entry = read_file(entry_path());
  // Both files are captured after the first registration; the second registration must leave them
  // identical byte for byte.
  const std::string list = read_file(config_ / "mimeapps.list");
  ASSERT_OK(register_url_scheme("quorvex", kAppId, "Quorvex", "/opt/quorvex/quorvex-desktop"));
  EXPECT_EQ(read_file(entry_path()), entry);
  EXPECT_EQ(read_file(config_ / "mimeapps.list"), list);
}

TEST_F(SchemeRegistrationTest, UnreadableMimeappsIsLeftAloneAndReported) {
  // The missing ']' makes this an invalid key file; the call must fail and the user's file must be
  // left untouched.
  const std::string broken = "this is not a key file\n[Default Applications\n";
  write_file(config_ / "mimeapps.list", broken);
  auto result = register_url_scheme("quorvex", kAppId, "Quorvex", "/opt/quorvex/quorvex-desktop");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::kIo);
  EXPECT_EQ(read_file(config_ / "mimeapps.list"), broken);
}

TEST_F(SchemeRegistrationTest, UnwritableDataDirectoryIsAnIoError) {
  // A plain file at data_ prevents the applications directory from being created beneath it.
  write_file(data_, "a file where the directory should be");
  auto result = register_url_scheme("quorvex", kAppId, "Quorvex", "/opt/quorvex/quorvex-desktop");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::kIo);
}

TEST_F(SchemeRegistrationTest, RelativeXdgDirectoriesFallBackToHome) {
  // These override the fixture's values for this test only. The relative values are not used: the
  // files appear under HOME's .local/share and .config.
  ScopedEnv data("XDG_DATA_HOME", "relative/data");
  ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
  ASSERT_OK(register_url_scheme("quorvex", kAppId, "Quorvex", "/opt/quorvex/quorvex-desktop"));
  EXPECT_TRUE(fs::exists(tmp_.path() / ".local/share/applications" / desktop_entry_name(kAppId, "quorvex")));
  EXPECT_NE(read_file(tmp_.path() / ".config/mimeapps.list").find("x-scheme-handler/quorvex="),
            std::string::npos);
}

struct BadInput {
  const char* name;
  std::string scheme;
  std::string app_id;
  std::string app_name;
  std::string exec_path;
};

// Each row breaks exactly one argument and keeps the other three valid, so its refusal is due to
// that argument alone.
const BadInput kBadInputs[] = {
    {"empty_scheme", "", kAppId, "Quorvex", "/opt/q"},
    {"scheme_starts_with_digit", "1quorvex", kAppId, "Quorvex", "/opt/q"},
    {"scheme_with_colon", "quorvex:", kAppId, "Quorvex", "/opt/q"},
    {"scheme_with_slash", "quorvex/../x", kAppId, "Quorvex", "/opt/q"},
    {"empty_app_id", "quorvex", "", "Quorvex", "/opt/q"},
    {"app_id_with_slash", "quorvex", "../evil", "Quorvex", "/opt/q"},
    {"app_id_dot_dot", "quorvex", "..", "Quorvex", "/opt/q"},
    {"empty_name", "quorvex", kAppId, "", "/opt/q"},
    {"name_not_utf8", "quorvex", kAppId, "Quor\xff", "/opt/q"},
    {"relative_exec", "quorvex", kAppId, "Quorvex", "bin/quorvex-desktop"},
    {"exec_with_newline", "quorvex", kAppId, "Quorvex", "/opt/q\nrm"},
    {"exec_not_utf8", "quorvex", kAppId, "Quorvex", "/opt/\xc3"},
};

void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class BadInputTest : public SchemeRegistrationTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(BadInputTest, IsRefusedAndNothingIsWritten) {
  const BadInput& c = GetParam();
  auto result = register_url_scheme(c.scheme, c.app_id, c.app_name, c.exec_path);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, ErrorCode::kInvalidArgument);
  // Neither directory may exist afterwards, which shows that every argument is checked before
  // anything is created.
  EXPECT_FALSE(fs::exists(data_));
  EXPECT_FALSE(fs::exists(config_));
}

INSTANTIATE_TEST_SUITE_P(Inputs, BadInputTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace quorvex
