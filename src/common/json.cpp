#include "common/json.h"

#include <set>
#include <vector>

namespace quorvex::json {
namespace {

Error not_json() { return make_error(ErrorCode::kInvalidArgument, "not valid JSON"); }

}  // namespace

Result<Json> parse_strict(std::string_view text, const ParseOptions& options) {
  if (text.find('\0') != std::string_view::npos) return not_json();
  if (options.reject_bom && text.starts_with("\xEF\xBB\xBF")) return not_json();

  // One entry per open container; arrays keep an empty set so the depth counts them too.
  std::vector<std::set<std::string, std::less<>>> open;
  std::string repeated;
  bool found_repeat = false;
  auto watch = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        open.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!open.empty()) open.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (found_repeat || open.empty()) break;
        const auto& name = parsed.get_ref<const std::string&>();
        if (open.back().insert(name).second) break;
        if (!options.repeats_fail || options.repeats_fail(open.size(), name)) {
          found_repeat = true;
          repeated = name;
        }
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    Json value = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
    if (value.is_discarded()) return not_json();
    if (found_repeat) {
      return make_error(ErrorCode::kInvalidArgument, "member \"" + repeated + "\" appears twice");
    }
    return value;
  } catch (const std::exception&) {
    return not_json();  // out of memory or a callback failure
  }
}

}  // namespace quorvex::json
