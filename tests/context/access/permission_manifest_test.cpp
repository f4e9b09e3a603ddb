#include "context/access/permission_manifest.h"

#include <algorithm>
#include <set>

#include "test_util.h"

namespace quorvex {
namespace {

const PermissionManifests& manifests() {
  static const std::shared_ptr<const PermissionManifests> tables = [] {
    auto built = build_permission_manifests();
    if (!built.ok()) ADD_FAILURE() << built.error().message;
    return built.ok() ? *built : std::make_shared<const PermissionManifests>();
  }();
  return *tables;
}

// The commands of a table, from its allow-entries.
std::set<std::string> commands_of(const PermissionManifest& table) {
  std::set<std::string> out;
  for (const auto& [id, entry] : table.permissions) {
    out.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
    out.insert(entry.denied_commands.begin(), entry.denied_commands.end());
  }
  return out;
}

// Commands named by a default group's allow-entries, in order.
std::vector<std::string> default_commands(const PermissionManifest& table) {
  std::vector<std::string> out;
  for (const std::string& member : table.default_group->members) {
    const PermissionEntry& entry = table.permissions.at(member);
    out.insert(out.end(), entry.allowed_commands.begin(), entry.allowed_commands.end());
  }
  return out;
}

struct TableRow {
  const char* key;
  std::size_t commands;
  std::size_t entries;
  int default_members;  // -1: no default group
};

TEST(PermissionManifests, ThirteenTablesInMapOrderWithTheirCounts) {
  const TableRow rows[] = {
      {"__app-acl__", 19, 38, -1},
      {"core", 0, 0, 9},
      {"core:app", 15, 30, 8},
      {"core:event", 4, 8, 4},
      {"core:image", 5, 10, 5},
      {"core:menu", 22, 44, 22},
      {"core:path", 8, 16, 8},
      {"core:resources", 1, 2, 1},
      {"core:tray", 12, 24, 12},
      {"core:webview", 18, 36, 4},
      {"core:window", 78, 156, 28},
      {"deep-link", 4, 8, 1},
      {"log", 1, 2, 1},
  };
  const PermissionManifests& tables = manifests();
  ASSERT_EQ(tables.size(), std::size(rows));
  std::size_t total_entries = 0;
  std::size_t total_commands = 0;
  auto it = tables.begin();
  for (const TableRow& row : rows) {
    SCOPED_TRACE(row.key);
    ASSERT_EQ(it->first, row.key);  // map order
    const PermissionManifest& table = it->second;
    EXPECT_EQ(commands_of(table).size(), row.commands);
    EXPECT_EQ(table.permissions.size(), row.entries);
    EXPECT_TRUE(table.groups.empty());
    if (row.default_members < 0) {
      EXPECT_FALSE(table.default_group.has_value());
    } else {
      ASSERT_TRUE(table.default_group.has_value());
      EXPECT_EQ(table.default_group->identifier, "default");
      EXPECT_EQ(table.default_group->description, "");
      EXPECT_EQ(table.default_group->members.size(), static_cast<std::size_t>(row.default_members));
    }
    total_entries += table.permissions.size();
    total_commands += commands_of(table).size();
    ++it;
  }
  EXPECT_EQ(total_entries, 374u);
  EXPECT_EQ(total_commands, 187u);
}

TEST(PermissionManifests, EveryEntryNamesOneCommandByTheNamingRule) {
  for (const auto& [key, table] : manifests()) {
    SCOPED_TRACE(key);
    std::size_t allows = 0;
    std::size_t denies = 0;
    for (const auto& [id, entry] : table.permissions) {
      SCOPED_TRACE(id);
      EXPECT_EQ(entry.identifier, id);
      EXPECT_FALSE(entry.description.has_value());
      EXPECT_FALSE(entry.scope.allow.has_value());
      EXPECT_FALSE(entry.scope.deny.has_value());
      EXPECT_FALSE(entry.platforms.has_value());
      EXPECT_FALSE(entry.version.has_value());
      EXPECT_EQ(entry.allowed_commands.size() + entry.denied_commands.size(), 1u);
      const bool allow = entry.denied_commands.empty();
      const std::string& command = allow ? entry.allowed_commands[0] : entry.denied_commands[0];
      std::string expected = (allow ? "allow-" : "deny-") + command;
      std::replace(expected.begin(), expected.end(), '_', '-');
      EXPECT_EQ(id, expected);
      (allow ? allows : denies)++;
    }
    EXPECT_EQ(allows, denies);
    EXPECT_EQ(allows, commands_of(table).size());  // one pair per command, nothing else
  }
}

TEST(PermissionManifests, IdentifiersReplaceEveryUnderscore) {
  const PermissionManifest& app = manifests().at("__app-acl__");
  ASSERT_TRUE(app.permissions.contains("allow-take-pending-deep-link"));
  EXPECT_EQ(app.permissions.at("allow-take-pending-deep-link").allowed_commands,
            std::vector<std::string>{"take_pending_deep_link"});
  EXPECT_EQ(app.permissions.at("deny-take-pending-deep-link").denied_commands,
            std::vector<std::string>{"take_pending_deep_link"});
  EXPECT_EQ(allow_identifier("a_b_c"), "allow-a-b-c");
  EXPECT_EQ(deny_identifier("log"), "deny-log");
}

TEST(PermissionManifests, AppTableHoldsTheNineteenCommands) {
  const std::set<std::string> expected = {
      "app_url",
      "bridge_info",
      "day_envelope",
      "desktop_status",
      "draft_feedback",
      "generate_drafts",
      "get_drafts",
      "mark_drafts_pushed",
      "mark_tracking_prompted",
      "open_external",
      "open_screen_settings",
      "pending_activity",
      "purge_removed_drafts",
      "set_app_url",
      "set_bridge_key",
      "set_paused",
      "set_tracking",
      "shell_version",
      "take_pending_deep_link",
  };
  EXPECT_EQ(commands_of(manifests().at("__app-acl__")), expected);
}

TEST(PermissionManifests, CoreGroupRefersToTheNineAreaGroupsInOrder) {
  const PermissionManifest& core = manifests().at("core");
  EXPECT_TRUE(core.permissions.empty());
  const std::vector<std::string> expected = {
      "core:path:default",      "core:event:default", "core:window:default",
      "core:webview:default",   "core:app:default",   "core:image:default",
      "core:resources:default", "core:menu:default",  "core:tray:default",
  };
  EXPECT_EQ(core.default_group->members, expected);
}

TEST(PermissionManifests, DefaultGroupsHoldAllowEntriesInTheirOrder) {
  const PermissionManifests& tables = manifests();
  for (const auto& [key, table] : tables) {
    if (!table.default_group || key == "core") continue;
    SCOPED_TRACE(key);
    for (const std::string& member : table.default_group->members) {
      ASSERT_TRUE(table.permissions.contains(member)) << member;
      EXPECT_TRUE(member.starts_with("allow-")) << member;
    }
  }
  struct OrderRow {
    const char* key;
    std::vector<std::string> head;  // the group's first commands
    const char* last;
  };
  const OrderRow rows[] = {
      {"core:app", {"version", "name"}, "supports_multiple_windows"},
      {"core:event", {"listen", "unlisten", "emit", "emit_to"}, "emit_to"},
      {"core:menu", {"new", "append", "prepend"}, "set_icon"},
      {"core:path", {"resolve_directory", "resolve"}, "is_absolute"},
      {"core:tray", {"new", "get_by_id"}, "set_show_menu_on_left_click"},
      {"core:webview", {"get_all_webviews", "webview_position", "webview_size"}, "internal_toggle_devtools"},
      {"core:window", {"get_all_windows", "scale_factor"}, "internal_toggle_maximize"},
      {"deep-link", {"get_current"}, "get_current"},
      {"log", {"log"}, "log"},
  };
  for (const OrderRow& row : rows) {
    SCOPED_TRACE(row.key);
    const std::vector<std::string> commands = default_commands(tables.at(row.key));
    ASSERT_GE(commands.size(), row.head.size());
    EXPECT_TRUE(std::equal(row.head.begin(), row.head.end(), commands.begin()));
    EXPECT_EQ(commands.back(), row.last);
  }
}

TEST(PermissionManifests, WindowAndWebviewGroupsLeaveChangingCommandsOut) {
  const PermissionManifests& tables = manifests();
  const std::set<std::string> outside = {
      "show", "hide", "close", "create", "destroy", "create_webview", "create_webview_window"};
  for (const char* key : {"core:window", "core:webview"}) {
    SCOPED_TRACE(key);
    for (const std::string& command : default_commands(tables.at(key))) {
      EXPECT_FALSE(command.starts_with("set_")) << command;
      EXPECT_FALSE(outside.contains(command)) << command;
    }
  }
  // The commands named as lying outside the groups do exist in the tables.
  for (const char* command : {"show", "hide", "close", "create", "destroy", "set_title"}) {
    EXPECT_TRUE(commands_of(tables.at("core:window")).contains(command)) << command;
  }
  for (const char* command : {"create_webview", "create_webview_window"}) {
    EXPECT_TRUE(commands_of(tables.at("core:webview")).contains(command)) << command;
  }
  EXPECT_TRUE(commands_of(tables.at("core:app")).contains("app_hide"));
}

TEST(PermissionManifests, OnlyTheSixSharedCommandsOccurInSeveralCoreTables) {
  std::map<std::string, std::vector<std::string>> tables_of;
  for (const auto& [key, table] : manifests()) {
    if (!key.starts_with("core:")) continue;
    for (const std::string& command : commands_of(table)) tables_of[command].push_back(key);
  }
  std::map<std::string, std::vector<std::string>> shared;
  for (const auto& [command, keys] : tables_of) {
    if (keys.size() > 1) shared[command] = keys;
  }
  const std::map<std::string, std::vector<std::string>> expected = {
      {"close", {"core:resources", "core:window"}},
      {"is_enabled", {"core:menu", "core:window"}},
      {"new", {"core:image", "core:menu", "core:tray"}},
      {"set_enabled", {"core:menu", "core:window"}},
      {"set_icon", {"core:menu", "core:tray", "core:window"}},
      {"set_title", {"core:tray", "core:window"}},
  };
  EXPECT_EQ(shared, expected);
}

TEST(PermissionManifests, ThreeAllowNewEntriesNameTheirOwnTablesCommand) {
  std::set<std::string> keys;
  for (const auto& [key, table] : manifests()) {
    const auto entry = table.permissions.find("allow-new");
    if (entry == table.permissions.end()) continue;
    EXPECT_EQ(entry->second.allowed_commands, std::vector<std::string>{"new"});
    keys.insert(access_key(key, "new"));
  }
  EXPECT_EQ(keys, (std::set<std::string>{"plugin:image|new", "plugin:menu|new", "plugin:tray|new"}));
}

TEST(PermissionManifests, AccessKeys) {
  struct Row {
    const char* table;
    const char* command;
    const char* key;
  };
  const Row rows[] = {
      {"__app-acl__", "app_url", "app_url"},
      {"core:window", "available_monitors", "plugin:window|available_monitors"},
      {"deep-link", "get_current", "plugin:deep-link|get_current"},
      {"log", "log", "plugin:log|log"},
  };
  for (const Row& row : rows) EXPECT_EQ(access_key(row.table, row.command), row.key) << row.table;
}

// Faults in the table files are start-up failures that name the file.
TEST(PermissionManifests, BadTableFilesAreFatal) {
  struct Row {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    const char* message_part;
  };
  const Row rows[] = {
      {"not json", {{"tables/a.json", "{"}}, "tables/a.json: not valid JSON"},
      {"repeated member", {{"tables/a.json", R"({"table":"a","table":"b"})"}}, "appears twice"},
      {"unknown member", {{"tables/a.json", R"({"table":"a","defualt":[]})"}}, "unknown member \"defualt\""},
      {"no key", {{"tables/a.json", R"({"commands":["x"]})"}}, "\"table\" must be"},
      {"commands not strings", {{"tables/a.json", R"({"table":"a","commands":[1]})"}}, "list of strings"},
      {"hyphen in command", {{"tables/a.json", R"({"table":"a","commands":["a-b"]})"}}, "bad command name"},
      {"command twice",
       {{"tables/a.json", R"({"table":"a","default":["x"],"commands":["x"]})"}},
       "command \"x\" listed twice"},
      {"table twice",
       {{"tables/a.json", R"({"table":"a"})"}, {"tables/b.json", R"({"table":"a"})"}},
       "table \"a\" defined twice"},
      {"reference to missing table",
       {{"tables/a.json", R"({"table":"a","default":["b:default"]})"}},
       "b:default"},
      {"reference to table without group",
       {{"tables/a.json", R"({"table":"a","default":["b:default"]})"}, {"tables/b.json", R"({"table":"b"})"}},
       "unknown group b:default"},
      {"reference to another group name",
       {{"tables/a.json", R"({"table":"a","default":["b:other"]})"},
        {"tables/b.json", R"({"table":"b","default":[]})"}},
       "unknown group b:other"},
      {"loop",
       {{"tables/a.json", R"({"table":"a","default":["b:default"]})"},
        {"tables/b.json", R"({"table":"b","default":["a:default"]})"}},
       "refers back to itself"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<embedded::File> files;
    for (const auto& [path, data] : row.files) files.push_back(embedded::File{path, data});
    auto parsed = parse_permission_manifests(files);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().code, ErrorCode::kInvalidArgument);
    EXPECT_NE(parsed.error().message.find(row.message_part), std::string::npos) << parsed.error().message;
  }
}

TEST(PermissionManifests, FilesOutsideTheTablesFolderAreNotTables) {
  const embedded::File files[] = {{"grants.json", R"({"permissions":[]})"},
                                  {"tables/a.json", R"({"table":"a","commands":["x_y"]})"}};
  auto parsed = parse_permission_manifests(files);
  ASSERT_OK(parsed);
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_TRUE(parsed->at("a").permissions.contains("deny-x-y"));
}

}  // namespace
}  // namespace quorvex
