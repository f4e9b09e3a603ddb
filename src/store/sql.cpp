#include "store/sql.h"

#include "common/text.h"

namespace quorvex::sql {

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

std::optional<std::string> Statement::text(int column) {
  if (!ok() || sqlite3_column_type(stmt_.get(), column) != SQLITE_TEXT) return std::nullopt;
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  if (bytes == nullptr) return std::nullopt;  // out of memory
  std::string_view view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_.get(), column)));
  // Everything read here may end up in JSON, which cannot carry broken UTF-8.
  if (!is_valid_utf8(view)) return std::nullopt;
  return std::string(view);
}

std::optional<std::int64_t> Statement::integer(int column) {
  if (!ok() || sqlite3_column_type(stmt_.get(), column) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_.get(), column);
}

std::optional<double> Statement::real(int column) {
  if (!ok()) return std::nullopt;
  const int type = sqlite3_column_type(stmt_.get(), column);
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_double(stmt_.get(), column);
}

}  // namespace quorvex::sql
