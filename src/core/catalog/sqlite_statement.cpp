/*
 * Thin wrappers over the SQLite C API: a Statement is prepared once, then bound, stepped, read
 * column by column, and finalized on destruction; exec_sql and try_exec_sql run SQL without
 * parameters, the second one for Transaction's rollback, where throwing is not wanted.
 */
#include "core/catalog/sqlite_statement.h"

#include <sqlite3.h>

namespace kestrin {

Statement::Statement(sqlite3 *db, const char *sql) : db_(db) {
  // A closed DBManager holds a null handle, so any statement on it fails as CatalogClosedError
  // before reaching SQLite.
  if (db_ == nullptr) throw CatalogClosedError();
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail("prepare");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

void Statement::fail(const char *what) const {
  throw CatalogError(std::string("catalog ") + what + ": " + sqlite3_errmsg(db_));
}

Statement &Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) fail("bind");
  return *this;
}

Statement &Statement::bind(int index, const QString &value) {
  const QByteArray utf8 = value.toUtf8();
  // SQLITE_TRANSIENT makes SQLite copy the bytes, since utf8 is destroyed when this returns.
  if (sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    fail("bind");
  return *this;
}

Statement &Statement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) fail("bind");
  return *this;
}

Statement &Statement::bind(int index, const std::optional<QString> &value) {
  return value ? bind(index, *value) : bind_null(index);
}

bool Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Any other result code, such as busy, constraint or I/O, throws; fail never returns.
  fail("step");
}

void Statement::run() {
  while (step()) {
  }
  // Bindings are cleared as well, so every run must rebind all of its parameters; an unbound one
  // reads as NULL.
  reset();
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::optional<std::int64_t> Statement::opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

QString Statement::text(int column) const {
  // The text is read before its byte count, so the count matches the converted UTF-8; a NULL
  // column yields an empty string, which only opt_text tells apart from real empty text.
  const auto *data = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, column));
  if (data == nullptr) return {};
  return QString::fromUtf8(data, sqlite3_column_bytes(stmt_, column));
}

std::optional<QString> Statement::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

void exec_sql(sqlite3 *db, const char *sql) {
  if (db == nullptr) throw CatalogClosedError();
  char *err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errmsg(db);
    sqlite3_free(err);
    throw CatalogError("catalog: " + msg);
  }
}

bool try_exec_sql(sqlite3 *db, const char *sql) {
  return db != nullptr && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace kestrin
