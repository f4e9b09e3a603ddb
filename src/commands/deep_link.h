// Deep links of the scheme `quorvex` that reach the running instance.
//
// The shell's single-instance facility calls `handle_second_instance` with a second start's
// arguments; the deep-link open-url listener calls `handle_deep_link`. Both run on the shell's main
// thread. The link is kept in `PendingDeepLink` until the page takes it (`take_pending_deep_link`)
// and is sent to the page as event "desktop-auth" with the URL as a JSON string. A link is never
// logged.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/app_handle.h"
#include "common/thread_annotations.h"

namespace quorvex {

inline constexpr const char* kDeepLinkScheme = "quorvex";
inline constexpr const char* kDeepLinkEvent = "desktop-auth";

// The last deep link not yet taken; a newer link replaces an older one. Any thread.
class PendingDeepLink {
 public:
  void put(std::string url);
  // Answers the stored link and empties the slot; absent when empty.
  std::optional<std::string> take();

 private:
  Mutex mutex_;
  std::optional<std::string> url_ GUARDED_BY(mutex_);
};

// The URL as the URL Standard serialises it (scheme in lower case, escapes kept as given, the
// characters of each part's encode set escaped, dot segments resolved) when `text` parses as an
// absolute URL whose scheme is one of `schemes` (compared case-insensitively). URLs of the special
// schemes (http, https, ws, wss, ftp, file) are read with an RFC 3986 parser instead; one whose
// host (escapes decoded) is empty (except for file) or holds a code point the URL Standard forbids
// in a domain does not parse.
std::optional<std::string> parse_deep_link(std::string_view text, const std::vector<std::string>& schemes);

// The deep link of a start's argument list (`args[0]` is the program): exactly one argument after
// the program name, and it parses as a deep link of `schemes`.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

// The open-url listener: `payload_json` is a JSON array of URL texts. The first URL is stored,
// window `main` is shown and focused when it exists, and "desktop-auth" is sent (also without a
// window). A payload that is not such an array, or an empty one, has no effect at all.
void handle_deep_link(AppHandle& app, PendingDeepLink& pending, std::string_view payload_json);

// A second start of the program: its deep link (when `args` holds one of the schemes, default
// `quorvex`) goes through `handle_deep_link`; then window `main` is shown and focused when it
// exists. The working directory is not used. Only for a second start: the first start's own
// arguments are not handed on.
void handle_second_instance(AppHandle& app, PendingDeepLink& pending, const std::vector<std::string>& args,
                            std::string_view cwd,
                            const std::vector<std::string>& schemes = {kDeepLinkScheme});

}  // namespace quorvex
