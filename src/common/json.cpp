#include "common/json.h"

#include <set>
#include <vector>

namespace quorvex::json {
namespace {

Error not_json() { return make_error(ErrorCode::kInvalidArgument, "not valid JSON"); }

// nlohmann's own tree builder, with every open container followed so that a repeated member can
// be told where it is. Its builder with a parse callback is not used: that one searches the
// whole parent for a dropped value after each object, which is quadratic in the elements of an
// array of objects.
class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictBuilder(Json& root, const ParseOptions& options) : dom_(root, /*allow_exceptions=*/false), options_(options) {}

  bool null() { return scalar(dom_.null()); }
  bool boolean(bool v) { return scalar(dom_.boolean(v)); }
  bool number_integer(number_integer_t v) { return scalar(dom_.number_integer(v)); }
  bool number_unsigned(number_unsigned_t v) { return scalar(dom_.number_unsigned(v)); }
  bool number_float(number_float_t v, const string_t& s) { return scalar(dom_.number_float(v, s)); }
  bool string(string_t& v) { return scalar(dom_.string(v)); }
  bool binary(binary_t& v) { return scalar(dom_.binary(v)); }

  bool start_object(std::size_t n) {
    open_.emplace_back(/*is_array=*/false);
    return dom_.start_object(n);
  }
  bool start_array(std::size_t n) {
    open_.emplace_back(/*is_array=*/true);
    return dom_.start_array(n);
  }
  bool end_object() { return close(dom_.end_object()); }
  bool end_array() { return close(dom_.end_array()); }

  bool key(string_t& name) {
    Frame& object = open_.back();
    if (!object.names.insert(name).second && !repeated_ && repeat_fails(name)) repeated_ = name;
    object.member = name;
    return dom_.key(name);
  }

  template <typename Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
    return dom_.parse_error(position, token, ex);
  }

  // The first repeated member that fails the parse.
  const std::optional<std::string>& repeated() const { return repeated_; }

 private:
  struct Frame {
    explicit Frame(bool array) : is_array(array) {}
    bool is_array;
    std::size_t elements = 0;  // arrays: elements completed so far
    std::string member;        // objects: the member being read
    std::set<std::string, std::less<>> names;
  };

  bool scalar(bool ok) {
    element_done();
    return ok;
  }
  bool close(bool ok) {
    open_.pop_back();
    element_done();
    return ok;
  }
  void element_done() {
    if (!open_.empty() && open_.back().is_array) ++open_.back().elements;
  }

  bool repeat_fails(std::string_view name) const {
    if (!options_.repeats_fail && !options_.repeats_fail_at) return true;
    if (options_.repeats_fail && options_.repeats_fail(open_.size(), name)) return true;
    if (!options_.repeats_fail_at) return false;
    std::vector<PathStep> path;
    path.reserve(open_.size() - 1);
    for (std::size_t i = 0; i + 1 < open_.size(); ++i) {
      const Frame& f = open_[i];
      path.push_back(f.is_array ? PathStep{true, f.elements, {}} : PathStep{false, 0, f.member});
    }
    return options_.repeats_fail_at(path, name);
  }

  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  const ParseOptions& options_;
  std::vector<Frame> open_;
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
