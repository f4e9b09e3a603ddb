// Private to the store: RAII over prepared statements and strict column reads. Included only by
// the store's own sources, so sqlite3.h never reaches a public header.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/handle.h"

namespace quorvex::sql {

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
  // As `text`, into `out` (left unspecified on false).
  [[nodiscard]] bool read_text(int column, std::string& out);
  // As `text`, without a copy: the bytes belong to the statement and stay valid until the next
  // step, reset or finalisation.
  [[nodiscard]] std::optional<std::string_view> text_view(int column);

 private:
  // The current row's value in `column`, valid until the next step or reset.
  sqlite3_value* cell(int column);

  Handle<sqlite3_stmt, sqlite3_finalize> stmt_;
  int last_code_ = SQLITE_OK;
};

// The rows of a list read, whose count is known only once stepping ends. Past a first block that
// grows as usual (most reads are short), they are kept in blocks of fixed size, so a long read
// never regrows one ever larger buffer, copying it and faulting in fresh pages each time; `take`
// moves them into one vector of the exact size.
template <typename Row>
class RowBuffer {
 public:
  // A new default row at the end, to be filled in place.
  Row& add() {
    if (blocks_.empty() || blocks_.back().size() == kBlockRows) {
      std::vector<Row>& block = blocks_.emplace_back();
      if (blocks_.size() > 1) block.reserve(kBlockRows);
    }
    ++size_;
    return blocks_.back().emplace_back();
  }
  // Drops the row `add` answered last.
  void drop_last() {
    blocks_.back().pop_back();
    --size_;
  }

  std::vector<Row> take() && {
    if (blocks_.size() == 1) return std::move(blocks_.front());
    std::vector<Row> rows;
    rows.reserve(size_);
    for (std::vector<Row>& block : blocks_) {
      for (Row& row : block) rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  // Blocks stay well below the allocator's threshold for mapping fresh pages.
  static constexpr std::size_t kBlockRows = sizeof(Row) < 32768 ? 32768 / sizeof(Row) : 1;
  std::vector<std::vector<Row>> blocks_;
  std::size_t size_ = 0;
};

}  // namespace quorvex::sql
