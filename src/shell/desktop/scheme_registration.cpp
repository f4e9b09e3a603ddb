/*
 * Registers the program as the user's handler for one URL scheme by writing freedesktop files.
 * register_url_scheme validates every input before touching disk, writes a hidden desktop entry
 * under the data directory, points x-scheme-handler/<scheme> at it in mimeapps.list under the
 * configuration directory, then refreshes the desktop database. The entry is written before
 * mimeapps.list names it, and a failure in a later step leaves earlier writes in place. GKeyFile
 * handles the file format, and quote_exec_argument does the Exec quoting beneath the key file's
 * own escaping.
 */
#include "shell/desktop/scheme_registration.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <optional>
#include <string_view>

#include "common/glib_handle.h"
#include "common/paths.h"

namespace quorvex {
namespace {

constexpr const char* kEntryGroup = "Desktop Entry";
constexpr const char* kDefaultsGroup = "Default Applications";

// Plain byte comparisons, independent of the locale.
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." )
bool is_url_scheme(std::string_view s) {
  if (s.empty() || !is_ascii_alpha(s.front())) return false;
  for (char c : s) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// The id becomes a file name; a leading letter or digit also rules out "." and "..".
bool is_desktop_file_id(std::string_view s) {
  if (s.empty() || !(is_ascii_alpha(s.front()) || is_ascii_digit(s.front()))) return false;
  for (char c : s) {
    if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// Bytes are read as unsigned so UTF-8 bytes at or above 0x80 pass; C0 controls and DEL, such as a
// newline in the path, are refused.
bool is_usable_exec_path(const std::string& p) {
  if (p.empty() || p.front() != '/') return false;
  if (!g_utf8_validate(p.data(), static_cast<gssize>(p.size()), nullptr)) return false;
  for (unsigned char c : p) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Only A-Z change, whatever the locale: "Web+Cal" becomes "web+cal".
std::string to_lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Appends the GLib message when there is one, giving "cannot write <path>: <message>".
Error io_error(std::string what, const GErrorPtr& error) {
  if (error) what += std::string(": ") + error->message;
  return make_error(ErrorCode::kIo, std::move(what));
}

Result<void> make_dir(const std::string& dir) {
  // Mode 0700 applies only to directories it creates; an existing directory counts as success.
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    // errno is read at once, before another call can change it.
    return make_error(ErrorCode::kIo, "cannot create " + dir + ": " + g_strerror(errno));
  }
  return {};
}

Result<void> write_key_file(GKeyFile* key_file, const std::string& path) {
  gsize length = 0;
  GCharPtr data(g_key_file_to_data(key_file, &length, nullptr));
  GErrorPtr error;
  // Written to a temporary file and renamed, so a reader never sees half a file.
  if (!g_file_set_contents(path.c_str(), data.get(), static_cast<gssize>(length), GErrorOut(error))) {
    return io_error("cannot write " + path, error);
  }
  return {};
}

Result<void> write_desktop_entry(const std::string& path, const std::string& scheme,
                                 const std::string& app_name, const std::string& exec_path) {
  GKeyFilePtr entry(g_key_file_new());
  GKeyFile* kf = entry.get();
  // set_string adds the key file's escaping (\\, \s, \n) on top of the Exec quoting.
  g_key_file_set_string(kf, kEntryGroup, "Type", "Application");
  g_key_file_set_string(kf, kEntryGroup, "Name", app_name.c_str());
  // E.g. /opt/My App/run becomes "/opt/My App/run" %u, and the launcher puts the URL in place of
  // %u.
  g_key_file_set_string(kf, kEntryGroup, "Exec", (quote_exec_argument(exec_path) + " %u").c_str());
  g_key_file_set_boolean(kf, kEntryGroup, "Terminal", FALSE);
  g_key_file_set_boolean(kf, kEntryGroup, "NoDisplay", TRUE);
  const std::string mime = "x-scheme-handler/" + scheme;
  const gchar* const mime_list[] = {mime.c_str()};
  // A one-element list; GKeyFile writes it with the list separator after the value.
  g_key_file_set_string_list(kf, kEntryGroup, "MimeType", mime_list, 1);
  return write_key_file(kf, path);
}

Result<void> set_default_handler(const std::string& config_dir, const std::string& mime,
                                 const std::string& entry_name) {
  const std::string path = config_dir + "/mimeapps.list";
  GKeyFilePtr list(g_key_file_new());
  GErrorPtr error;
  // Comments and translations are kept, so rewriting the file preserves what others put there.
  if (!g_key_file_load_from_file(
          list.get(), path.c_str(),
          static_cast<GKeyFileFlags>(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
          GErrorOut(error))) {
    // A missing file is simply begun; one that cannot be parsed is the user's, so it stays as is.
    if (!g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      return io_error("cannot read " + path, error);
    }
  }
  // Replaces any earlier default for this MIME type and leaves every other key alone.
  g_key_file_set_string(list.get(), kDefaultsGroup, mime.c_str(), entry_name.c_str());
  // The directory is made only here, since a missing mimeapps.list may also mean a missing
  // configuration directory.
  if (auto made = make_dir(config_dir); !made.ok()) return made;
  return write_key_file(list.get(), path);
}

// The desktop database is only a cache; a missing tool or a failed run changes nothing above.
void refresh_desktop_database(const std::string& applications_dir) {
  GCharPtr tool(g_find_program_in_path("update-desktop-database"));
  if (!tool) return;
  // The cast only fits g_spawn_sync's argv type; the string is not changed.
  gchar* argv[] = {tool.get(), const_cast<gchar*>(applications_dir.c_str()), nullptr};
  gint status = 0;
  // Waits for the tool to finish; its output is discarded, and its exit status and any spawn error
  // are ignored.
  g_spawn_sync(nullptr, argv, nullptr,
               static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
               nullptr, nullptr, nullptr, &status, nullptr);
}

}  // namespace

// E.g. app_id "viewer" and scheme "Web+Cal" give "viewer-web+cal-handler.desktop".
std::string desktop_entry_name(const std::string& app_id, const std::string& scheme) {
  return app_id + "-" + to_lower_ascii(scheme) + "-handler.desktop";
}

std::string quote_exec_argument(const std::string& arg) {
  // Characters that force double quotes; '%' is not among them and is only doubled.
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // Quoting is decided once for the whole string; an empty argument becomes "" so it still counts
  // as one argument.
  const bool needs_quotes = arg.empty() || arg.find_first_of(kReserved) != std::string::npos;
  std::string out;
  if (needs_quotes) out += '"';
  for (char c : arg) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    // Inside quotes only these four are backslash-escaped: /a b/$x becomes "/a b/\$x".
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (needs_quotes) out += '"';
  return out;
}

Result<void> register_url_scheme(const std::string& scheme, const std::string& app_id,
                                 const std::string& app_name, const std::string& exec_path) {
  // Every input is checked before any directory or file is touched.
  if (!is_url_scheme(scheme)) {
    return make_error(ErrorCode::kInvalidArgument, "not a URL scheme: " + scheme);
  }
  if (!is_desktop_file_id(app_id)) {
    return make_error(ErrorCode::kInvalidArgument, "not a desktop file id: " + app_id);
  }
  if (app_name.empty() || !g_utf8_validate(app_name.data(), static_cast<gssize>(app_name.size()), nullptr)) {
    return make_error(ErrorCode::kInvalidArgument, "application name must be non-empty UTF-8");
  }
  if (!is_usable_exec_path(exec_path)) {
    return make_error(ErrorCode::kInvalidArgument, "not an absolute executable path: " + exec_path);
  }

  const std::optional<std::string> data_dir = user_data_dir();
  const std::optional<std::string> config_dir = user_config_dir();
  if (!data_dir || !config_dir) {
    return make_error(ErrorCode::kIo, "no user data or configuration directory");
  }

  // The lowered scheme names both the file and the MIME type, so "WebCal" and "webcal" share one
  // registration.
  const std::string lower = to_lower_ascii(scheme);
  const std::string applications = *data_dir + "/applications";
  const std::string name = desktop_entry_name(app_id, lower);
  // The applications folder may not exist yet for a new user.
  if (auto made = make_dir(applications); !made.ok()) return made;
  if (auto written = write_desktop_entry(applications + "/" + name, lower, app_name, exec_path);
      !written.ok()) {
    return written;
  }
  // Runs after the entry is written, so the default never names an entry that failed to be
  // written; a failure here leaves the entry in place.
  if (auto set = set_default_handler(*config_dir, "x-scheme-handler/" + lower, name); !set.ok()) {
    return set;
  }
  // Its outcome is not checked; registration succeeds once both files are written.
  refresh_desktop_database(applications);
  return {};
}

}  // namespace quorvex
