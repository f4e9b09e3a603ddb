/*
 * Builds the application context once from configuration and data embedded in the program. Two
 * JSON files are parsed and copied field by field into ShellConfig and PackageMetadata, then
 * joined with the asset table, the access manifests and command table, the default window icon and
 * the page scripts. Parse and lookup failures become error Results, and the first failing step
 * ends the build. build_app_context runs this on the calling thread, while
 * build_app_context_on_large_stack hands the asset table to a joined pthread through a shared
 * ThreadJob and returns what that thread stored.
 */
#include "context/app/app_context.h"

#include <glib.h>
#include <pthread.h>

#include <charconv>
#include <cstring>
#include <exception>

#include "common/glib_handle.h"
#include "context/access/command_access.h"
#include "context/access/permission_manifest.h"
#include "embedded/app_config.h"
#include "embedded/page_scripts.h"
#include "embedded/window_icons.h"

namespace quorvex {
namespace {

// Linear search by exact path; an absent file yields an empty view, which the JSON parser in build
// then rejects as a parse error.
std::string_view embedded_file(std::span<const embedded::File> files, std::string_view path) {
  for (const auto& f : files) {
    if (f.path == path) return f.data;
  }
  return {};
}

// Configuration failures in this file are reported as kInvalidArgument with the given text.
Error fatal(std::string message) { return make_error(ErrorCode::kInvalidArgument, std::move(message)); }

template <typename T>
T value_or(const nlohmann::json& obj, const char* key, T fallback) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return fallback;
  return it->get<T>();
}

// Unlike value_or this keeps absence visible, so an unset position or size limit stays nullopt
// rather than becoming a number.
std::optional<double> optional_number(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return it->get<double>();
}

// Only label is required (at throws when it is missing); other keys fall back to WindowConfig's
// member defaults, except url, which falls back to "index.html" rather than the member's empty
// string.
WindowConfig window_from_json(const nlohmann::json& w) {
  WindowConfig c;
  c.label = w.at("label").get<std::string>();
  c.create = value_or(w, "create", c.create);
  c.url = value_or<std::string>(w, "url", "index.html");
  c.title = value_or<std::string>(w, "title", "");
  c.width = value_or(w, "width", c.width);
  c.height = value_or(w, "height", c.height);
  c.x = optional_number(w, "x");
  c.y = optional_number(w, "y");
  c.min_width = optional_number(w, "minWidth");
  c.min_height = optional_number(w, "minHeight");
  c.max_width = optional_number(w, "maxWidth");
  c.max_height = optional_number(w, "maxHeight");
  c.center = value_or(w, "center", c.center);
  c.resizable = value_or(w, "resizable", c.resizable);
  c.maximizable = value_or(w, "maximizable", c.maximizable);
  c.minimizable = value_or(w, "minimizable", c.minimizable);
  c.closable = value_or(w, "closable", c.closable);
  c.fullscreen = value_or(w, "fullscreen", c.fullscreen);
  c.maximized = value_or(w, "maximized", c.maximized);
  c.focus = value_or(w, "focus", c.focus);
  c.focusable = value_or(w, "focusable", c.focusable);
  c.visible = value_or(w, "visible", c.visible);
  c.decorations = value_or(w, "decorations", c.decorations);
  c.shadow = value_or(w, "shadow", c.shadow);
  c.transparent = value_or(w, "transparent", c.transparent);
  c.always_on_top = value_or(w, "alwaysOnTop", c.always_on_top);
  c.always_on_bottom = value_or(w, "alwaysOnBottom", c.always_on_bottom);
  c.visible_on_all_workspaces = value_or(w, "visibleOnAllWorkspaces", c.visible_on_all_workspaces);
  c.skip_taskbar = value_or(w, "skipTaskbar", c.skip_taskbar);
  c.content_protected = value_or(w, "contentProtected", c.content_protected);
  c.drag_drop_enabled = value_or(w, "dragDropEnabled", c.drag_drop_enabled);
  c.incognito = value_or(w, "incognito", c.incognito);
  c.zoom_hotkeys_enabled = value_or(w, "zoomHotkeysEnabled", c.zoom_hotkeys_enabled);
  c.javascript_disabled = value_or(w, "javascriptDisabled", c.javascript_disabled);
  c.allow_link_preview = value_or(w, "allowLinkPreview", c.allow_link_preview);
  return c;
}

bool parse_number_part(std::string_view s, std::uint64_t& out) {
  // Rejects empty parts and leading zeros, so "01" fails while "0" and "10" pass.
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return false;
  // from_chars must consume the whole part: "1a" stops early and fails, and a value above 2^64-1
  // reports result_out_of_range.
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Each dot-separated part must be non-empty and made of ASCII letters, digits and '-': "rc.1"
// passes, "rc..1" and "rc." fail on their empty part.
bool valid_identifiers(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  // After a trailing dot, start equals s.size(), so the empty last part is still examined and
  // rejected.
  while (start <= s.size()) {
    size_t dot = s.find('.', start);
    std::string_view part =
        s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char ch : part) {
      if (!g_ascii_isalnum(ch) && ch != '-') return false;
    }
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

Result<AppContext> build(EmbeddedAssetTable assets) {
  // plugins is parsed as ordered_json so its key order survives the move into ShellConfig.
  nlohmann::json shell;
  nlohmann::ordered_json plugins;
  try {
    shell = nlohmann::json::parse(embedded_file(embedded::app_config(), "shell.json"));
    plugins = nlohmann::ordered_json::parse(embedded_file(embedded::app_config(), "plugins.json"));
  } catch (const std::exception& e) {
    return fatal(std::string("configuration does not parse: ") + e.what());
  }

  AppContext ctx;
  ShellConfig& c = ctx.config;
  try {
    // Each at throws on a missing key and each get on a wrong type; either ends the build with the
    // "incomplete" message carrying the library's text.
    c.product_name = shell.at("productName").get<std::string>();
    c.version = shell.at("version").get<std::string>();
    c.identifier = shell.at("identifier").get<std::string>();
    for (const auto& w : shell.at("windows")) c.windows.push_back(window_from_json(w));
    c.dev_address = shell.at("devAddress").get<std::string>();
    c.asset_dir = shell.at("assetDir").get<std::string>();
    c.icons = shell.at("icons").get<std::vector<std::string>>();
    c.global_script_api = shell.at("globalScriptApi").get<bool>();
    c.plugins = std::move(plugins);
  } catch (const std::exception& e) {
    return fatal(std::string("configuration is incomplete: ") + e.what());
  }

  GErrorPtr err;
  // The temporary handle frees the parsed URI at once; only whether parsing succeeded matters.
  if (!GUriPtr(g_uri_parse(c.dev_address.c_str(), G_URI_FLAGS_NONE, GErrorOut(err)))) {
    return fatal(std::string("development address does not parse: ") + error_message(err));
  }

  try {
    const auto& p = shell.at("package");
    auto version = parse_semantic_version(p.at("version").get<std::string>());
    // A malformed version returns parse_semantic_version's own kInvalidArgument error instead of
    // the "incomplete" one.
    if (!version) return version.error();
    ctx.package = PackageMetadata{p.at("name").get<std::string>(), std::move(*version),
                                  p.at("authors").get<std::string>(), p.at("description").get<std::string>(),
                                  p.at("packageName").get<std::string>()};
  } catch (const std::exception& e) {
    return fatal(std::string("package metadata is incomplete: ") + e.what());
  }

  ctx.assets = std::move(assets);

  // Errors from the access data keep their message but are re-coded as kInvalidArgument by fatal.
  auto manifests = build_permission_manifests();
  if (!manifests) return fatal(manifests.error().message);
  auto table = build_command_access_table();
  if (!table) return fatal(table.error().message);
  ctx.access.manifests = std::move(*manifests);
  ctx.access.table = std::move(*table);

  std::string_view icon = embedded_file(embedded::window_icons(), "32x32.rgba");
  // 32 x 32 pixels of 4 RGBA bytes is 4096 bytes; any other length is refused before the span is
  // built.
  if (icon.size() != std::size_t{32} * 32 * 4) return fatal("default window icon has the wrong size");
  // The span points into the embedded bytes without copying, so the icon lives as long as that
  // data.
  ctx.default_window_icon =
      IconImage{std::span(reinterpret_cast<const std::uint8_t*>(icon.data()), icon.size()), 32, 32};

  for (const char* name : {"core.js", "deep_link.js", "log.js"}) {
    // Views into the embedded scripts are stored, not copies.
    ctx.global_scripts.scripts.push_back(embedded_file(embedded::page_scripts(), name));
  }
  return ctx;
}

// Shared between caller and worker: the caller fills assets, the thread moves them out and stores
// one result, and the caller reads it only after joining.
struct ThreadJob {
  EmbeddedAssetTable assets;
  std::optional<Result<AppContext>> result;
};

// A std::exception from build becomes a kInternal result instead of propagating out of the thread
// function.
void* context_thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  try {
    job->result.emplace(build(std::move(job->assets)));
  } catch (const std::exception& e) {
    job->result.emplace(make_error(ErrorCode::kInternal,
                                   std::string("building the application context failed: ") + e.what()));
  }
  return nullptr;
}

}  // namespace

// Example "1.2.3-rc.1+b.5": text after the first '+' becomes build_metadata "b.5", then text after
// the first '-' of the rest becomes pre_release "rc.1", leaving "1.2.3" for the numbers.
Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build_metadata = std::string(core.substr(plus + 1));
    if (!valid_identifiers(v.build_metadata)) return fatal("invalid version: " + std::string(text));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(v.pre_release)) return fatal("invalid version: " + std::string(text));
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    size_t dot = core.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return fatal("invalid version: " + std::string(text));
    // When no dot is left, substr(0, npos) takes the rest of core as the patch part.
    if (!parse_number_part(core.substr(0, dot), *parts[i])) {
      return fatal("invalid version: " + std::string(text));
    }
    core = dot == std::string_view::npos ? std::string_view() : core.substr(dot + 1);
  }
  return v;
}

// Each level is type-checked before descending, so a missing or mistyped plugin entry gives an
// empty list and non-string schemes are skipped instead of throwing.
std::vector<std::string> ShellConfig::deep_link_schemes() const {
  std::vector<std::string> out;
  auto it = plugins.find("deep-link");
  if (it == plugins.end() || !it->is_object()) return out;
  auto desktop = it->find("desktop");
  if (desktop == it->end() || !desktop->is_object()) return out;
  auto schemes = desktop->find("schemes");
  if (schemes == desktop->end() || !schemes->is_array()) return out;
  for (const auto& s : *schemes) {
    if (s.is_string()) out.push_back(s.get<std::string>());
  }
  return out;
}

bool AccessAuthority::allows(std::string_view command, std::string_view window_label, bool local_caller,
                             std::string_view caller_origin) const {
  // Without a command table every call is refused.
  return table != nullptr && table->allows(command, window_label, local_caller, caller_origin);
}

std::string AccessAuthority::denied_message(std::string_view command) const {
  return access_denied_message(command);
}

// Linear search; with duplicate labels the first window wins. The pointer refers into
// config.windows and stays valid only while that vector is unchanged.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

Result<AppContext> build_app_context(EmbeddedAssetTable assets) { return build(std::move(assets)); }

Result<AppContext> build_app_context_on_large_stack(EmbeddedAssetTable assets) {
  // 8 * 1024 * 1024 = 8388608 bytes.
  constexpr size_t kStackSize = size_t{8} * 1024 * 1024;
  ThreadJob job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread{};
  // If the stack size cannot be set, the thread is not started and that error code is reported.
  if (rc == 0) rc = pthread_create(&thread, &attr, &context_thread_main, &job);
  // The attributes are needed only by pthread_create, so they are released before the result is
  // checked.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    return make_error(ErrorCode::kInternal,
                      std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  // Names the thread for debuggers; its return value is ignored.
  pthread_setname_np(thread, "app-context");
  // The thread writes into this stack-allocated job, so it must end before job is read or
  // destroyed.
  pthread_join(thread, nullptr);
  // result stays empty only if the thread ended without reaching either emplace.
  if (!job.result)
    return make_error(ErrorCode::kInternal, "the application context thread ended without a result");
  return std::move(*job.result);
}

// Empty view when the PNG is not among the embedded icons.
std::string_view tray_icon_png() { return embedded_file(embedded::window_icons(), "128x128.png"); }

}  // namespace quorvex
