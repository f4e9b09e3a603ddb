// The path rules of the "/open" route: which requested paths may be navigated to, and the path
// that the web view shows now.
#pragma once

#include <string>
#include <string_view>

namespace quorvex {

// Whether "/open" may navigate to `path`: it starts with one "/", holds at most 200 bytes, and
// every character is an ASCII letter or digit or one of "/-_.?=&%+". Only such a path is ever put
// into the navigation script, so it cannot break out of the script's string literal.
bool is_navigable_path(std::string_view path);

// The path of `url`, followed by "?" and the query when it has one; empty when it is no URL.
std::string path_and_query(std::string_view url);

// The script that sends the web view to `path`; only for a path that passed is_navigable_path.
std::string navigation_script(std::string_view path);

}  // namespace quorvex
