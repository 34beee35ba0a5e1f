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

// Far below the engine's defaults (10^9 bytes, 1,000 levels, 10 databases,
// 250,000,000 instructions, a 50,000-byte LIKE pattern, 2,000 columns, 127
// arguments, 500 terms) and far above what the lookups and the schema check
// need on the shipped database: its longest stored text is 212 bytes (a
// statement of its schema; no row is longer), the longest SQL 467 bytes,
// the deepest expression 6 levels, the longest program 69 instructions (the
// schema check's second query), the widest table 9 columns, the most
// function arguments 2 and the most terms of a compound query 2; nothing
// attaches a database or matches with LIKE or GLOB. A value or row over the
// length limit fails its step; a schema statement over a limit makes the
// schema unreadable.
constexpr Option kLimits[] = {
    {SQLITE_LIMIT_LENGTH, "SQLITE_LIMIT_LENGTH", 16384},
    {SQLITE_LIMIT_SQL_LENGTH, "SQLITE_LIMIT_SQL_LENGTH", 8192},
    {SQLITE_LIMIT_EXPR_DEPTH, "SQLITE_LIMIT_EXPR_DEPTH", 32},
    {SQLITE_LIMIT_ATTACHED, "SQLITE_LIMIT_ATTACHED", 0},
    {SQLITE_LIMIT_VDBE_OP, "SQLITE_LIMIT_VDBE_OP", 4096},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, "SQLITE_LIMIT_LIKE_PATTERN_LENGTH",
     256},
    {SQLITE_LIMIT_COLUMN, "SQLITE_LIMIT_COLUMN", 64},
    {SQLITE_LIMIT_FUNCTION_ARG, "SQLITE_LIMIT_FUNCTION_ARG", 8},
    {SQLITE_LIMIT_COMPOUND_SELECT, "SQLITE_LIMIT_COMPOUND_SELECT", 16},
};

// The work budget of one statement, from its prepare through its last step,
// in virtual-machine instructions: kStepsPerByte per byte of the database
// file, at least kMinSteps. Reading every row of a file costs under one
// instruction per byte. On the shipped database the largest lookup runs 166
// instructions (the processor family query), reading the schema 105 and the
// schema check about 1,400, so the floor alone leaves a margin of over 700
// times; a statement stopped at the floor has run for about 10 ms.
constexpr int kProgressInterval = 1000;
constexpr sqlite3_int64 kMinSteps = 1000000;
constexpr sqlite3_int64 kStepsPerByte = 4;

// Why the connection answers no statement (a database that cannot be read
// or has a shape the lookups do not use): the result code and message that
// every prepare then gives.
struct Refusal {
  int code = SQLITE_OK;
  std::string message;
};

// The connection and whether the first open has run (successful or not).
struct Connection {
  sqlite3* db = nullptr;
  bool initialized = false;
  // Progress-handler calls that one statement may take.
  sqlite3_int64 budget = 0;
  Refusal refusal;
};

Connection& connection() {
  static Connection connection;
  return connection;
}

// Progress-handler calls since this thread last prepared a statement, or
// since its ScopedSharedBudget began. Per thread, since the engine
// serializes the connection's statements but the count is reset outside
// its lock.
thread_local sqlite3_int64 t_progress_calls = 0;
thread_local bool t_shared_budget = false;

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

// The schema may hold only what the lookups use: ordinary tables and indexes
// over plain columns. Anything else would run SQL from the file (generated
// columns and expression or partial indexes hold expressions; views,
// triggers and virtual tables hold statements or module code). Each query
// gives the kind and name of an object at fault, if any. The first
// establishes that every table is an ordinary one before the second asks
// for columns, which would connect a virtual table to its module. Names in
// order, so that a virtual table comes before its shadow tables.
constexpr const char* kShapeQueries[] = {
    "SELECT CASE type WHEN 'virtual' THEN 'virtual table' "
    "WHEN 'shadow' THEN 'shadow table' ELSE type END, name "
    "FROM pragma_table_list WHERE schema = 'main' AND type <> 'table' "
    "UNION ALL "
    "SELECT type, name FROM main.sqlite_schema "
    "WHERE type NOT IN ('table', 'index') "
    "ORDER BY 2",

    "SELECT 'generated column', t.name || '.' || c.name "
    "FROM pragma_table_list t, pragma_table_xinfo(t.name, 'main') c "
    "WHERE t.schema = 'main' AND c.hidden <> 0 "
    "UNION ALL "
    "SELECT CASE WHEN i.partial THEN 'partial index' "
    "ELSE 'index on an expression' END, i.name "
    "FROM pragma_table_list t, pragma_index_list(t.name, 'main') i "
    "WHERE t.schema = 'main' AND (i.partial OR EXISTS (SELECT 1 "
    "FROM pragma_index_xinfo(i.name, 'main') WHERE cid = -2))",
};

// Checks the schema of `db` against kShapeQueries. The schema is read here,
// so a file that cannot be read is found here too. Refused with the
// engine's code and message, or SQLITE_CORRUPT and the object at fault.
Refusal check_shape(sqlite3* db) {
  for (const char* query : kShapeQueries) {
    t_progress_calls = 0;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, query, -1, &stmt, nullptr);
    if (rc == SQLITE_OK)
      rc = sqlite3_step(stmt);
    Refusal refusal;
    if (rc == SQLITE_ROW) {
      refusal = {SQLITE_CORRUPT,
                 "unsupported database schema: " + column_text(stmt, 0) + " " +
                     column_text(stmt, 1)};
    } else if (rc != SQLITE_DONE) {
      refusal = {rc, sqlite3_errmsg(db)};
    }
    sqlite3_finalize(stmt);
    if (refusal.code != SQLITE_OK)
      return refusal;
  }
  return {};
}

}  // namespace

sqlite3* database() {
  Connection& c = connection();
  if (c.initialized)
    return c.db;

  // No bulk page-cache allocation per connection: the engine would touch
  // every slot of it at the first read, while a lookup reads a few pages.
  // Refused harmlessly once the engine is initialised.
  sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
  archive_vfs_register();
  const int rc = sqlite3_open_v2("gadget/gadget.db", &c.db,
                                 SQLITE_OPEN_READONLY, "archive");
  if (rc != SQLITE_OK) {
    logging::LogMessage("src/base/gadget/db", 21, logging::kLogError).stream()
        << "sqlite3_open() failed with error code " << rc;
    // The engine may hand back a connection even when the open fails.
    sqlite3_close(c.db);
    c.db = nullptr;
  } else if (!protect(c.db, &c.budget)) {
    sqlite3_close(c.db);
    c.db = nullptr;
  } else {
    c.refusal = check_shape(c.db);
  }
  c.initialized = true;
  return c.db;
}

void reset_database_for_testing() {
  sqlite3_close(connection().db);
  connection() = Connection();
}

ScopedSharedBudget::ScopedSharedBudget() : outer_(t_shared_budget) {
  if (!outer_)
    t_progress_calls = 0;
  t_shared_budget = true;
}

ScopedSharedBudget::~ScopedSharedBudget() {
  t_shared_budget = outer_;
}

bool ScopedSharedBudget::spent() const {
  return t_progress_calls > connection().budget;
}

int prepare_statement(sqlite3* db,
                      const char* sql,
                      int length,
                      ScopedStatement& stmt) {
  if (!db)
    return SQLITE_MISUSE;
  const Refusal& refusal = connection().refusal;
  if (refusal.code != SQLITE_OK)
    return refusal.code;
  if (!t_shared_budget)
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
  const Refusal& refusal = connection().refusal;
  const std::string message = escape_control_bytes(
      refusal.code != SQLITE_OK ? refusal.message.c_str() : sqlite3_errmsg(db));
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
