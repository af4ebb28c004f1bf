// The stand-in's one SQLite database. Every statement is prepared and takes its values as bound parameters,
// so nothing a client sends ever becomes SQL text. One connection is shared by all request threads; a
// recursive mutex serialises its use so that a transaction is never interleaved with another thread's
// statements. Each area of the service brings its own tables as a numbered list of migration steps;
// the steps an area has already applied are remembered in the database, so a restart applies only new ones.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;

namespace hosted {

// A value to bind or a column read back.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string>;

class StoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Row {
 public:
  explicit Row(std::vector<Value> values) : values_(std::move(values)) {}
  bool is_null(std::size_t column) const {
    return std::holds_alternative<std::nullptr_t>(values_.at(column));
  }
  std::int64_t integer(std::size_t column) const;
  double real(std::size_t column) const;
  // The text of a column; empty for NULL.
  std::string text(std::size_t column) const;
  std::size_t size() const { return values_.size(); }

 private:
  std::vector<Value> values_;
};

class Store {
 public:
  // Opens (creating when missing) the database file. Throws StoreError when it cannot.
  explicit Store(const std::filesystem::path& file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Applies the steps of `area` that this database has not applied yet, each in its own transaction. Steps
  // are only ever appended to an area's list, never changed, or existing databases would go out of step.
  void migrate(std::string_view area, const std::vector<std::string>& steps);

  // Runs one statement and returns the rows it yields.
  std::vector<Row> query(std::string_view sql, const std::vector<Value>& params = {});
  // The first row, if any.
  std::optional<Row> one(std::string_view sql, const std::vector<Value>& params = {});
  // Runs one statement for its effect; returns the number of rows changed.
  std::int64_t exec(std::string_view sql, const std::vector<Value>& params = {});
  std::int64_t last_insert_id();

  // Runs `work` inside one transaction: committed when it returns, rolled back when it throws (the exception
  // goes on). Nested calls join the outer transaction.
  void transaction(const std::function<void()>& work);

 private:
  std::recursive_mutex mutex_;
  sqlite3* db_ = nullptr;
  int depth_ = 0;
};

}  // namespace hosted
