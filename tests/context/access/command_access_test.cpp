/*
 * Tests the table that decides which commands a page may invoke. Each command name maps to a list
 * of grants, and each grant names an origin (local content or a remote origin pattern) and window
 * patterns. build_command_access_table yields the application's shared table.
 * resolve_command_access_table builds one from permission manifests and a GrantConfig, and
 * parse_grant_config reads the grant file and fills host placeholders from a host file. allows()
 * takes the command, the window label, an optional webview label, whether the page is local
 * content and its URL, and checks them against the grants and the denied set. Every failure is
 * returned as kInvalidArgument with a message naming the cause.
 */
#include "context/access/command_access.h"

#include <set>

#include "test_util.h"

namespace quorvex {
namespace {

// Built once for the whole test binary. If building fails, the failure is recorded and an empty
// table is returned, so later tests fail on their assertions instead of dereferencing an error.
const CommandAccessTable& table() {
  static const std::shared_ptr<const CommandAccessTable> built = [] {
    auto t = build_command_access_table();
    if (!t.ok()) ADD_FAILURE() << t.error().message;
    return t.ok() ? *t : std::make_shared<const CommandAccessTable>();
  }();
  return *built;
}

// Remote origins in grant order: grant 0 is local content, and grants 1 to 5 use these origins,
// one each.
const std::vector<std::string> kRemoteOrigins = {
    "http://localhost:3030",  "https://test.quorvex.com", "https://app.quorvex.com",
    "https://eu.quorvex.com", "https://us.quorvex.com",
};

TEST(CommandAccessTable, HoldsTheAppCommandsAndTheShellsDefaultGroup) {
  const CommandAccessTable& t = table();
  // 111 keys: 19 application commands plus 92 shell commands, since 8+4+5+22+8+1+12+4+28 = 92.
  EXPECT_EQ(t.allowed.size(), 111u);
  std::map<std::string, int> per_area;
  int app_commands = 0;
  for (const auto& [key, grants] : t.allowed) {
    if (!key.starts_with("plugin:")) {
      ++app_commands;
      continue;
    }
    // The area is the text between the 7-character prefix "plugin:" and the first '|'; for
    // "plugin:tray|new" it is "tray".
    per_area[key.substr(7, key.find('|') - 7)]++;
  }
  EXPECT_EQ(app_commands, 19);
  const std::map<std::string, int> expected = {{"app", 8},   {"event", 4},   {"image", 5},
                                               {"menu", 22}, {"path", 8},    {"resources", 1},
                                               {"tray", 12}, {"webview", 4}, {"window", 28}};
  EXPECT_EQ(per_area, expected);
  EXPECT_TRUE(t.denied.empty());
  EXPECT_TRUE(t.command_scopes.empty());
  EXPECT_TRUE(t.global_scopes.empty());
  EXPECT_TRUE(t.guards_app_commands);
}

// Byte order splits the application commands around the plugin keys. "pending_activity" sorts
// before "plugin:" because 'e' < 'l' at the second byte, and "purge_removed_drafts" sorts after
// because 'u' > 'l'. That gives 12 keys before, 92 plugin keys at 12 to 103, and 7 after.
TEST(CommandAccessTable, KeysInByteOrderWithAppCommandsInTwoRuns) {
  std::vector<std::string> keys;
  for (const auto& [key, grants] : table().allowed) keys.push_back(key);
  ASSERT_EQ(keys.size(), 111u);
  EXPECT_EQ(keys.front(), "app_url");
  EXPECT_EQ(keys[11], "pending_activity");
  EXPECT_EQ(keys[12], "plugin:app|bundle_type");
  EXPECT_EQ(keys[103], "plugin:window|title");
  EXPECT_EQ(keys[104], "purge_removed_drafts");
  EXPECT_EQ(keys.back(), "take_pending_deep_link");
}

TEST(CommandAccessTable, WhichShellCommandsAreIn) {
  struct Row {
    const char* key;
    bool present;
  };
  // Only part of each shell area is granted. Some creation and internal commands are in, while
  // show, hide, close, set_title and whole plugins such as deep-link and log are out. Bare names
  // without the plugin prefix are absent too.
  const Row rows[] = {
      {"plugin:window|internal_toggle_maximize", true},
      {"plugin:webview|internal_toggle_devtools", true},
      {"plugin:tray|set_title", true},
      {"plugin:window|available_monitors", true},
      {"plugin:resources|close", true},
      {"plugin:image|new", true},
      {"plugin:menu|new", true},
      {"plugin:tray|new", true},
      {"plugin:app|runtime_version", true},
      {"plugin:window|set_title", false},
      {"plugin:window|show", false},
      {"plugin:window|hide", false},
      {"plugin:window|close", false},
      {"plugin:webview|create_webview", false},
      {"plugin:app|app_hide", false},
      {"plugin:deep-link|get_current", false},
      {"plugin:log|log", false},
      {"get_current", false},
      {"log", false},
  };
  for (const Row& row : rows) EXPECT_EQ(table().allowed.contains(row.key), row.present) << row.key;
}

TEST(CommandAccessTable, EveryKeyHasTheSameSixGrants) {
  const CommandAccessTable& t = table();
  ASSERT_FALSE(t.allowed.empty());
  // Later grants are compared with the first key's list to show they share pattern objects.
  const std::vector<CommandGrant>& first = t.allowed.begin()->second;
  for (const auto& [key, grants] : t.allowed) {
    SCOPED_TRACE(key);
    ASSERT_EQ(grants.size(), 6u);
    // Grant 0 is for local content and carries no origin pattern.
    EXPECT_TRUE(grants[0].origin.local);
    EXPECT_EQ(grants[0].origin.pattern, nullptr);
    for (std::size_t i = 0; i < grants.size(); ++i) {
      const CommandGrant& g = grants[i];
      if (i > 0) {
        EXPECT_FALSE(g.origin.local);
        EXPECT_EQ(g.origin.origin_text, kRemoteOrigins[i - 1]);
        // Compiled once: every command shares the same pattern objects.
        EXPECT_EQ(g.origin.pattern, first[i].origin.pattern);
        ASSERT_NE(g.origin.pattern, nullptr);
      }
      ASSERT_EQ(g.window_patterns.size(), 1u);
      EXPECT_EQ(g.window_patterns[0].text(), "main");
      EXPECT_TRUE(g.webview_patterns.empty());
      EXPECT_FALSE(g.scope.has_value());
    }
  }
}

TEST(CommandAccessTable, BuiltOnceAndShared) {
  auto a = build_command_access_table();
  auto b = build_command_access_table();
  ASSERT_OK(a);
  ASSERT_OK(b);
  // Both builds point at one table object.
  EXPECT_EQ(a->get(), b->get());
}

// One allows() call and its expected answer.
struct CheckRow {
  const char* command;
  const char* window;
  bool local;
  const char* url;
  bool allowed;
};

// Names the row in test output instead of printing its bytes.
void PrintTo(const CheckRow& row, std::ostream* os) {
  *os << row.command << " in " << row.window << " from " << (row.local ? "local" : row.url);
}

class AccessCheck : public ::testing::TestWithParam<CheckRow> {};

TEST_P(AccessCheck, Decides) {
  const CheckRow& row = GetParam();
  EXPECT_EQ(table().allows(row.command, row.window, row.local, row.url), row.allowed);
}

// Window labels are matched exactly, case included, against "main". A remote URL passes only with
// the same scheme, host and port as a granted origin, and https with an explicit 443 counts as the
// default port. Path, query and fragment are ignored. Subdomains, lookalike hosts, other ports,
// "null" and the empty URL are refused, and local content and remote pages never stand in for each
// other.
const CheckRow kChecks[] = {
    // The loader page in main.
    {"app_url", "main", true, "quorvex://localhost/index.html", true},
    {"take_pending_deep_link", "main", true, "", true},
    {"app_url", "other", true, "", false},
    {"app_url", "Main", true, "", false},
    // The development origin: any path, query and fragment.
    {"app_url", "main", false, "http://localhost:3030", true},
    {"set_app_url", "main", false, "http://localhost:3030/", true},
    {"generate_drafts", "main", false, "http://localhost:3030/day/2026-01-02?split=1#top", true},
    {"plugin:event|listen", "main", false, "http://localhost:3030/x", true},
    {"app_url", "settings", false, "http://localhost:3030/", false},
    {"app_url", "main", false, "https://localhost:3030/", false},
    {"app_url", "main", false, "http://localhost:3031/", false},
    {"app_url", "main", false, "http://127.0.0.1:3030/", false},
    // A remote page does not pass as local content, nor local content as a remote page.
    {"app_url", "main", false, "quorvex://localhost/index.html", false},
    // The service's hosts.
    {"app_url", "main", false, "https://app.quorvex.com/anything?x=1", true},
    {"app_url", "main", false, "https://app.quorvex.com:443/", true},
    {"desktop_status", "main", false, "https://test.quorvex.com/", true},
    {"desktop_status", "main", false, "https://eu.quorvex.com/", true},
    {"desktop_status", "main", false, "https://us.quorvex.com/", true},
    {"app_url", "main", false, "http://app.quorvex.com/", false},
    {"app_url", "main", false, "https://app.quorvex.com:8443/", false},
    {"app_url", "main", false, "https://evil.app.quorvex.com/", false},
    {"app_url", "main", false, "https://app.quorvex.com.evil.example/", false},
    {"app_url", "main", false, "https://example.com/", false},
    {"app_url", "main", false, "null", false},
    {"app_url", "main", false, "", false},
    // Shell commands follow the same grants; outside the table nothing is allowed.
    {"plugin:window|internal_toggle_maximize", "main", false, "https://app.quorvex.com/", true},
    {"plugin:webview|internal_toggle_devtools", "main", true, "", true},
    {"plugin:deep-link|get_current", "main", true, "", false},
    {"plugin:deep-link|get_current", "main", false, "https://app.quorvex.com/", false},
    {"plugin:log|log", "main", false, "http://localhost:3030/", false},
    {"plugin:window|set_title", "main", true, "", false},
    {"plugin:window|close", "main", true, "", false},
    {"plugin:window|hide", "main", true, "", false},
    {"plugin:app|app_hide", "main", false, "https://app.quorvex.com/", false},
    {"plugin:webview|create_webview", "main", true, "", false},
    {"no_such_command", "main", true, "", false},
    {"", "main", true, "", false},
    // Names are exact.
    {"APP_URL", "main", true, "", false},
    {"app_url ", "main", true, "", false},
    {"app-url", "main", true, "", false},
};
INSTANTIATE_TEST_SUITE_P(Table, AccessCheck, ::testing::ValuesIn(kChecks));

TEST(AccessCheckWebview, WebviewLabelCountsOnlyWhereAGrantHasWebviewPatterns) {
  // This application's grants name windows only.
  EXPECT_FALSE(table().allows("app_url", "other", std::string_view("main"), true, ""));
  EXPECT_TRUE(table().allows("app_url", "main", std::string_view("other"), true, ""));

  auto manifests = build_permission_manifests();
  ASSERT_OK(manifests);
  GrantConfig config;
  config.permissions = {"__app-acl__:allow-app-url"};
  config.local = true;
  config.window_patterns = {"main"};
  // In this custom grant, a webview label matching side-* admits the call even though the window
  // is not main. Without a webview label, or with one that does not match, the call is refused.
  config.webview_patterns = {"side-*"};
  auto custom = resolve_command_access_table(**manifests, config);
  ASSERT_OK(custom);
  EXPECT_TRUE(custom->allows("app_url", "other", std::string_view("side-panel"), true, ""));
  EXPECT_FALSE(custom->allows("app_url", "other", std::string_view("panel"), true, ""));
  EXPECT_FALSE(custom->allows("app_url", "other", true, ""));
}

TEST(AccessCheckDenied, ADenialWithdrawsTheGrant) {
  auto manifests = build_permission_manifests();
  ASSERT_OK(manifests);
  GrantConfig config;
  // The same command is both allowed and denied; the denial is recorded and wins, while the
  // unrelated allow still holds.
  config.permissions = {"__app-acl__:allow-app-url", "__app-acl__:deny-app-url",
                        "__app-acl__:allow-bridge-info"};
  config.local = true;
  config.window_patterns = {"main"};
  auto custom = resolve_command_access_table(**manifests, config);
  ASSERT_OK(custom);
  EXPECT_TRUE(custom->denied.contains("app_url"));
  EXPECT_FALSE(custom->allows("app_url", "main", true, ""));
  EXPECT_TRUE(custom->allows("bridge_info", "main", true, ""));
}

TEST(AccessDeniedMessage, NamesTheCommandAsSent) {
  EXPECT_EQ(access_denied_message("app_url"), "Command app_url not allowed by ACL");
  EXPECT_EQ(access_denied_message("plugin:log|log"), "Command plugin:log|log not allowed by ACL");
}

// Maps host placeholder names to bare host names for parse_grant_config.
const char kHosts[] = R"({"test":"test.quorvex.com","production":"app.quorvex.com"})";

TEST(GrantConfig, ReadsTheFileAndFillsInHosts) {
  // {production} and {test} are replaced by their hosts, and a trailing slash after a placeholder
  // is kept as written.
  auto config = parse_grant_config("grants.json", R"({
      "permissions": ["core:default"], "local": true,
      "remote": ["http://localhost:3030", "https://{production}", "https://{test}/"],
      "windows": ["main"], "webviews": []})",
                                   "service-hosts.json", kHosts);
  ASSERT_OK(config);
  EXPECT_EQ(config->permissions, std::vector<std::string>{"core:default"});
  EXPECT_TRUE(config->local);
  EXPECT_EQ(config->remote_origins,
            (std::vector<std::string>{"http://localhost:3030", "https://app.quorvex.com",
                                      "https://test.quorvex.com/"}));
  EXPECT_EQ(config->window_patterns, std::vector<std::string>{"main"});
}

TEST(GrantConfig, BadFilesAreFatal) {
  struct Row {
    const char* name;
    const char* grants;
    const char* hosts;
    const char* message_part;
  };
  // Syntax errors carry the file name. Unknown or repeated members, wrong types and unknown or
  // unclosed placeholders are refused, and a host must be a bare lower-case name with no scheme,
  // port or empty value.
  const Row rows[] = {
      {"grants not json", "[", kHosts, "grants.json: not valid JSON"},
      {"hosts not json", "{}", "{", "service-hosts.json: not valid JSON"},
      {"unknown member", R"({"origins":[]})", kHosts, "unknown member \"origins\""},
      {"repeated member", R"({"local":true,"local":false})", kHosts, "appears twice"},
      {"local not bool", R"({"local":"yes"})", kHosts, "\"local\" must be true or false"},
      {"windows not list", R"({"windows":"main"})", kHosts, "list of strings"},
      {"unknown host", R"({"remote":["https://{staging}"]})", kHosts, "no host setting \"staging\""},
      {"unclosed placeholder", R"({"remote":["https://{test"]})", kHosts, "unclosed"},
      {"host with scheme", "{}", R"({"test":"https://test.quorvex.com"})", "bare lower-case host name"},
      {"host with port", "{}", R"({"test":"test.quorvex.com:8443"})", "bare lower-case host name"},
      {"host empty", "{}", R"({"test":""})", "bare lower-case host name"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto config = parse_grant_config("grants.json", row.grants, "service-hosts.json", row.hosts);
    ASSERT_FALSE(config.ok());
    EXPECT_EQ(config.error().code, ErrorCode::kInvalidArgument);
    EXPECT_NE(config.error().message.find(row.message_part), std::string::npos) << config.error().message;
  }
}

// A grant that cannot be resolved stops the building with the reason; nothing is half built.
TEST(ResolveCommandAccessTable, UnresolvableGrantsAreFatal) {
  auto manifests = build_permission_manifests();
  ASSERT_OK(manifests);
  struct Row {
    const char* name;
    GrantConfig config;
    const char* message_part;
  };
  // GrantConfig fields in order: permissions, local, remote origins, window patterns, webview
  // patterns. Origins may hold no wildcard or path. A permission must read <table>:<member> and
  // name an existing table and entry, and a glob entry must match at least one name.
  const Row rows[] = {
      {"bad window pattern", {{"core:default"}, true, {}, {"[main"}, {}}, "invalid glob pattern \"[main\""},
      {"bad webview pattern", {{"core:default"}, true, {}, {"main"}, {"x\\"}}, "invalid glob pattern"},
      {"bad origin",
       {{"core:default"}, true, {"https://*.quorvex.com"}, {"main"}, {}},
       "invalid origin pattern"},
      {"origin with path",
       {{"core:default"}, true, {"https://app.quorvex.com/x"}, {"main"}, {}},
       "https://app.quorvex.com/x"},
      {"no table", {{"core:nothing:default"}, true, {}, {"main"}, {}}, "no table core:nothing"},
      {"no colon", {{"allow-app-url"}, true, {}, {"main"}, {}}, "not <table>:<member>"},
      {"unknown entry", {{"__app-acl__:allow-nothing"}, true, {}, {"main"}, {}}, "names nothing"},
      {"no default group", {{"__app-acl__:default"}, true, {}, {"main"}, {}}, "names nothing"},
      {"glob matching nothing", {{"log:deny-x*"}, true, {}, {"main"}, {}}, "names nothing"},
      {"bad glob", {{"log:allow-[x"}, true, {}, {"main"}, {}}, "invalid glob pattern"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto resolved = resolve_command_access_table(**manifests, row.config);
    ASSERT_FALSE(resolved.ok());
    EXPECT_EQ(resolved.error().code, ErrorCode::kInvalidArgument);
    EXPECT_NE(resolved.error().message.find(row.message_part), std::string::npos) << resolved.error().message;
  }
}

TEST(ResolveCommandAccessTable, GroupLoopInHandBuiltTablesIsFatal) {
  PermissionManifests tables;
  // Each table's default group includes the other's, forming a loop that resolution reports as an
  // error.
  tables["a"].default_group = PermissionGroup{"default", "", {"b:default"}};
  tables["b"].default_group = PermissionGroup{"default", "", {"a:default"}};
  auto resolved = resolve_command_access_table(tables, GrantConfig{{"a:default"}, true, {}, {"main"}, {}});
  ASSERT_FALSE(resolved.ok());
  EXPECT_NE(resolved.error().message.find("refers back to itself"), std::string::npos)
      << resolved.error().message;
}

TEST(ResolveCommandAccessTable, PluginDefaultGroupsGrantUnderPluginKeys) {
  auto manifests = build_permission_manifests();
  ASSERT_OK(manifests);
  // A plugin's default group is granted under plugin:<name>|<command> keys. With local content as
  // the only origin, the key has a single grant.
  auto resolved =
      resolve_command_access_table(**manifests, GrantConfig{{"deep-link:default"}, true, {}, {"main"}, {}});
  ASSERT_OK(resolved);
  ASSERT_EQ(resolved->allowed.size(), 1u);
  EXPECT_EQ(resolved->allowed.begin()->first, "plugin:deep-link|get_current");
  ASSERT_EQ(resolved->allowed.begin()->second.size(), 1u);
}

}  // namespace
}  // namespace quorvex
