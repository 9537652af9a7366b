#pragma once

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>
#include <stdexcept>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrin {

class CatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The catalog was closed (the account is signing out): nothing is read or
// written any more.
class CatalogClosedError : public CatalogError {
 public:
  CatalogClosedError() : CatalogError("danh mục album đã đóng") {}
};

// A prepared statement: parameters are bound, never spliced into the SQL.
class Statement final {
 public:
  Statement(sqlite3 *db, const char *sql);
  ~Statement();
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  Statement &bind(int index, std::int64_t value);
  Statement &bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement &bind(int index, const QString &value);
  Statement &bind_null(int index);
  Statement &bind(int index, const std::optional<QString> &value);

  // Steps once; true while a row is available.
  bool step();
  // Runs a statement that returns no rows, then resets it for the next binding.
  void run();
  void reset();

  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  std::optional<std::int64_t> opt_int64(int column) const;
  QString text(int column) const;
  std::optional<QString> opt_text(int column) const;

 private:
  [[noreturn]] void fail(const char *what) const;

  sqlite3 *db_;
  sqlite3_stmt *stmt_ = nullptr;
};

// Runs SQL without parameters; throws on failure.
void exec_sql(sqlite3 *db, const char *sql);
// Same, returning false instead of throwing.
bool try_exec_sql(sqlite3 *db, const char *sql);

// Groups several writes into one commit; rolls back when left by an exception.
class Transaction final {
 public:
  explicit Transaction(sqlite3 *db) : db_(db) { exec_sql(db_, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!done_) try_exec_sql(db_, "ROLLBACK");
  }
  Transaction(const Transaction &) = delete;
  Transaction &operator=(const Transaction &) = delete;
  void commit() {
    exec_sql(db_, "COMMIT");
    done_ = true;
  }

 private:
  sqlite3 *db_;
  bool done_ = false;
};

}  // namespace kestrin
