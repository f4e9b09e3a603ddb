#include "common/json.h"

#include <optional>
#include <utility>
#include <vector>

namespace quorvex::json {
namespace {

Error not_json() { return make_error(ErrorCode::kInvalidArgument, "not valid JSON"); }

// Builds the tree like nlohmann's own reader and follows every open container, so that a repeated
// member is seen (and told where it lies) before the tree keeps only its last value. nlohmann's
// reader with a parse callback is not used: after each object it searches the whole parent for a
// dropped value, which makes an array of objects quadratic.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictBuilder(Json& root, const ParseOptions& options) : root_(root), options_(options) {}

  bool null() { return add(nullptr); }
  bool boolean(bool v) { return add(v); }
  bool number_integer(number_integer_t v) { return add(v); }
  bool number_unsigned(number_unsigned_t v) { return add(v); }
  bool number_float(number_float_t v, const string_t& /*text*/) { return add(v); }
  bool string(string_t& v) { return add(std::move(v)); }
  bool binary(binary_t& v) { return add(Json::binary(std::move(v))); }

  bool start_object(std::size_t /*size*/) { return open(Json::object()); }
  bool start_array(std::size_t /*size*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& object = open_.back();
    if (!repeated_ && object.value->contains(name) && repeat_fails(name)) repeated_ = name;
    object.member = std::move(name);
    return true;
  }

  template <typename Exception>
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const Exception& /*error*/) {
    return false;
  }

  // The first repeated member that fails the parse.
  const std::optional<std::string>& repeated() const { return repeated_; }

 private:
  struct Frame {
    Json* value;
    std::string member;  // objects: the member being read
  };

  // Where the next value goes: the top-level value, the end of an array, or the member just named
  // (whose earlier value, if any, it replaces).
  Json& slot() {
    if (open_.empty()) return root_;
    Frame& top = open_.back();
    if (top.value->is_array()) return top.value->emplace_back();
    return (*top.value)[top.member];
  }

  template <typename T>
  bool add(T&& v) {
    slot() = std::forward<T>(v);
    return true;
  }
  bool open(Json container) {
    Json& placed = slot();
    placed = std::move(container);
    open_.push_back(Frame{&placed, {}});
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  bool repeat_fails(std::string_view name) const {
    if (!options_.repeats_fail && !options_.repeats_fail_at) return true;
    if (options_.repeats_fail && options_.repeats_fail(open_.size(), name)) return true;
    if (!options_.repeats_fail_at) return false;
    std::vector<PathStep> path;
    path.reserve(open_.size() - 1);
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      const Frame& f = open_[i];
      // An array's open child is its last element.
      path.push_back(f.value->is_array() ? PathStep{true, f.value->size() - 1, {}}
                                         : PathStep{false, 0, f.member});
    }
    return options_.repeats_fail_at(path, name);
  }

  Json& root_;
  const ParseOptions& options_;
  std::vector<Frame> open_;  // pointers into the tree: a container's address stays while it is open
  std::optional<std::string> repeated_;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, const ParseOptions& options) {
  if (text.find('\0') != std::string_view::npos) return not_json();
  if (options.reject_bom && text.starts_with("\xEF\xBB\xBF")) return not_json();
  try {
    Json value;
    StrictBuilder builder(value, options);
    if (!Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, /*strict=*/true)) {
      return not_json();
    }
    if (builder.repeated()) {
      return make_error(ErrorCode::kInvalidArgument, "member \"" + *builder.repeated() + "\" appears twice");
    }
    return value;
  } catch (const std::exception&) {
    return not_json();  // out of memory, or a check that threw
  }
}

}  // namespace quorvex::json
