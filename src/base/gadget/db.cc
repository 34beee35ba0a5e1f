#include "base/gadget/db.h"

#include <algorithm>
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

constexpr char kFile[] = "src/base/gadget/db";

// A connection option (a sqlite3_db_config() operation or a sqlite3_limit()
// category), its name for the log and the value it is given.
struct Option {
  int id;
  const char* name;
  int value;
};

// The archive is outside input, so the connection runs none of the
// database's own SQL: views and triggers are off (the shipped database has
// neither), schema expressions may call only functions without side
// effects, and defensive mode refuses the statements that could corrupt a
// file.
constexpr Option kSettings[] = {
    {SQLITE_DBCONFIG_DEFENSIVE, "SQLITE_DBCONFIG_DEFENSIVE", 1},
    {SQLITE_DBCONFIG_TRUSTED_SCHEMA, "SQLITE_DBCONFIG_TRUSTED_SCHEMA", 0},
    {SQLITE_DBCONFIG_ENABLE_VIEW, "SQLITE_DBCONFIG_ENABLE_VIEW", 0},
    {SQLITE_DBCONFIG_ENABLE_TRIGGER, "SQLITE_DBCONFIG_ENABLE_TRIGGER", 0},
};

// Far below the engine's defaults (10^9 bytes, 1,000 levels, 10 databases)
// and far above what the lookups need on the shipped database: its longest
// stored text is 212 bytes (a statement of its schema; no row is longer),
// the lookups' longest SQL is 467 bytes and deepest expression 6 levels, and
// no lookup attaches a database. A value or row over the length limit
// fails its step; a schema statement over a limit fails every prepare.
constexpr Option kLimits[] = {
    {SQLITE_LIMIT_LENGTH, "SQLITE_LIMIT_LENGTH", 16384},
    {SQLITE_LIMIT_SQL_LENGTH, "SQLITE_LIMIT_SQL_LENGTH", 8192},
    {SQLITE_LIMIT_EXPR_DEPTH, "SQLITE_LIMIT_EXPR_DEPTH", 32},
    {SQLITE_LIMIT_ATTACHED, "SQLITE_LIMIT_ATTACHED", 0},
};

// The work budget of one statement, from its prepare through its last step,
// in virtual-machine instructions: kStepsPerByte per byte of the database
// file, at least kMinSteps. Reading every row of a file costs under one
// instruction per byte. On the shipped database the largest lookup runs 166
// instructions (the processor family query) and reading the schema 105, so
// the floor alone leaves a margin of over 3,000 times; a statement stopped
// at the floor has run for about 10 ms.
constexpr int kProgressInterval = 1000;
constexpr sqlite3_int64 kMinSteps = 1000000;
constexpr sqlite3_int64 kStepsPerByte = 4;

// The connection and whether the first open has run (successful or not).
struct Connection {
  sqlite3* db = nullptr;
  bool initialized = false;
  // Progress-handler calls that one statement may take.
  sqlite3_int64 budget = 0;
};

Connection& connection() {
  static Connection connection;
  return connection;
}

// Progress-handler calls since this thread last prepared a statement. Per
// thread, since the engine serializes the connection's statements but the
// count is reset outside its lock.
thread_local sqlite3_int64 t_progress_calls = 0;

// The engine's progress handler: called every kProgressInterval
// instructions while a statement runs, also a statement that reads the
// schema within a prepare. A non-zero result interrupts that statement,
// which then fails with SQLITE_INTERRUPT. `budget` points to the calls one
// statement may take.
int past_budget(void* budget) {
  return ++t_progress_calls > *static_cast<const sqlite3_int64*>(budget);
}

// The size in bytes of the connection's database file; 0 when the engine
// cannot tell.
sqlite3_int64 file_size(sqlite3* db) {
  sqlite3_file* file = nullptr;
  sqlite3_int64 size = 0;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) !=
          SQLITE_OK ||
      !file || !file->pMethods ||
      file->pMethods->xFileSize(file, &size) != SQLITE_OK)
    return 0;
  return size;
}

// Applies kSettings, kLimits and the work budget to `db`. False, with the
// refused call logged, when the engine refuses one (an engine older than
// the setting): the database is then treated as unavailable rather than
// run unprotected.
bool protect(sqlite3* db, sqlite3_int64* budget) {
  for (const Option& setting : kSettings) {
    int set = -1;
    if (sqlite3_db_config(db, setting.id, setting.value, &set) != SQLITE_OK ||
        set != setting.value) {
      logging::LogMessage(kFile, __LINE__, logging::kLogError).stream()
          << "gadget/gadget.db stays closed: sqlite3_db_config(db, "
          << setting.name << ", " << setting.value << ", &set) failed";
      return false;
    }
  }
  for (const Option& limit : kLimits) {
    // The prior value, or -1 for a limit the engine does not know.
    if (sqlite3_limit(db, limit.id, limit.value) < 0) {
      logging::LogMessage(kFile, __LINE__, logging::kLogError).stream()
          << "gadget/gadget.db stays closed: sqlite3_limit(db, " << limit.name
          << ", " << limit.value << ") failed";
      return false;
    }
  }
  *budget =
      std::max(kMinSteps, kStepsPerByte * file_size(db)) / kProgressInterval;
  sqlite3_progress_handler(db, kProgressInterval, past_budget, budget);
  return true;
}

// True when the database's schema holds a view. The connection refuses to
// run views, and a statement naming one fails to prepare with SQLITE_ERROR,
// as one naming a missing table does.
bool holds_views(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  t_progress_calls = 0;
  const bool found =
      sqlite3_prepare_v2(
          db, "SELECT 1 FROM sqlite_schema WHERE type = 'view' LIMIT 1", -1,
          &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW;
  sqlite3_finalize(stmt);
  return found;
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
  } else if (!protect(db, &connection().budget)) {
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
  t_progress_calls = 0;
  const int rc = sqlite3_prepare_v2(db, sql, length, stmt.receive(), nullptr);
  if (rc != SQLITE_ERROR)
    return rc;
  // Naming a view fails as naming a missing table does; on a database with
  // views the failure is taken as a refusal.
  if (holds_views(db))
    return SQLITE_OK;
  // The view query took the engine's message; the same prepare gives it
  // back for the caller's report.
  t_progress_calls = 0;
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
