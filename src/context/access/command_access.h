// The command access table: which IPC commands a page may call, from which window and origin.
// Resolved once from the permission manifests when the application context is built; immutable
// and safe to read from any thread afterwards.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex {

class OriginPattern;  // compiled URL pattern: scheme, host and port must match, any path

// Where a call comes from: the shell's own local content, or a remote page with its URL.
struct ExecutionOrigin {
  bool local = false;
  std::string origin_text;                       // as configured (grants) or the caller's URL (calls)
  std::shared_ptr<const OriginPattern> pattern;  // grants only; shared between copies
};

struct CommandGrant {
  ExecutionOrigin origin;
  std::vector<std::string> window_patterns;  // globs on window labels
  std::vector<std::string> webview_patterns;
  std::optional<std::string> scope;
};

class CommandAccessTable {
 public:
  std::map<std::string, std::vector<CommandGrant>> allowed;  // byte-wise ordered
  std::map<std::string, std::vector<CommandGrant>> denied;
  bool guards_app_commands = true;

  // True when `command` (exactly as sent) has a grant for `window_label` and the caller: a local
  // caller matches a Local grant; a remote caller's URL must match a Remote grant's pattern.
  bool allows(std::string_view command, std::string_view window_label, bool local_caller,
              std::string_view caller_url) const;
};

// The table of this application, resolved from the embedded manifests on first use. A manifest or
// pattern that cannot be resolved is kFatal (start-up exits with status 101).
Result<std::shared_ptr<const CommandAccessTable>> build_command_access_table();

// "Command {} not allowed by ACL"
std::string access_denied_message(std::string_view command);

}  // namespace quorvex
