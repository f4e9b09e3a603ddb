// The application context: the fixed record the shell is built from. Resolved once from the
// configuration files embedded at build time, then only read, from any thread, for the life of
// the process.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/access/permission_manifest.h"
#include "context/app/assets.h"

namespace quorvex {

class CommandAccessTable;

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // relative to the shell's local content, e.g. "index.html"
  std::string title;
  double width = 800.0;
  double height = 600.0;
  std::optional<double> x, y, min_width, min_height, max_width, max_height;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool focus = true;
  bool focusable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys_enabled = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
};

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build_metadata;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with numeric parts without leading zeros.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  bool global_script_api = false;
  std::string dev_address;  // parsed and checked when the context is built
  std::string asset_dir;    // relative to the configuration directory
  std::vector<std::string> icons;
  nlohmann::ordered_json plugins = nlohmann::ordered_json::object();

  // The schemes the deep-link plugin registers: plugins["deep-link"]["desktop"]["schemes"].
  std::vector<std::string> deep_link_schemes() const;
};

struct PackageMetadata {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Raw RGBA pixels, row by row from the top; pixels.size() == width * height * 4.
struct IconImage {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The page scripts put into every frame, in order: the core script API (defines the page-global
// object), the deep-link plugin's script and the logging plugin's script.
struct GlobalScriptList {
  std::vector<std::string_view> scripts;
};

// What the shell checks IPC calls against.
struct AccessAuthority {
  std::shared_ptr<const PermissionManifests> manifests;
  std::shared_ptr<const CommandAccessTable> table;
  // True when the call may go on; see CommandAccessTable::allows.
  bool allows(std::string_view command, std::string_view window_label, bool local_caller,
              std::string_view caller_origin) const;
  // The error a refused call fails with: "Command <command> not allowed by ACL".
  std::string denied_message(std::string_view command) const;
};

struct AppContext {
  ShellConfig config;
  EmbeddedAssetTable assets;
  IconImage default_window_icon;
  std::optional<IconImage> app_icon;   // none
  std::optional<IconImage> tray_icon;  // none: the setup step makes the tray icon
  PackageMetadata package;
  AccessAuthority access;
  GlobalScriptList global_scripts;

  const WindowConfig* window(std::string_view label) const;
};

// Builds the context from the embedded configuration. A fixed text that does not parse (the
// development address, the version, an access pattern) is a kInvalidArgument error.
Result<AppContext> build_app_context(EmbeddedAssetTable assets);

// Runs `build_app_context` on a thread of its own with an 8 MiB stack and waits for it. When the
// thread cannot start the error is kInternal "unable to create thread with 8MiB stack: <reason>".
Result<AppContext> build_app_context_on_large_stack(EmbeddedAssetTable assets);

// The 128 x 128 RGBA PNG of the tray icon, as embedded.
std::string_view tray_icon_png();

}  // namespace quorvex
