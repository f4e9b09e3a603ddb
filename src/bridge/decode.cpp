#include "bridge/decode.h"

#include <limits>
#include <new>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/text.h"

namespace quorvex {
namespace {

// What a JSON value stands for, from the position where it appears.
enum class Role { kIgnored, kSpanBatch, kWebSpanList, kWebSpan, kOpenRequest };

// Record fields, in positional order.
constexpr int kNoField = -1;
constexpr int kBatchSpans = 0;
constexpr int kSpanHost = 0, kSpanTitle = 1, kSpanStart = 2, kSpanEnd = 3;
constexpr int kOpenPath = 0;

bool is_record(Role role) {
  return role == Role::kSpanBatch || role == Role::kWebSpan || role == Role::kOpenRequest;
}

int field_count(Role role) {
  switch (role) {
    case Role::kSpanBatch: return 1;
    case Role::kWebSpan: return 4;
    case Role::kOpenRequest: return 1;
    default: return 0;
  }
}

std::string_view describe(Role role) {
  switch (role) {
    case Role::kSpanBatch: return describe_span_batch();
    case Role::kWebSpan: return describe_web_span();
    case Role::kOpenRequest: return describe_open_request();
    case Role::kWebSpanList: return "a sequence";
    default: return "any value";
  }
}

const char* field_name(Role role, int field) {
  static constexpr const char* kSpanFields[] = {"host", "title", "startTs", "endTs"};
  switch (role) {
    case Role::kSpanBatch: return "spans";
    case Role::kWebSpan: return kSpanFields[field];
    case Role::kOpenRequest: return "path";
    default: return "";
  }
}

int field_of(Role role, std::string_view name) {
  switch (role) {
    case Role::kSpanBatch:
      return name == "spans" ? kBatchSpans : kNoField;
    case Role::kWebSpan:
      if (name == "host") return kSpanHost;
      if (name == "title") return kSpanTitle;
      if (name == "startTs") return kSpanStart;
      if (name == "endTs") return kSpanEnd;
      return kNoField;
    case Role::kOpenRequest:
      return name == "path" ? kOpenPath : kNoField;
    default:
      return kNoField;
  }
}

// A streaming decoder over nlohmann's SAX events. It keeps one frame per open container and the
// records being filled; ignored members are skipped without being stored.
class RecordDecoder {
 public:
  using json = nlohmann::json;
  using number_integer_t = json::number_integer_t;
  using number_unsigned_t = json::number_unsigned_t;
  using number_float_t = json::number_float_t;
  using string_t = json::string_t;
  using binary_t = json::binary_t;

  explicit RecordDecoder(Role root) : root_(root) {}

  // Where the next value goes.
  struct Slot {
    Role parent = Role::kIgnored;  // the enclosing record or list; kIgnored for skipped values
    int field = kNoField;
    bool root = false;
  };

  bool null() { return scalar(Scalar::kNull); }
  bool boolean(bool) { return scalar(Scalar::kOther); }
  bool number_integer(number_integer_t v) { return integer(v); }
  bool number_unsigned(number_unsigned_t v) {
    if (v > static_cast<number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return scalar(Scalar::kOther);
    }
    return integer(static_cast<std::int64_t>(v));
  }
  bool number_float(number_float_t, const string_t&) { return scalar(Scalar::kOther); }
  bool string(string_t& s) {
    text_ = &s;
    bool ok = scalar(Scalar::kString);
    text_ = nullptr;
    return ok;
  }
  bool binary(binary_t&) { return scalar(Scalar::kOther); }

  bool start_object(std::size_t) { return open(/*is_array=*/false); }
  bool start_array(std::size_t) { return open(/*is_array=*/true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& f = frames_.back();
    f.field = is_record(f.role) ? field_of(f.role, name) : kNoField;
    if (f.field != kNoField) {
      const unsigned bit = 1u << f.field;
      if (f.seen & bit) return fail("duplicate field `" + name + "`");
      f.seen |= bit;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  const std::string& error() const { return error_; }
  SpanBatch& batch() { return batch_; }
  WebSpan& span() { return span_; }
  OpenRequest& open_request() { return open_; }

 private:
  enum class Scalar { kNull, kString, kInteger, kOther };

  struct Frame {
    Role role = Role::kIgnored;
    bool is_array = false;
    int index = 0;         // positional records: elements taken so far
    int field = kNoField;  // objects: the field of the current member
    unsigned seen = 0;     // records: fields given so far
  };

  Slot next_slot() const {
    if (frames_.empty()) return Slot{root_, kNoField, true};
    const Frame& f = frames_.back();
    if (f.role == Role::kWebSpanList) return Slot{Role::kWebSpanList, kNoField, false};
    if (!is_record(f.role)) return Slot{};
    if (f.is_array) return Slot{f.role, f.index, false};
    return Slot{f.field == kNoField ? Role::kIgnored : f.role, f.field, false};
  }

  // Positional records count their elements; a value past the last field is an error.
  bool take_position() {
    if (frames_.empty()) return true;
    Frame& f = frames_.back();
    if (!is_record(f.role) || !f.is_array) return true;
    if (f.index >= field_count(f.role)) {
      return fail("invalid length " + std::to_string(f.index + 1) + ", expected " +
                  std::string(describe(f.role)) + " with " + std::to_string(field_count(f.role)) +
                  " elements");
    }
    f.seen |= 1u << f.index;
    return true;
  }

  void advance() {
    if (!frames_.empty() && frames_.back().is_array) ++frames_.back().index;
  }

  bool integer(std::int64_t v) {
    integer_ = v;
    return scalar(Scalar::kInteger);
  }

  bool scalar(Scalar kind) {
    const Slot slot = next_slot();
    if (slot.root || slot.parent == Role::kWebSpanList) {
      return fail("invalid type: expected " + std::string(describe(slot.root ? root_ : Role::kWebSpan)));
    }
    if (!take_position()) return false;
    const bool ok = slot.parent == Role::kIgnored || assign(slot, kind);
    advance();
    return ok;
  }

  bool assign(const Slot& slot, Scalar kind) {
    const auto wrong = [&](const char* expected) {
      return fail(std::string("invalid type for `") + field_name(slot.parent, slot.field) + "`, expected " +
                  expected);
    };
    switch (slot.parent) {
      case Role::kSpanBatch:
        return wrong("a sequence");
      case Role::kWebSpan:
        if (slot.field == kSpanHost || slot.field == kSpanTitle) {
          if (kind != Scalar::kString) return wrong("a string");
          (slot.field == kSpanHost ? span_.host : span_.title) = std::move(*text_);
          return true;
        }
        if (kind != Scalar::kInteger) return wrong("i64");
        (slot.field == kSpanStart ? span_.start_ts : span_.end_ts) = integer_;
        return true;
      case Role::kOpenRequest:
        if (kind == Scalar::kNull) {
          open_.path.reset();
          return true;
        }
        if (kind != Scalar::kString) return wrong("a string or null");
        open_.path = std::move(*text_);
        return true;
      default:
        return true;
    }
  }

  bool open(bool is_array) {
    const Slot slot = next_slot();
    // First, so that a field index past the record's last field is never looked up.
    if (!take_position()) return false;
    Role role = Role::kIgnored;
    if (slot.root) {
      role = root_;
      if (role == Role::kWebSpanList && !is_array) return fail("invalid type: map, expected a sequence");
    } else if (slot.parent == Role::kWebSpanList) {
      role = Role::kWebSpan;
    } else if (slot.parent == Role::kSpanBatch) {
      if (!is_array) return fail("invalid type: map, expected a sequence");
      role = Role::kWebSpanList;
    } else if (slot.parent != Role::kIgnored) {
      return fail(std::string("invalid type for `") + field_name(slot.parent, slot.field) + "`");
    }
    if (role == Role::kWebSpan) span_ = WebSpan{};
    frames_.push_back(Frame{role, is_array, 0, kNoField, 0});
    return true;
  }

  bool close() {
    const Frame f = frames_.back();
    frames_.pop_back();
    if (is_record(f.role)) {
      const int count = field_count(f.role);
      if (f.is_array && f.index < count) {
        return fail("invalid length " + std::to_string(f.index) + ", expected " + std::string(describe(f.role)) +
                    " with " + std::to_string(count) + " elements");
      }
      for (int i = 0; i < count; ++i) {
        const bool optional = f.role == Role::kOpenRequest;  // `path` may be left out
        if (!(f.seen & (1u << i)) && !optional) {
          return fail(std::string("missing field `") + field_name(f.role, i) + "`");
        }
      }
      if (f.role == Role::kWebSpan && root_ != Role::kWebSpan) batch_.spans.push_back(std::move(span_));
    }
    advance();
    return true;
  }

  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  Role root_;
  std::vector<Frame> frames_;
  std::string error_;
  string_t* text_ = nullptr;
  std::int64_t integer_ = 0;
  SpanBatch batch_;
  WebSpan span_;
  OpenRequest open_;
};

// Runs the decoder over `json` with a record of `root` at the top.
bool run_decoder(RecordDecoder& decoder, std::string_view json, std::string& error) {
  // nlohmann skips a leading byte order mark; a JSON text must not carry one.
  if (json.starts_with("\xEF\xBB\xBF")) {
    error = "byte order mark before the JSON text";
    return false;
  }
  // The reader would stop at a NUL and take the text before it for the whole body.
  if (contains_nul(json)) {
    error = "NUL byte in the JSON text";
    return false;
  }
  try {
    if (nlohmann::json::sax_parse(json, &decoder, nlohmann::json::input_format_t::json, true)) return true;
    error = decoder.error().empty() ? "invalid JSON" : decoder.error();
  } catch (const std::exception& ex) {
    error = ex.what();
  }
  return false;
}

Error decode_error(std::string message) { return make_error(ErrorCode::kInvalidArgument, std::move(message)); }

}  // namespace

std::string_view describe_span_batch() { return "struct SpanBatch"; }
std::string_view describe_web_span() { return "struct WebSpan"; }
std::string_view describe_open_request() { return "struct OpenRequest"; }

Result<SpanBatch> deserialize_span_batch(std::string_view json) {
  RecordDecoder decoder(Role::kSpanBatch);
  std::string error;
  if (!run_decoder(decoder, json, error)) return decode_error(std::move(error));
  return std::move(decoder.batch());
}

Result<std::vector<WebSpan>> deserialize_web_span_list(std::string_view json) {
  RecordDecoder decoder(Role::kWebSpanList);
  std::string error;
  if (!run_decoder(decoder, json, error)) return decode_error(std::move(error));
  return std::move(decoder.batch().spans);
}

Result<WebSpan> deserialize_web_span(std::string_view json) {
  RecordDecoder decoder(Role::kWebSpan);
  std::string error;
  if (!run_decoder(decoder, json, error)) return decode_error(std::move(error));
  return std::move(decoder.span());
}

Result<OpenRequest> deserialize_open_request(std::string_view json) {
  RecordDecoder decoder(Role::kOpenRequest);
  std::string error;
  if (!run_decoder(decoder, json, error)) return decode_error(std::move(error));
  return std::move(decoder.open_request());
}

}  // namespace quorvex
