// Decoding of the `candidates` and `assignments` arguments.

#include <string>

#include "classify/classify.h"
#include "common/json.h"

namespace quorvex {
namespace {

using json::Json;

// Each expectation text is appended after "expected " in an error message; for example, a
// candidate array of two elements yields "invalid length 2, expected fewer elements in array".
constexpr const char* kExpectCandidate = "struct Candidate";
constexpr const char* kExpectAssignment = "struct Assignment";
constexpr const char* kExpectCandidateLength = "struct Candidate with 1 element";
constexpr const char* kExpectAssignmentLength = "struct Assignment with 3 elements";
constexpr const char* kExpectShorter = "fewer elements in array";
constexpr const char* kExpectString = "a string";
constexpr const char* kExpectFloat = "a 64-bit float";
constexpr const char* kExpectArray = "an array";

// The found value as the messages name it: its JSON type, and for scalars the value itself.
std::string describe(const Json& v) {
  // Scalars carry their value as json::dump_replacing renders it; arrays and objects are named
  // only by type, so a nested array reads as "invalid type: array, expected a string".
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean ") + (v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer " + json::dump_replacing(v);
    case Json::value_t::number_float:
      return "floating point " + json::dump_replacing(v);
    case Json::value_t::string:
      return "string " + json::dump_replacing(v);
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    default:
      return "value";
  }
}

Error invalid_type(const Json& found, const char* expected) {
  return make_error(ErrorCode::kInvalidArgument,
                    "invalid type: " + describe(found) + ", expected " + expected);
}

Error invalid_length(std::size_t length, const char* expected) {
  return make_error(ErrorCode::kInvalidArgument,
                    "invalid length " + std::to_string(length) + ", expected " + expected);
}

Error missing_field(const char* name) {
  return make_error(ErrorCode::kInvalidArgument, std::string("missing field `") + name + "`");
}

// One required member or element, checked where it stands; nullopt when it decoded.
std::optional<Error> read_string(const Json& v, std::string& out) {
  // On a type mismatch `out` is left untouched and the error names the found value.
  if (!v.is_string()) return invalid_type(v, kExpectString);
  out = v.get<std::string>();
  return std::nullopt;
}

std::optional<Error> read_float(const Json& v, double& out) {
  // Integers of either sign become the nearest double; strings, booleans and null are refused.
  if (!v.is_number()) return invalid_type(v, kExpectFloat);
  out = v.get<double>();
  return std::nullopt;
}

// The object form reads only "id"; other members are ignored, and a missing id is reported before
// any type check.
Result<Candidate> decode_candidate_fields(const Json& v) {
  Candidate c;
  const auto it = v.find("id");
  if (it == v.end()) return missing_field("id");
  if (auto e = read_string(*it, c.id)) return *e;
  return c;
}

// Order of checks: emptiness, then the first element's type, then excess length. So [1, 2] reports
// the integer 1, while ["a", 2] reports "invalid length 2, expected fewer elements in array".
Result<Candidate> decode_candidate_array(const Json& v) {
  Candidate c;
  if (v.empty()) return invalid_length(0, kExpectCandidateLength);
  if (auto e = read_string(v[0], c.id)) return *e;
  if (v.size() > 1) return invalid_length(v.size(), kExpectShorter);
  return c;
}

// Members are checked in the order key, candidateId, confidence, and only the first failure is
// returned; extra members are ignored.
Result<Assignment> decode_assignment_fields(const Json& v) {
  Assignment a;
  const auto key = v.find("key");
  if (key == v.end()) return missing_field("key");
  if (auto e = read_string(*key, a.key)) return *e;
  const auto candidate = v.find("candidateId");
  if (candidate == v.end()) return missing_field("candidateId");
  if (auto e = read_string(*candidate, a.candidate_id)) return *e;
  const auto confidence = v.find("confidence");
  if (confidence == v.end()) return missing_field("confidence");
  if (auto e = read_float(*confidence, a.confidence)) return *e;
  return a;
}

// Each element's type is checked before the next length check. So ["k"] fails with "invalid length
// 1, expected struct Assignment with 3 elements", but [1] fails on the type of the integer first.
Result<Assignment> decode_assignment_array(const Json& v) {
  Assignment a;
  if (v.empty()) return invalid_length(0, kExpectAssignmentLength);
  if (auto e = read_string(v[0], a.key)) return *e;
  if (v.size() < 2) return invalid_length(v.size(), kExpectAssignmentLength);
  if (auto e = read_string(v[1], a.candidate_id)) return *e;
  if (v.size() < 3) return invalid_length(v.size(), kExpectAssignmentLength);
  if (auto e = read_float(v[2], a.confidence)) return *e;
  if (v.size() > 3) return invalid_length(v.size(), kExpectShorter);
  return a;
}

// A non-array input fails with "expected an array". An empty array gives an empty list. Each
// element goes to the object or array decoder by its JSON type, and the first failing element
// aborts the whole decode with no partial list.
template <typename T, typename FromObject, typename FromArray>
Result<std::vector<T>> decode_list(const Json& value, const char* expected, FromObject from_object,
                                   FromArray from_array) {
  if (!value.is_array()) return invalid_type(value, kExpectArray);
  std::vector<T> out;
  out.reserve(value.size());
  for (const Json& element : value) {
    // Any element that is neither an object nor an array, such as a bare string, is refused with
    // the struct expectation: "invalid type: string ..., expected struct Candidate".
    Result<T> item = element.is_object()  ? from_object(element)
                     : element.is_array() ? from_array(element)
                                          : Result<T>(invalid_type(element, expected));
    if (!item.ok()) return item.error();
    out.push_back(std::move(item).value());
  }
  return out;
}

}  // namespace

Result<std::vector<Candidate>> decode_candidates(const nlohmann::json& value) {
  return decode_list<Candidate>(value, kExpectCandidate, decode_candidate_fields, decode_candidate_array);
}

// Confidence accepts any JSON number, with no range check here.
Result<std::vector<Assignment>> decode_assignments(const nlohmann::json& value) {
  return decode_list<Assignment>(value, kExpectAssignment, decode_assignment_fields, decode_assignment_array);
}

}  // namespace quorvex
