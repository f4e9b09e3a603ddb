#include "store/sql.h"

#include <cstring>

#include "common/text.h"

namespace quorvex::sql {
namespace {

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// Whether no byte has its high bit set, eight at a time without a branch per byte.
bool all_ascii(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const char* bytes = text.data();
  const std::size_t n = text.size();
  std::uint64_t seen = 0;
  std::uint64_t word = 0;
  if (n < sizeof word) {
    for (char c : text) seen |= static_cast<unsigned char>(c);
    return (seen & 0x80U) == 0;
  }
  for (std::size_t i = 0; i + sizeof word <= n; i += sizeof word) {
    std::memcpy(&word, bytes + i, sizeof word);
    seen |= word;
  }
  std::memcpy(&word, bytes + n - sizeof word, sizeof word);  // the tail, overlapping
  return ((seen | word) & kHighBits) == 0;
}

// An ASCII byte is never part of a multi-byte sequence, so the text is valid exactly when each run
// of non-ASCII bytes is; most stored text is all ASCII and never reaches the full check.
bool valid_utf8(std::string_view text) {
  if (all_ascii(text)) return true;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii(text[i])) ++i;
    std::size_t end = i;
    while (end < text.size() && !is_ascii(text[end])) ++end;
    if (end > i && !is_valid_utf8(text.substr(i, end - i))) return false;
    i = end;
  }
  return true;
}

}  // namespace

Statement::Statement(sqlite3* db, std::string_view text) {
  sqlite3_stmt* raw = nullptr;
  if (db != nullptr && text.size() < static_cast<std::size_t>(INT32_MAX) &&
      sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &raw, nullptr) == SQLITE_OK) {
    stmt_.reset(raw);
  } else if (raw != nullptr) {
    sqlite3_finalize(raw);
  }
}

bool Statement::bind(int index, std::string_view text) {
  // SQLite binds a null pointer as NULL, not as text; an empty view may well have one.
  const char* bytes = text.data() != nullptr ? text.data() : "";
  return ok() && sqlite3_bind_text64(stmt_.get(), index, bytes, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
                     SQLITE_OK;
}

bool Statement::bind(int index, std::int64_t value) {
  return ok() && sqlite3_bind_int64(stmt_.get(), index, value) == SQLITE_OK;
}

bool Statement::bind(int index, double value) {
  return ok() && sqlite3_bind_double(stmt_.get(), index, value) == SQLITE_OK;
}

Statement::Step Statement::step() {
  if (!ok()) return Step::kError;
  last_code_ = sqlite3_step(stmt_.get());
  switch (last_code_) {
    case SQLITE_ROW:
      return Step::kRow;
    case SQLITE_DONE:
      return Step::kDone;
    default:
      return Step::kError;
  }
}

bool Statement::run() {
  Step s = step();
  while (s == Step::kRow) s = step();
  return s == Step::kDone;
}

void Statement::reset() {
  if (!ok()) return;
  sqlite3_reset(stmt_.get());
  sqlite3_clear_bindings(stmt_.get());
}

// One call into the statement per cell instead of one per type check and per read. SQLite calls
// the value it answers unprotected: safe here, as the connection has no mutex of its own and the
// store's lock serialises every use of it.
sqlite3_value* Statement::cell(int column) {
  return ok() ? sqlite3_column_value(stmt_.get(), column) : nullptr;
}

std::optional<std::string_view> Statement::text_view(int column) {
  sqlite3_value* value = cell(column);
  if (value == nullptr || sqlite3_value_type(value) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  if (bytes == nullptr) return std::nullopt;  // out of memory
  const std::string_view view(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
  // Everything read here may end up in JSON, which cannot carry broken UTF-8.
  if (!valid_utf8(view)) return std::nullopt;
  return view;
}

bool Statement::read_text(int column, std::string& out) {
  const std::optional<std::string_view> view = text_view(column);
  if (!view) return false;
  out = std::string(*view);  // exact capacity: assign would round short texts up to 30 bytes
  return true;
}

std::optional<std::string> Statement::text(int column) {
  const std::optional<std::string_view> view = text_view(column);
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::optional<std::int64_t> Statement::integer(int column) {
  sqlite3_value* value = cell(column);
  if (value == nullptr || sqlite3_value_type(value) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_value_int64(value);
}

std::optional<double> Statement::real(int column) {
  sqlite3_value* value = cell(column);
  if (value == nullptr) return std::nullopt;
  const int type = sqlite3_value_type(value);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_value_double(value);
}

}  // namespace quorvex::sql
