// The permission tables handed to the shell beside the command access table: one table per
// permission namespace, each command with one allow-entry and one deny-entry. Built once from the
// files embedded at build time; immutable afterwards and safe to read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "embedded/permission_files.h"

namespace quorvex {

// The application's own table; its commands are keyed by their bare names.
inline constexpr std::string_view kAppPermissionTable = "__app-acl__";
// The group name of every default group.
inline constexpr std::string_view kDefaultGroup = "default";

struct PermissionScope {
  std::optional<std::vector<nlohmann::json>> allow;
  std::optional<std::vector<nlohmann::json>> deny;
};

struct PermissionEntry {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  PermissionScope scope;
  std::optional<std::vector<std::string>> platforms;
  std::optional<std::uint64_t> version;
};

// Members: an entry identifier of the same table, or "<table key>:default" for another table's
// default group (split at the last colon).
struct PermissionGroup {
  std::string identifier;
  std::string description;
  std::vector<std::string> members;
};

struct PermissionManifest {
  std::optional<PermissionGroup> default_group;
  std::map<std::string, PermissionEntry> permissions;  // keyed by identifier
  std::map<std::string, PermissionGroup> groups;       // further groups
};

using PermissionManifests = std::map<std::string, PermissionManifest>;  // by table key, byte order

// "allow-" / "deny-" followed by the command with every "_" turned into "-".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

// The key under which the access table names `command` of table `table_key`: the bare name for the
// application's table, "plugin:<area>|<command>" for "core:<area>", "plugin:<key>|<command>" else.
std::string access_key(std::string_view table_key, std::string_view command);

// Parses table files (JSON: "table", optional "default", "commands"; see config/permissions) and
// checks that every group member names an existing entry or default group. kInvalidArgument on any fault,
// with the file's path in the message.
Result<PermissionManifests> parse_permission_manifests(std::span<const embedded::File> files);

// The manifests of this application, parsed from the embedded tables on first use and then shared.
Result<std::shared_ptr<const PermissionManifests>> build_permission_manifests();

}  // namespace quorvex
