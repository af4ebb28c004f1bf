/*
 * Runs statements on the store: step queries once and walks the buffered rows, run executes and
 * returns the changed count, and the optional readers map a null column to nullopt.
 */
#include "sql.hpp"

namespace hosted::api {

bool Statement::step() {
  if (!ran_) {
    rows_ = db_->query(sql_, params_);
    ran_ = true;
  }
  if (at_ >= rows_.size()) return false;
  ++at_;
  return true;
}

std::int64_t Statement::run() {
  return db_->exec(sql_, params_);
}

std::optional<std::string> Statement::optional_text(std::size_t column) const {
  if (row().is_null(column)) return std::nullopt;
  return row().text(column);
}

std::optional<std::int64_t> Statement::optional_integer(std::size_t column) const {
  if (row().is_null(column)) return std::nullopt;
  return row().integer(column);
}

}  // namespace hosted::api
