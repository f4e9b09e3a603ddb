// Registration of this program as the desktop's handler of a URL scheme, for the current user.
#pragma once

#include <string>

#include "common/result.h"

namespace quorvex {

// Writes the desktop entry `desktop_entry_name(app_id, scheme)` into the applications folder of
// the user's data directory (`user_data_dir`, common/paths.h): hidden from menus, MimeType
// x-scheme-handler/<scheme>, and an Exec line that starts `exec_path` with the URL as its one
// argument (%u), quoted by the Desktop Entry rules. Then makes that entry the default handler in
// mimeapps.list of the user's configuration directory (`user_config_dir`), keeping the file's
// other entries, and refreshes the desktop database when update-desktop-database is installed
// (its failure is ignored).
//
// Fails with kInvalidArgument for a scheme that is not a URL scheme, an app id that is not a desktop
// file id (letters, digits, '.', '-', '_'), an empty name, or an exec path that is not absolute
// UTF-8 without control characters; with kIo when a directory or file cannot be written or an
// existing mimeapps.list cannot be read (it is then left untouched). The scheme is registered in
// lower case.
Result<void> register_url_scheme(const std::string& scheme, const std::string& app_id,
                                 const std::string& app_name, const std::string& exec_path);

// "<app_id>-<scheme>-handler.desktop", the scheme in lower case.
std::string desktop_entry_name(const std::string& app_id, const std::string& scheme);

// `arg` as one argument of a desktop entry's Exec value, before the key file's own escaping:
// unchanged when it holds no reserved character, else in double quotes with '"', '`', '$' and '\'
// escaped; '%' is doubled either way.
std::string quote_exec_argument(const std::string& arg);

}  // namespace quorvex
