/*
 * Turns embedded table files into PermissionManifests. Each file under "tables/" becomes one table
 * keyed by its "table" string, each listed command gets an allow entry and a deny entry, and the
 * optional "default" list becomes the table's default group. References to other tables' groups
 * cannot be checked while one file is read, so parse_permission_manifests reads every table first
 * and then runs check_references over the whole map. build_permission_manifests caches the
 * outcome, success or error, in a function-local static.
 */
#include "context/access/permission_manifest.h"

#include <set>

#include "context/access/config_json.h"

namespace quorvex {
namespace {

using access_config::fatal;

// Embedded files outside this prefix are skipped and do not count as tables.
constexpr std::string_view kTablesDir = "tables/";

bool is_command_name(std::string_view name) {
  if (name.empty()) return false;
  // Only [a-z0-9_]: with "-" allowed, "a_b" and "a-b" would share one identifier.
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// E.g. "get_window" becomes "get-window", so allow_identifier gives "allow-get-window".
std::string hyphenated(std::string_view command) {
  std::string out(command);
  for (char& c : out) {
    if (c == '_') c = '-';
  }
  return out;
}

Result<std::pair<std::string, PermissionManifest>> parse_table(const embedded::File& file) {
  const std::string_view path = file.path;
  auto doc = access_config::parse_strict(path, file.data);
  if (!doc.ok()) return doc.error();
  // Unknown members fail here, before any member is read.
  if (auto r = access_config::check_members(path, *doc, {"table", "default", "commands"}); !r.ok()) {
    return r.error();
  }
  const auto key = doc->find("table");
  // A missing, non-string or empty "table" all fail with the same message.
  if (key == doc->end() || !key->is_string() || key->get<std::string>().empty()) {
    return fatal(path, "\"table\" must be a non-empty string");
  }
  auto group = access_config::string_list(path, *doc, "default");
  if (!group.ok()) return group.error();
  auto others = access_config::string_list(path, *doc, "commands");
  if (!others.ok()) return others.error();

  PermissionManifest manifest;
  std::vector<std::string> commands;
  if (group->has_value()) {
    // The group's description is empty, and its members hold identifiers, not command names.
    PermissionGroup g{std::string(kDefaultGroup), "", {}};
    for (const std::string& member : **group) {
      // A member containing a colon is kept verbatim as a group reference and is not added to the
      // commands, so it gets no entries of its own.
      if (member.find(':') != std::string::npos) {
        g.members.push_back(member);  // another table's group; checked once all tables are read
        continue;
      }
      commands.push_back(member);
      // Default members become allow identifiers only; the matching deny entry exists but is not
      // in the group.
      g.members.push_back(allow_identifier(member));
    }
    manifest.default_group = std::move(g);
  }
  // Commands from "default" come first, then "commands"; a name in both lists trips the duplicate
  // check below.
  if (others->has_value()) commands.insert(commands.end(), (*others)->begin(), (*others)->end());

  for (const std::string& command : commands) {
    // The name check runs after the group was built, so an invalid default member still fails the
    // whole file.
    if (!is_command_name(command)) return fatal(path, "bad command name \"" + command + "\"");
    PermissionEntry allow;
    allow.identifier = allow_identifier(command);
    allow.allowed_commands = {command};
    PermissionEntry deny;
    deny.identifier = deny_identifier(command);
    deny.denied_commands = {command};
    const bool fresh = manifest.permissions.emplace(allow.identifier, std::move(allow)).second;
    if (!fresh) return fatal(path, "command \"" + command + "\" listed twice");
    // Its result needs no check: a duplicate command already failed above, and distinct names over
    // [a-z0-9_] give distinct hyphenated forms.
    manifest.permissions.emplace(deny.identifier, std::move(deny));
  }
  return std::pair{key->get<std::string>(), std::move(manifest)};
}

// Every group reference must name an existing default group, and references must not loop.
Result<void> check_references(const PermissionManifests& tables) {
  // A depth-first search over references: no mark means unvisited, kVisiting means on the current
  // path, and kDone means fully checked. Meeting kVisiting again is a cycle, e.g. a:default naming
  // b:default, which names a:default.
  enum class Mark { kVisiting, kDone };
  std::map<std::string, Mark> marks;
  std::vector<std::string> stack;
  // The lambda receives itself as a parameter so that it can recurse, since a lambda cannot name
  // itself.
  auto visit = [&](auto&& self, const std::string& key) -> Result<void> {
    if (const auto m = marks.find(key); m != marks.end()) {
      if (m->second == Mark::kDone) return {};
      return make_error(ErrorCode::kInvalidArgument,
                        "permission group " + key + ":default refers back to itself");
    }
    marks[key] = Mark::kVisiting;
    // `key` always names a table with a default group: the outer loop skips tables without one,
    // and a reference is followed only after that group was found.
    const PermissionManifest& table = tables.at(key);
    for (const std::string& member : table.default_group->members) {
      const std::size_t cut = member.rfind(':');
      // A member without a colon must be an entry identifier of the same table, such as
      // "allow-foo".
      if (cut == std::string::npos) {
        if (!table.permissions.contains(member)) {
          return make_error(ErrorCode::kInvalidArgument,
                            "permission group " + key + ":default names unknown " + member);
        }
        continue;
      }
      const std::string target = member.substr(0, cut);
      const auto it = tables.find(target);
      // The split is at the last colon, so "core:window:default" names table "core:window"; only a
      // default group can be referenced.
      if (member.substr(cut + 1) != kDefaultGroup || it == tables.end() || !it->second.default_group) {
        return make_error(ErrorCode::kInvalidArgument,
                          "permission group " + key + ":default names unknown group " + member);
      }
      if (auto r = self(self, target); !r.ok()) return r;
    }
    // kDone lets a table reached from several groups be checked once rather than once per
    // reference.
    marks[key] = Mark::kDone;
    return {};
  };
  for (const auto& [key, table] : tables) {
    if (!table.default_group) continue;
    if (auto r = visit(visit, key); !r.ok()) return r;
  }
  return {};
}

}  // namespace

std::string allow_identifier(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + hyphenated(command); }

std::string access_key(std::string_view table_key, std::string_view command) {
  // E.g. ("__app-acl__", "ping") gives "ping", ("core:window", "close") gives
  // "plugin:window|close", and ("fs", "read") gives "plugin:fs|read".
  if (table_key == kAppPermissionTable) return std::string(command);
  constexpr std::string_view kCore = "core:";
  std::string_view area = table_key;
  if (area.starts_with(kCore)) area.remove_prefix(kCore.size());
  return "plugin:" + std::string(area) + "|" + std::string(command);
}

Result<PermissionManifests> parse_permission_manifests(std::span<const embedded::File> files) {
  PermissionManifests tables;
  for (const embedded::File& file : files) {
    if (!file.path.starts_with(kTablesDir)) continue;
    auto parsed = parse_table(file);
    if (!parsed.ok()) return parsed.error();
    const std::string key = parsed->first;
    // Duplicates are detected by the "table" value, not by path, so the second file declaring the
    // same key fails.
    if (!tables.emplace(key, std::move(parsed->second)).second) {
      return fatal(file.path, "table \"" + key + "\" defined twice");
    }
  }
  if (auto r = check_references(tables); !r.ok()) return r.error();
  return tables;
}

Result<std::shared_ptr<const PermissionManifests>> build_permission_manifests() {
  // The initialiser runs once under C++ static-initialisation rules, and an error is cached just
  // like success, so every later call returns the same outcome.
  static const Result<std::shared_ptr<const PermissionManifests>> built =
      []() -> Result<std::shared_ptr<const PermissionManifests>> {
    auto tables = parse_permission_manifests(embedded::permission_files());
    if (!tables.ok()) return tables.error();
    return std::make_shared<const PermissionManifests>(std::move(tables).value());
  }();
  return built;
}

}  // namespace quorvex
