// The command access table: which IPC commands a page may call, from which window and origin.
// Resolved once from the permission manifests and the grant configuration (config/permissions,
// embedded at build time) when the application context is built; immutable and safe to read from
// any thread afterwards.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/access/glob_pattern.h"
#include "context/access/origin_pattern.h"
#include "context/access/permission_manifest.h"

namespace quorvex {

// Where a call may come from: the shell's own local content, or a remote page whose URL matches
// `pattern`. Copies of a grant share the compiled pattern.
struct ExecutionOrigin {
  bool local = false;
  std::string origin_text;                       // remote only: as configured
  std::shared_ptr<const OriginPattern> pattern;  // remote only
};

struct CommandGrant {
  ExecutionOrigin origin;
  std::vector<GlobPattern> window_patterns;   // on the label of the window holding the web view
  std::vector<GlobPattern> webview_patterns;  // on the label of the calling web view
  std::optional<std::string> scope;           // key into command_scopes
};

class CommandAccessTable {
 public:
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed;  // byte-wise ordered
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied;
  std::map<std::string, nlohmann::json> command_scopes;
  std::map<std::string, nlohmann::json> global_scopes;
  // Tells the shell to check the application's own commands too; allows() always checks.
  bool guards_app_commands = true;

  // True when `command` (exactly as sent) has a grant for the caller and no denial withdraws it.
  // A local caller matches only a local grant; a remote caller's URL (the page's address or its
  // origin) must match a remote grant's pattern. The same grant must match the window label, or
  // the web view label when one is given. Patterns were compiled when the table was built; a check
  // compiles nothing and parses the caller's URL at most once.
  bool allows(std::string_view command, std::string_view window_label, bool local_caller,
              std::string_view caller_url) const;
  bool allows(std::string_view command, std::string_view window_label,
              std::optional<std::string_view> webview_label, bool local_caller,
              std::string_view caller_url) const;
};

// Who may call what, as read from grants.json with the host names of service-hosts.json filled in.
struct GrantConfig {
  std::vector<std::string> permissions;  // "<table>:<member>", cut at the last colon
  bool local = false;
  std::vector<std::string> remote_origins;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
};

// kInvalidArgument, naming the file, for bad JSON, unknown members, or a "{name}" without a host setting.
Result<GrantConfig> parse_grant_config(std::string_view grants_path, std::string_view grants_json,
                                       std::string_view hosts_path, std::string_view hosts_json);

// Resolves the grant over the manifests: each permission's allowed commands go into `allowed`
// (denied ones into `denied`), keyed by access_key(), each with one grant per origin, local first.
// All or nothing: a pattern that does not compile or a permission that names nothing is kInvalidArgument
// carrying the reason.
Result<CommandAccessTable> resolve_command_access_table(const PermissionManifests& manifests,
                                                        const GrantConfig& grants);

// The table of this application, resolved from the embedded files on first use and then shared;
// every call answers the same table (or the same error). A manifest or pattern that cannot be
// resolved is kInvalidArgument (start-up exits with status 101).
Result<std::shared_ptr<const CommandAccessTable>> build_command_access_table();

// "Command {} not allowed by ACL"
std::string access_denied_message(std::string_view command);

}  // namespace quorvex
