#pragma once

// Statements of the hosted API over the stand-in's store, read row by row. Every value reaches SQL as a bound
// parameter; statement text is always a literal of the calling code.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"

namespace hosted::api {

using Db = Store;

class Statement {
 public:
  Statement(Db* db, std::string_view sql) : db_(db), sql_(sql) {}

  // Binds the values in order to the statement's parameters and returns it for chaining.
  template <typename... Values>
  Statement& bind(const Values&... values) {
    (params_.push_back(value_of(values)), ...);
    return *this;
  }

  // Steps once: true while a row is there to read. The first step runs the statement.
  bool step();
  // Runs a statement that returns no rows; yields the number of rows it changed.
  std::int64_t run();

  std::string text(std::size_t column) const { return row().text(column); }
  std::optional<std::string> optional_text(std::size_t column) const;
  std::int64_t integer(std::size_t column) const { return row().integer(column); }
  std::optional<std::int64_t> optional_integer(std::size_t column) const;
  double real(std::size_t column) const { return row().real(column); }

 private:
  static Value value_of(std::string_view value) { return std::string(value); }
  static Value value_of(const std::string& value) { return value; }
  static Value value_of(const char* value) { return std::string(value); }
  static Value value_of(std::int64_t value) { return value; }
  static Value value_of(int value) { return static_cast<std::int64_t>(value); }
  static Value value_of(bool value) { return static_cast<std::int64_t>(value ? 1 : 0); }
  static Value value_of(double value) { return value; }
  static Value value_of(std::nullptr_t) { return nullptr; }
  static Value value_of(const std::optional<std::string>& value) {
    return value ? Value(*value) : Value(nullptr);
  }
  static Value value_of(const std::optional<std::int64_t>& value) {
    return value ? Value(*value) : Value(nullptr);
  }
  const Row& row() const { return rows_.at(at_ - 1); }

  Db* db_;
  std::string sql_;
  std::vector<Value> params_;
  std::vector<Row> rows_;
  bool ran_ = false;
  std::size_t at_ = 0;
};

}  // namespace hosted::api
