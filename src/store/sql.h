// Private to the store: RAII over prepared statements and strict column reads. Included only by
// the store's own sources, so sqlite3.h never reaches a public header.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

namespace quorvex::sql {

struct StmtFinalizer {
  void operator()(sqlite3_stmt* stmt) const noexcept { sqlite3_finalize(stmt); }
};

// One prepared statement, finalised when it goes out of scope. A statement that failed to
// prepare is !ok(); every call on it then fails quietly, so callers need not branch on each step.
class Statement {
 public:
  enum class Step { kRow, kDone, kError };

  Statement(sqlite3* db, std::string_view text);

  [[nodiscard]] bool ok() const { return stmt_ != nullptr; }

  bool bind(int index, std::string_view text);
  bool bind(int index, std::int64_t value);
  bool bind(int index, double value);
  // Binds ?1, ?2, ... in argument order; false at the first failure.
  template <typename... Args>
  bool bind_all(const Args&... args) {
    int index = 1;
    return (bind(index++, args) && ...);
  }

  Step step();
  // Steps until the statement is done; true when it finished without error.
  bool run();
  // The extended result code of the last step; SQLITE_ERROR for a statement that did not prepare.
  [[nodiscard]] int result_code() const { return ok() ? last_code_ : SQLITE_ERROR; }
  // Ready for new bindings and a new run.
  void reset();

  // Reads that accept only the stored type: text must be TEXT holding valid UTF-8, a whole
  // number must be INTEGER, a real may be REAL or INTEGER.
  [[nodiscard]] std::optional<std::string> text(int column);
  [[nodiscard]] std::optional<std::int64_t> integer(int column);
  [[nodiscard]] std::optional<double> real(int column);

 private:
  std::unique_ptr<sqlite3_stmt, StmtFinalizer> stmt_;
  int last_code_ = SQLITE_OK;
};

}  // namespace quorvex::sql
