// Reading the permission configuration files: strict JSON (a repeated member is an error) and
// small typed accessors whose errors name the file and member.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quorvex::access_config {

// The parsed document, or kInvalidArgument naming `path`: "PATH: not valid JSON" when the text is not exactly
// one JSON value (json::parse_strict), "PATH: member \"NAME\" appears twice" for any repeated member.
Result<nlohmann::json> parse_strict(std::string_view path, std::string_view text);

// kInvalidArgument unless `object` is an object whose members are all among `known`.
Result<void> check_members(std::string_view path, const nlohmann::json& object,
                           std::initializer_list<std::string_view> known);

// The member as a list of strings; an absent member is nullopt, any other type kInvalidArgument.
Result<std::optional<std::vector<std::string>>> string_list(std::string_view path,
                                                            const nlohmann::json& object,
                                                            std::string_view member);

Error fatal(std::string_view path, std::string_view what);

}  // namespace quorvex::access_config
