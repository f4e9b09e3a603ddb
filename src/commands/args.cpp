/*
 * Reads a command's argument text once and then hands out its members by name, each typed accessor
 * checking the member's JSON type. If the strict parse fails, the constructor keeps only the
 * reason and, for a number the reader cannot hold, the top-level member that held it; the parsed
 * value is not kept. Every accessor goes through `lookup`, which throws `Rejection` through
 * `reject`. The reject paths do not return, so a value is read only after its check has passed.
 */
#include "commands/args.h"

#include <utility>

#include "common/error_texts.h"
#include "common/text.h"

namespace quorvex::commands {
namespace {

using json::Json;

// Replays a text that did not parse to learn why: a number beyond the range of a double lies
// inside one member's value, which the rejection can then name; anything else is a text that is
// not JSON at all.
class UnreadableProbe final : public nlohmann::json_sax<Json> {
 public:
  // Starts out as the plain not-JSON reason with no member, and stays that way unless a number
  // overflow is met.
  struct Found {
    std::string why{error_text::kArgsNotJson};
    std::optional<std::string> member;
  };

  static Found diagnose(std::string_view text) {
    UnreadableProbe probe;
    // The parse result is not needed: the callbacks record the outcome in `found_`, and the first
    // error ends the parse.
    Json::sax_parse(text, &probe);
    return std::move(probe.found_);
  }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(true); }
  bool start_array(std::size_t) override { return enter(false); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }
  // Only keys of the outermost object are kept. In {"a":{"b":1e999}} the key "b" arrives at depth
  // 2, so `member_` stays "a" and the rejection names "a".
  bool key(string_t& name) override {
    if (depth_ == 1 && top_is_object_) member_ = name;
    return true;
  }
  // Returning false stops the reader. Any error other than overflow leaves `found_` at its default
  // reason.
  bool parse_error(std::size_t, const std::string& token, const nlohmann::detail::exception& e) override {
    if (e.id == kNumberOverflow) {
      // For a top-level array such as [1e999], `top_is_object_` is false, so no member is named
      // and `lookup` names the key that was asked for.
      found_ = {error_text::number_out_of_range(token),
                depth_ >= 1 && top_is_object_ ? member_ : std::nullopt};
    }
    return false;
  }

 private:
  static constexpr int kNumberOverflow = 406;  // the reader's out_of_range.406

  bool enter(bool object) {
    // The post-increment makes only the outermost container record whether the top level is an
    // object.
    if (depth_++ == 0) top_is_object_ = object;
    return true;
  }
  bool leave() {
    // Closing the outermost container forgets the member, since nothing after it belongs to a
    // top-level member.
    if (--depth_ == 0) member_.reset();
    return true;
  }

  Found found_;
  int depth_ = 0;
  bool top_is_object_ = false;
  std::optional<std::string> member_;  // the top-level member being read
};

}  // namespace

Args::Args(std::string_view command, std::string_view text) : command_(command) {
  // Arguments have always let a repeated member through (the last one counts).
  const json::ParseOptions options{.repeats_fail = [](std::size_t, std::string_view) { return false; }};
  auto parsed = json::parse_strict(text, options);
  if (parsed) {
    value_ = std::move(parsed).value();
  } else if (contains_nul(text)) {
    unreadable_ = error_text::kArgsNotJson;  // the probe's reader would stop at the NUL
  } else {
    auto found = UnreadableProbe::diagnose(text);
    unreadable_ = std::move(found.why);
    unreadable_member_ = std::move(found.member);
  }
}

std::string Args::text(const char* key) const {
  const Json& v = required(key);
  // `reject` does not return, so `get` runs only on a string.
  if (!v.is_string()) reject(key, error_text::kExpectedString);
  return v.get<std::string>();
}

std::optional<std::string> Args::optional_text(const char* key) const {
  const Json* v = optional(key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_string()) reject(key, error_text::kExpectedString);
  return v->get<std::string>();
}

bool Args::boolean(const char* key) const {
  const Json& v = required(key);
  if (!v.is_boolean()) reject(key, error_text::kExpectedBoolean);
  return v.get<bool>();
}

bool Args::optional_boolean(const char* key) const {
  const Json* v = optional(key);
  if (v == nullptr) return false;
  if (!v->is_boolean()) reject(key, error_text::kExpectedBoolean);
  return v->get<bool>();
}

std::optional<std::int64_t> Args::optional_int(const char* key) const {
  const Json* v = optional(key);
  if (v == nullptr) return std::nullopt;
  if (auto n = json::as_int64(*v)) return n;
  // No return is needed here because `reject` never returns.
  reject(key, error_text::kExpectedInt64);
}

std::vector<std::string> Args::text_array(const char* key) const {
  const Json& v = required(key);
  if (!v.is_array()) reject(key, error_text::kExpectedStringArray);
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // A single non-string item rejects the whole array, and the rejection names the array's key
    // rather than the item.
    if (!item.is_string()) reject(key, error_text::kExpectedStringArray);
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<Candidate> Args::candidates(const char* key) const {
  auto decoded = decode_candidates(required(key));
  // The rejection carries the decoder's own message, attributed to `key`.
  if (!decoded) reject(key, decoded.error().message);
  return std::move(decoded).value();
}

std::vector<Assignment> Args::assignments(const char* key) const {
  auto decoded = decode_assignments(required(key));
  if (!decoded) reject(key, decoded.error().message);
  return std::move(decoded).value();
}

void Args::reject(std::string_view key, std::string_view why) const {
  throw Rejection{error_text::invalid_argument(command_, key, why)};
}

const Json& Args::required(const char* key) const {
  const Json* v = lookup(key);
  // A member whose value is null counts as present here and then fails the caller's type check.
  // Only `optional` treats null as absent.
  if (v == nullptr) reject(key, error_text::kMissingArgument);
  return *v;
}

const Json* Args::optional(const char* key) const {
  const Json* v = lookup(key);
  // A null value is reported the same way as a missing key.
  return v == nullptr || v->is_null() ? nullptr : v;
}

// An unreadable text fails at the first JSON argument, naming the member at fault when known.
const Json* Args::lookup(const char* key) const {
  // The stored failure is thrown again on every call, so each accessor keeps failing, not just the
  // first one.
  if (unreadable_) reject(unreadable_member_ ? std::string_view(*unreadable_member_) : key, *unreadable_);
  // A valid JSON value that is not an object, such as an array or a number, fails every accessor
  // with the requested key.
  if (!value_.is_object()) reject(key, error_text::kArgsNotObject);
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

}  // namespace quorvex::commands
