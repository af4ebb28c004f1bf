/*
 * Wraps one SQLite connection in the Store and Row types. Every statement is prepared, gets the
 * given values bound in order and is stepped to the end, with each row copied into Row values
 * before the statement is finalised. query is the single path to SQLite; exec, one and migrate are
 * built on it. All of them run under one recursive mutex, so the same thread may re-enter while
 * other threads wait. transaction holds that mutex for the whole work and counts nesting in
 * depth_, so only the outermost call begins and ends the SQL transaction.
 */
#include "store.hpp"

#include <sqlite3.h>

#include <memory>

namespace hosted {

namespace {

struct StatementDeleter {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

[[noreturn]] void fail(sqlite3* db, std::string_view what) {
  throw StoreError(std::string(what) + ": " + sqlite3_errmsg(db));
}

// Throws StoreError when the SQL does not prepare, or when the number of values differs from the
// number of placeholders. A missing or extra value therefore stops the statement before it runs.
Statement prepare(sqlite3* db, std::string_view sql, const std::vector<Value>& params) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
    fail(db, "cannot prepare a statement");
  }
  Statement statement(raw);
  if (static_cast<std::size_t>(sqlite3_bind_parameter_count(raw)) != params.size()) {
    throw StoreError("a statement got " + std::to_string(params.size()) + " values for " +
                     std::to_string(sqlite3_bind_parameter_count(raw)) + " parameters: " + std::string(sql));
  }
  for (std::size_t at = 0; at < params.size(); ++at) {
    const int index = static_cast<int>(at) + 1;
    const Value& value = params[at];
    int rc = SQLITE_OK;
    if (std::holds_alternative<std::int64_t>(value)) {
      rc = sqlite3_bind_int64(raw, index, std::get<std::int64_t>(value));
    } else if (std::holds_alternative<double>(value)) {
      rc = sqlite3_bind_double(raw, index, std::get<double>(value));
    } else if (std::holds_alternative<std::string>(value)) {
      const std::string& text = std::get<std::string>(value);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive this call.
      rc = sqlite3_bind_text(raw, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    } else {
      rc = sqlite3_bind_null(raw, index);
    }
    if (rc != SQLITE_OK) fail(db, "cannot bind a value");
  }
  return statement;
}

// Anything that is not integer, float or NULL, blobs included, is copied out as a string of the
// column's bytes.
Value column(sqlite3_stmt* statement, int index) {
  switch (sqlite3_column_type(statement, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(statement, index);
    case SQLITE_NULL:
      return nullptr;
    default: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
      return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement, index)));
    }
  }
}

}  // namespace

std::int64_t Row::integer(std::size_t at) const {
  const Value& value = values_.at(at);
  if (std::holds_alternative<std::int64_t>(value)) return std::get<std::int64_t>(value);
  // A float is truncated toward zero. Text is read with stoll, which throws when it does not start
  // with a number. NULL gives 0.
  if (std::holds_alternative<double>(value)) return static_cast<std::int64_t>(std::get<double>(value));
  if (std::holds_alternative<std::string>(value)) return std::stoll(std::get<std::string>(value));
  return 0;
}

double Row::real(std::size_t at) const {
  const Value& value = values_.at(at);
  if (std::holds_alternative<double>(value)) return std::get<double>(value);
  if (std::holds_alternative<std::int64_t>(value)) return static_cast<double>(std::get<std::int64_t>(value));
  if (std::holds_alternative<std::string>(value)) return std::stod(std::get<std::string>(value));
  return 0;
}

std::string Row::text(std::size_t at) const {
  const Value& value = values_.at(at);
  if (std::holds_alternative<std::string>(value)) return std::get<std::string>(value);
  if (std::holds_alternative<std::int64_t>(value)) return std::to_string(std::get<std::int64_t>(value));
  // to_string prints six decimals, so 1.5 reads as 1.500000.
  if (std::holds_alternative<double>(value)) return std::to_string(std::get<double>(value));
  return {};
}

Store::Store(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    // A failed open can still leave a handle that holds the error message, so the message is read
    // and the handle closed before throwing.
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw StoreError("cannot open the database " + file.string() + ": " + message);
  }
  // Other processes (a person's sqlite3 shell, say) may read while the stand-in writes.
  sqlite3_busy_timeout(db_, 5000);
  query("PRAGMA journal_mode = WAL");
  // Foreign keys are a per-connection setting, so they are turned on at every open.
  exec("PRAGMA foreign_keys = ON");
  exec("CREATE TABLE IF NOT EXISTS migrations (area TEXT PRIMARY KEY, applied INTEGER NOT NULL)");
}

Store::~Store() {
  sqlite3_close(db_);
}

void Store::migrate(std::string_view area, const std::vector<std::string>& steps) {
  std::lock_guard lock(mutex_);
  const auto row = one("SELECT applied FROM migrations WHERE area = ?", {std::string(area)});
  // An area never seen starts at 0. With 2 applied and 3 steps, only steps[2] runs and the count
  // becomes 3. With more applied than listed, nothing runs.
  const std::size_t applied = row ? static_cast<std::size_t>(row->integer(0)) : 0;
  for (std::size_t at = applied; at < steps.size(); ++at) {
    // Each step and its new count commit together. A failing step rolls back, leaving the count at
    // the last step that succeeded, and its exception goes on to the caller.
    transaction([&] {
      exec(steps[at]);
      exec(
          "INSERT INTO migrations (area, applied) VALUES (?, ?) "
          "ON CONFLICT (area) DO UPDATE SET applied = excluded.applied",
          {std::string(area), static_cast<std::int64_t>(at + 1)});
    });
  }
}

std::vector<Row> Store::query(std::string_view sql, const std::vector<Value>& params) {
  std::lock_guard lock(mutex_);
  Statement statement = prepare(db_, sql, params);
  std::vector<Row> rows;
  for (;;) {
    const int rc = sqlite3_step(statement.get());
    if (rc == SQLITE_DONE) break;
    // Any result other than a row or the end throws, including busy after the 5-second timeout.
    // The unique_ptr still finalises the statement.
    if (rc != SQLITE_ROW) fail(db_, "a statement failed");
    std::vector<Value> values;
    const int columns = sqlite3_column_count(statement.get());
    for (int at = 0; at < columns; ++at) values.push_back(column(statement.get(), at));
    rows.emplace_back(std::move(values));
  }
  return rows;
}

std::optional<Row> Store::one(std::string_view sql, const std::vector<Value>& params) {
  // The whole result is read, and rows after the first are dropped.
  auto rows = query(sql, params);
  if (rows.empty()) return std::nullopt;
  return std::move(rows.front());
}

std::int64_t Store::exec(std::string_view sql, const std::vector<Value>& params) {
  // The lock spans both the statement and the change count, so another thread's statement cannot
  // alter the count in between.
  std::lock_guard lock(mutex_);
  query(sql, params);
  return sqlite3_changes64(db_);
}

std::int64_t Store::last_insert_id() {
  std::lock_guard lock(mutex_);
  return sqlite3_last_insert_rowid(db_);
}

void Store::transaction(const std::function<void()>& work) {
  std::lock_guard lock(mutex_);
  // A nested call only runs work. If it throws, the exception reaches the outermost call, which
  // rolls back everything.
  if (depth_ > 0) {
    ++depth_;
    try {
      work();
    } catch (...) {
      --depth_;
      throw;
    }
    --depth_;
    return;
  }
  // IMMEDIATE takes the write lock at the start, so a transaction that reads and then writes does
  // not fail midway on another writer.
  exec("BEGIN IMMEDIATE");
  depth_ = 1;
  try {
    work();
  } catch (...) {
    // depth_ is reset before ROLLBACK, so the store is usable again even if the rollback itself
    // throws.
    depth_ = 0;
    exec("ROLLBACK");
    throw;
  }
  depth_ = 0;
  exec("COMMIT");
}

}  // namespace hosted
