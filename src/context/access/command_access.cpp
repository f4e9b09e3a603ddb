/*
 * Builds the table that decides whether a page call may run a command, from embedded permission
 * manifests plus a grants file and a service-hosts file. parse_grant_config reads the two JSON
 * texts and fills "{name}" placeholders in remote origins with host names.
 * resolve_command_access_table compiles the window, webview and origin patterns into one grant
 * list. It then expands each permission reference through Resolver into manifest entries and gives
 * that same list to every allowed and denied command of those entries. allows admits a call when
 * an allowed grant matches and no denied grant does.
 */
#include "context/access/command_access.h"

#include <set>

#include "common/error_texts.h"
#include "context/access/config_json.h"
#include "embedded/permission_files.h"

namespace quorvex {
namespace {

using access_config::fatal;

// These are matched against the paths of the embedded permission files.
constexpr std::string_view kGrantsFile = "grants.json";
constexpr std::string_view kHostsFile = "service-hosts.json";

// Accepts only lower-case ASCII letters, digits, '-' and '.'. So "svc-1.local" passes, while "API"
// or "a:8080/x" fails, and a filled host can never add a port, path or scheme.
bool is_host_name(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')) return false;
  }
  return true;
}

Result<std::map<std::string, std::string>> parse_hosts(std::string_view path, std::string_view text) {
  auto doc = access_config::parse_strict(path, text);
  if (!doc.ok()) return doc.error();
  if (!doc->is_object()) return fatal(path, "expected a JSON object");
  std::map<std::string, std::string> hosts;
  for (const auto& [name, value] : doc->items()) {
    // A member that is not a string fails with the same message as a bad host name.
    if (!value.is_string() || !is_host_name(value.get<std::string>())) {
      return fatal(path, "\"" + name + "\" must be a bare lower-case host name");
    }
    hosts.emplace(name, value.get<std::string>());
  }
  return hosts;
}

// Replaces each "{name}" by its host setting.
Result<std::string> fill_hosts(std::string_view path, std::string_view text,
                               const std::map<std::string, std::string>& hosts) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    const std::size_t close = text.find('}', open);
    if (close == std::string_view::npos)
      return fatal(path, R"(unclosed "{" in ")" + std::string(text) + "\"");
    // The name runs to the first '}' after the '{', so "{a{b}" looks up "a{b".
    const std::string name(text.substr(open + 1, close - open - 1));
    const auto host = hosts.find(name);
    // An unknown name fails the whole configuration instead of leaving the placeholder in place.
    if (host == hosts.end()) return fatal(path, "no host setting \"" + name + "\"");
    out.append(text.substr(at, open - at));
    out.append(host->second);
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

struct Granted {
  std::string table;
  // Points into the manifests given to Resolver, so those manifests must outlive the granted list.
  const PermissionEntry* entry;
};

// Turns "<table>:<member>" references into manifest entries and collects them in granted_ in the
// order found. The same entry may be collected more than once.
class Resolver {
 public:
  explicit Resolver(const PermissionManifests& manifests) : manifests_(manifests) {}

  Result<void> add(const std::string& reference) {
    // Splits at the last ':', so "a:b:c" is table "a:b" and member "c".
    const std::size_t cut = reference.rfind(':');
    if (cut == std::string::npos) {
      return make_error(ErrorCode::kInvalidArgument,
                        "permission \"" + reference + "\" is not <table>:<member>");
    }
    return add(reference.substr(0, cut), reference.substr(cut + 1), reference);
  }

  std::vector<Granted>& granted() { return granted_; }

 private:
  Result<void> add(const std::string& table_key, const std::string& member, const std::string& reference) {
    const auto table = manifests_.find(table_key);
    if (table == manifests_.end()) {
      return make_error(ErrorCode::kInvalidArgument,
                        "permission \"" + reference + "\": no table " + table_key);
    }
    const PermissionManifest& manifest = table->second;
    const PermissionGroup* group = nullptr;
    // kDefaultGroup picks the default group, but a named group with the same identifier overrides
    // it because that lookup runs afterwards.
    if (member == kDefaultGroup && manifest.default_group) group = &*manifest.default_group;
    if (const auto g = manifest.groups.find(member); g != manifest.groups.end()) group = &g->second;
    if (group != nullptr) return add_group(table_key, *group, reference);
    if (const auto e = manifest.permissions.find(member); e != manifest.permissions.end()) {
      granted_.push_back(Granted{table_key, &e->second});
      return {};
    }
    // A member with glob characters is tried as a pattern only after exact group and permission
    // names miss. The pattern matches permissions only, never groups, and a pattern that matches
    // nothing falls through to "names nothing".
    if (member.find_first_of("*?[") != std::string::npos) {
      auto glob = GlobPattern::compile(member);
      if (!glob.ok())
        return make_error(ErrorCode::kInvalidArgument,
                          "permission \"" + reference + "\": " + glob.error().message);
      bool any = false;
      for (const auto& [identifier, entry] : manifest.permissions) {
        if (!glob->matches(identifier)) continue;
        granted_.push_back(Granted{table_key, &entry});
        any = true;
      }
      if (any) return {};
    }
    return make_error(ErrorCode::kInvalidArgument, "permission \"" + reference + "\" names nothing");
  }

  Result<void> add_group(const std::string& table_key, const PermissionGroup& group,
                         const std::string& reference) {
    const std::string name = table_key + ":" + group.identifier;
    // open_groups_ holds the groups on the current expansion path, so finding one already there
    // means a cycle, such as t:a listing t:b, which lists t:a. The name is erased after success,
    // so a group reached twice through separate branches is not an error.
    if (!open_groups_.insert(name).second) {
      return make_error(ErrorCode::kInvalidArgument, "permission group " + name + " refers back to itself");
    }
    for (const std::string& member : group.members) {
      // A member without ':' is looked up in the group's own table, while one with ':' may point
      // into another table. The original reference is passed down so that errors quote what the
      // grants file wrote.
      const std::size_t cut = member.rfind(':');
      Result<void> r = cut == std::string::npos
                           ? add(table_key, member, reference)
                           : add(member.substr(0, cut), member.substr(cut + 1), reference);
      if (!r.ok()) return r;
    }
    open_groups_.erase(name);
    return {};
  }

  const PermissionManifests& manifests_;
  std::vector<Granted> granted_;
  std::set<std::string> open_groups_;
};

Result<std::vector<GlobPattern>> compile_globs(const std::vector<std::string>& texts) {
  std::vector<GlobPattern> out;
  for (const std::string& text : texts) {
    auto glob = GlobPattern::compile(text);
    if (!glob.ok())
      return make_error(ErrorCode::kInvalidArgument, "command access grant: " + glob.error().message);
    out.push_back(std::move(glob).value());
  }
  return out;
}

// A matching webview pattern admits the caller by itself; otherwise a window pattern must match.
// With no webview label, only window patterns are tried, and a grant with no patterns matches
// nothing.
bool labels_match(const CommandGrant& grant, std::string_view window_label,
                  std::optional<std::string_view> webview_label) {
  if (webview_label) {
    for (const GlobPattern& p : grant.webview_patterns) {
      if (p.matches(*webview_label)) return true;
    }
  }
  for (const GlobPattern& p : grant.window_patterns) {
    if (p.matches(window_label)) return true;
  }
  return false;
}

// Whether any of `grants` admits the caller. The caller's URL is parsed on the first remote grant.
bool any_grant_matches(const std::vector<CommandGrant>& grants, std::string_view window_label,
                       std::optional<std::string_view> webview_label, bool local_caller,
                       std::string_view caller_url, std::optional<std::optional<UrlOrigin>>& caller) {
  for (const CommandGrant& grant : grants) {
    // Local grants admit only local callers, and remote grants admit only non-local callers when
    // the grant has a pattern.
    if (grant.origin.local) {
      if (!local_caller) continue;
    } else {
      if (local_caller || grant.origin.pattern == nullptr) continue;
      // caller is shared between the allowed and denied passes, so the URL is parsed at most once
      // per allows call. An inner nullopt means the URL did not parse, and every remote grant is
      // then skipped.
      if (!caller) caller = url_origin(caller_url);
      if (!caller->has_value() || !grant.origin.pattern->matches(**caller)) continue;
    }
    if (labels_match(grant, window_label, webview_label)) return true;
  }
  return false;
}

}  // namespace

bool CommandAccessTable::allows(std::string_view command, std::string_view window_label, bool local_caller,
                                std::string_view caller_url) const {
  return allows(command, window_label, std::nullopt, local_caller, caller_url);
}

bool CommandAccessTable::allows(std::string_view command, std::string_view window_label,
                                std::optional<std::string_view> webview_label, bool local_caller,
                                std::string_view caller_url) const {
  // Keys were built with access_key(table, command) in resolve_command_access_table.
  const auto it = allowed.find(command);
  if (it == allowed.end()) return false;
  std::optional<std::optional<UrlOrigin>> caller;
  if (!any_grant_matches(it->second, window_label, webview_label, local_caller, caller_url, caller))
    return false;
  // A deny wins: a command that is both allowed and denied for the same caller is refused.
  const auto deny = denied.find(it->first);
  return deny == denied.end() ||
         !any_grant_matches(deny->second, window_label, webview_label, local_caller, caller_url, caller);
}

Result<GrantConfig> parse_grant_config(std::string_view grants_path, std::string_view grants_json,
                                       std::string_view hosts_path, std::string_view hosts_json) {
  auto hosts = parse_hosts(hosts_path, hosts_json);
  if (!hosts.ok()) return hosts.error();
  auto doc = access_config::parse_strict(grants_path, grants_json);
  if (!doc.ok()) return doc.error();
  if (auto r = access_config::check_members(grants_path, *doc,
                                            {"permissions", "local", "remote", "windows", "webviews"});
      !r.ok()) {
    return r.error();
  }
  GrantConfig config;
  const auto local = doc->find("local");
  if (local != doc->end()) {
    // When "local" is absent, config.local keeps its default from GrantConfig.
    if (!local->is_boolean()) return fatal(grants_path, "\"local\" must be true or false");
    config.local = local->get<bool>();
  }
  struct ListMember {
    const char* name;
    std::vector<std::string>* out;
  };
  std::vector<std::string> remote;
  // Each list member is optional, and an absent one leaves its target untouched; a malformed one
  // stops the parse with string_list's error.
  for (const ListMember& m :
       {ListMember{"permissions", &config.permissions}, ListMember{"remote", &remote},
        ListMember{"windows", &config.window_patterns}, ListMember{"webviews", &config.webview_patterns}}) {
    auto list = access_config::string_list(grants_path, *doc, m.name);
    if (!list.ok()) return list.error();
    if (list->has_value()) *m.out = std::move(**list);
  }
  // Raw remote texts stay in this local vector; only the filled origins reach the config.
  for (const std::string& text : remote) {
    auto filled = fill_hosts(grants_path, text, *hosts);
    if (!filled.ok()) return filled.error();
    config.remote_origins.push_back(std::move(filled).value());
  }
  return config;
}

Result<CommandAccessTable> resolve_command_access_table(const PermissionManifests& manifests,
                                                        const GrantConfig& grants) {
  // The grant list every granted command receives; compiled once and shared by all of them.
  auto windows = compile_globs(grants.window_patterns);
  if (!windows.ok()) return windows.error();
  auto webviews = compile_globs(grants.webview_patterns);
  if (!webviews.ok()) return webviews.error();
  std::vector<CommandGrant> list;
  // Each grant copies the same compiled window and webview patterns, so every origin reaches a
  // command through the same windows and webviews.
  auto add_grant = [&](ExecutionOrigin origin) {
    list.push_back(CommandGrant{std::move(origin), *windows, *webviews, std::nullopt});
  };
  // The local grant has empty text and no pattern; any_grant_matches checks origin.local before it
  // ever looks at the pattern.
  if (grants.local) add_grant(ExecutionOrigin{true, "", nullptr});
  for (const std::string& text : grants.remote_origins) {
    auto pattern = OriginPattern::compile(text);
    if (!pattern.ok())
      return make_error(ErrorCode::kInvalidArgument, "command access grant: " + pattern.error().message);
    add_grant(
        ExecutionOrigin{false, text, std::make_shared<const OriginPattern>(std::move(pattern).value())});
  }

  Resolver resolver(manifests);
  for (const std::string& reference : grants.permissions) {
    if (auto r = resolver.add(reference); !r.ok()) return r.error();
  }
  CommandAccessTable table;
  for (const Granted& g : resolver.granted()) {
    // emplace keeps the first list for a key. Every command receives the same list, so a command
    // granted by overlapping permissions ends up with the same grants.
    for (const std::string& command : g.entry->allowed_commands)
      table.allowed.emplace(access_key(g.table, command), list);
    for (const std::string& command : g.entry->denied_commands)
      table.denied.emplace(access_key(g.table, command), list);
  }
  table.guards_app_commands = true;
  return table;
}

Result<std::shared_ptr<const CommandAccessTable>> build_command_access_table() {
  // Initialised once per process, so an error is cached along with a success and is never retried.
  static const Result<std::shared_ptr<const CommandAccessTable>> built =
      []() -> Result<std::shared_ptr<const CommandAccessTable>> {
    auto manifests = build_permission_manifests();
    if (!manifests.ok()) return manifests.error();
    const embedded::File* grants = nullptr;
    const embedded::File* hosts = nullptr;
    for (const embedded::File& file : embedded::permission_files()) {
      // When two embedded files share a path, the later one is used.
      if (file.path == kGrantsFile) grants = &file;
      if (file.path == kHostsFile) hosts = &file;
    }
    if (grants == nullptr || hosts == nullptr) {
      return make_error(ErrorCode::kInvalidArgument,
                        "permission configuration is missing grants or service hosts");
    }
    auto config = parse_grant_config(grants->path, grants->data, hosts->path, hosts->data);
    if (!config.ok()) return config.error();
    auto table = resolve_command_access_table(**manifests, *config);
    if (!table.ok()) return table.error();
    return std::make_shared<const CommandAccessTable>(std::move(table).value());
  }();
  return built;
}

std::string access_denied_message(std::string_view command) {
  return error_text::not_allowed_by_acl(command);
}

}  // namespace quorvex
