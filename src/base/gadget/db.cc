#include "base/gadget/db.h"

#include <stdexcept>

#include <sqlite3.h>

#include "base/archive/archive_vfs.h"
#include "base/gadget/model.h"
#include "base/gadget/testing.h"
#include "base/error.h"
#include "base/logging.h"
#include "base/string_util.h"

namespace gadget {

namespace {

// The connection and whether the first open has run (successful or not).
struct Connection {
  sqlite3* db = nullptr;
  bool initialized = false;
};

Connection& connection() {
  static Connection connection;
  return connection;
}

}  // namespace

sqlite3* database() {
  sqlite3*& db = connection().db;
  bool& initialized = connection().initialized;
  if (initialized)
    return db;

  // No bulk page-cache allocation per connection: the engine would touch
  // every slot of it at the first read, while a lookup reads a few pages.
  // Refused harmlessly once the engine is initialised.
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  archive_vfs_register();
  const int rc =
      sqlite3_open_v2("gadget/gadget.db", &db, SQLITE_OPEN_READONLY, "archive");
  if (rc != SQLITE_OK) {
    logging::LogMessage("src/base/gadget/db", 21, logging::kLogError).stream()
        << "sqlite3_open() failed with error code " << rc;
    // The engine may hand back a connection even when the open fails.
    sqlite3_close(db);
    db = nullptr;
  }
  initialized = true;
  return db;
}

void reset_database_for_testing() {
  sqlite3_close(connection().db);
  connection() = Connection();
}

int prepare_statement(sqlite3* db,
                      const char* sql,
                      int length,
                      ScopedStatement& stmt) {
  if (!db)
    return SQLITE_MISUSE;
  return sqlite3_prepare_v2(db, sql, length, stmt.receive(), nullptr);
}

ScopedStatement::~ScopedStatement() {
  sqlite3_finalize(stmt_);
}

void check_db_call(int rc,
                   sqlite3* db,
                   const char* call,
                   const char* file,
                   int line) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE)
    return;
  // Taken before the statement is finalized, which may change it. The
  // engine's text may quote names from the database file.
  const std::string message = escape_control_bytes(sqlite3_errmsg(db));
  logging::LogMessage(file, line, logging::kLogError).stream()
      << call << " failed " << rc;
  base::throw_error(file, line, message);
}

std::string column_text(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text))
              : std::string();
}

void populate_model(sqlite3_stmt* stmt, Model& model) {
  model.id = sqlite3_column_int(stmt, 0);
  model.name = column_text(stmt, 1);
  model.description = column_text(stmt, 2);
  model.family = column_text(stmt, 3);
}

}  // namespace gadget
