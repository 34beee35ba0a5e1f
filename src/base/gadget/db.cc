#include "base/gadget/db.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "base/archive/archive_vfs.h"
#include "base/error.h"
#include "base/gadget/db_check.h"
#include "base/gadget/model.h"
#include "base/gadget/testing.h"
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
// the deepest expression 6 levels, the longest program 340 instructions
// (the structural check; the longest lookup's, the Mac lookup by model and
// brand, 36), the widest table 9 columns and the most
// function arguments 2 (the schema check's table functions); nothing
// attaches a database, matches with LIKE or GLOB or compounds queries. A
// value or row over the length limit fails its step; a schema statement
// over a limit makes the schema unreadable.
constexpr Option kExprDepth = {SQLITE_LIMIT_EXPR_DEPTH,
                               "SQLITE_LIMIT_EXPR_DEPTH", 32};
constexpr Option kProgramLength = {SQLITE_LIMIT_VDBE_OP, "SQLITE_LIMIT_VDBE_OP",
                                   4096};
constexpr Option kLimits[] = {
    {SQLITE_LIMIT_LENGTH, "SQLITE_LIMIT_LENGTH", 16384},
    {SQLITE_LIMIT_SQL_LENGTH, "SQLITE_LIMIT_SQL_LENGTH", 8192},
    kExprDepth,
    {SQLITE_LIMIT_ATTACHED, "SQLITE_LIMIT_ATTACHED", 0},
    kProgramLength,
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, "SQLITE_LIMIT_LIKE_PATTERN_LENGTH", 256},
    {SQLITE_LIMIT_COLUMN, "SQLITE_LIMIT_COLUMN", 64},
    {SQLITE_LIMIT_FUNCTION_ARG, "SQLITE_LIMIT_FUNCTION_ARG", 8},
    {SQLITE_LIMIT_COMPOUND_SELECT, "SQLITE_LIMIT_COMPOUND_SELECT", 16},
};

// While the schema loads, an expression may be one leaf deep: a column, a
// literal, a call without arguments (only of functions without side
// effects, as the settings allow) or a COLLATE chain, none of which costs
// more than its text to compile or evaluate. Loading the schema also reads
// the statistics table sqlite_stat1, whose generated columns would
// otherwise run on every row before the check has seen a statement. The
// shipped schema holds no expression; its column lists are leaves.
constexpr Option kSchemaLoadDepth = {SQLITE_LIMIT_EXPR_DEPTH,
                                     "SQLITE_LIMIT_EXPR_DEPTH", 1};

// The structural check's program checks each column of each table, with up
// to 15 instructions a column: the shipped schema's takes 340, one at the
// caps on objects and columns about 60,000.
constexpr Option kCheckProgramLength = {SQLITE_LIMIT_VDBE_OP,
                                        "SQLITE_LIMIT_VDBE_OP", 131072};

// The work budget of one statement, from its prepare through its last step,
// in virtual-machine instructions: kStepsPerByte per byte of the database
// file, at least kMinSteps. The engine calls the progress handler once per
// kProgressInterval instructions of one statement, which charges them as it
// goes; a statement charges the rest of its count when it ends. Reading
// every row of a file costs under one instruction per byte. On the shipped
// database the largest lookup runs 166 instructions (the processor family
// query), reading the schema 105 and the structural check 1,478, so the
// floor alone leaves a margin of over 600 times; a statement stopped at the
// floor has run for about 10 ms.
constexpr int kProgressInterval = 1000;
constexpr sqlite3_int64 kMinSteps = 1000000;
constexpr sqlite3_int64 kStepsPerByte = 4;

// The connection and whether the first open has run (successful or not).
struct Connection {
  sqlite3* db = nullptr;
  bool initialized = false;
  // Instructions that one statement, or one shared budget, may run.
  sqlite3_int64 budget = 0;
  // Why the file was refused: a database that cannot be read, has a shape
  // the lookups do not use or fails the structural check. The connection
  // is then closed, so that nothing loads the refused schema again.
  Refusal refusal;
};

Connection& connection() {
  static Connection connection;
  return connection;
}

// Instructions charged since this thread last prepared a statement, or
// since its ScopedSharedBudget began. Per thread, since the engine
// serializes the connection's statements but the count is reset outside
// its lock.
thread_local sqlite3_int64 t_spent = 0;
thread_local bool t_shared_budget = false;
// Progress-handler calls on this thread, and those of them already
// accounted to ended statements: a statement's own calls are those made in
// its lifetime less those of the statements that began and ended within it.
thread_local sqlite3_int64 t_progress_calls = 0;
thread_local sqlite3_int64 t_accounted_calls = 0;

// The engine's progress handler: called every kProgressInterval
// instructions while a statement runs, also a statement that reads the
// schema within a prepare. A non-zero result interrupts that statement,
// which then fails with SQLITE_INTERRUPT. `budget` points to the
// instructions one statement may run.
int past_budget(void* budget) {
  ++t_progress_calls;
  t_spent += kProgressInterval;
  return t_spent > *static_cast<const sqlite3_int64*>(budget);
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

// Sets `limit` on `db`; false, with the call logged, when the engine does
// not know it or does not keep the value.
bool set_limit(sqlite3* db, const Option& limit) {
  if (sqlite3_limit(db, limit.id, limit.value) < 0 ||
      sqlite3_limit(db, limit.id, -1) != limit.value) {
    logging::LogMessage(kFile, __LINE__, logging::kLogError).stream()
        << "gadget/gadget.db stays closed: sqlite3_limit(db, " << limit.name
        << ", " << limit.value << ") failed";
    return false;
  }
  return true;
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
    if (!set_limit(db, limit))
      return false;
  }
  *budget = std::max(kMinSteps, kStepsPerByte * file_size(db));
  sqlite3_progress_handler(db, kProgressInterval, past_budget, budget);
  return true;
}

// The refusal for a schema statement that the load refused for holding an
// expression (a generated column, CHECK constraint, default or index term
// that is more than a leaf): the engine's "malformed database schema (NAME)
// - Expression tree is too large (maximum depth 1)" names the object.
Refusal load_refusal(int rc, std::string_view message) {
  constexpr std::string_view kHead = "malformed database schema (";
  constexpr std::string_view kTail =
      ") - Expression tree is too large (maximum depth 1)";
  if (message.size() > kHead.size() + kTail.size() &&
      message.starts_with(kHead) && message.ends_with(kTail)) {
    message.remove_prefix(kHead.size());
    message.remove_suffix(kTail.size());
    return {SQLITE_CORRUPT, "unsupported database schema: expression in " +
                                std::string(message)};
  }
  return {rc, std::string(message)};
}

// Instructions that the schema's load may run, counted every kLoadInterval
// of one statement: it reads one row of the schema table per object and one
// of sqlite_stat1 per index, about 7 instructions each, and files the
// object in hashes whose cost grows with the square of their number, which
// no instruction count sees. The shipped schema loads in 105 instructions;
// a schema of kMaxSchemaObjects objects with its statistics in under 1,000.
constexpr int kLoadInterval = 100;
constexpr sqlite3_int64 kLoadCap = 10000;

// The progress handler while the schema loads; `calls` counts its calls.
int past_load_cap(void* calls) {
  return ++*static_cast<sqlite3_int64*>(calls) * kLoadInterval > kLoadCap;
}

// Loads the schema: with expressions one leaf deep (kSchemaLoadDepth, which
// the caller has set), and within kLoadCap. Then puts back the lookups'
// progress handler with `budget`.
Refusal load_schema(sqlite3* db, sqlite3_int64* budget) {
  sqlite3_int64 calls = 0;
  sqlite3_progress_handler(db, kLoadInterval, past_load_cap, &calls);
  // Preparing a statement on the schema table loads the schema; it never
  // runs.
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, "SELECT 0 FROM main.sqlite_schema", -1,
                                    &stmt, nullptr);
  Refusal refusal;
  // The engine finishes a load whose statistics were cut short, so the
  // count decides.
  if (calls * kLoadInterval > kLoadCap) {
    refusal = {SQLITE_CORRUPT,
               "unsupported database schema: loading it "
               "runs over " +
                   std::to_string(kLoadCap) + " instructions"};
  } else if (rc != SQLITE_OK) {
    refusal = load_refusal(rc, sqlite3_errmsg(db));
  }
  sqlite3_finalize(stmt);
  sqlite3_progress_handler(db, kProgressInterval, past_budget, budget);
  return refusal;
}

// Runs check_pages() into `refusal`, with the program length its program
// needs and a cache of a few pages: the check reads every page once, and
// the cache then recycles its buffers instead of taking new memory for each
// page of the file. Puts the lookups' settings back; false, with the call
// logged, when the engine does not take the program length back.
bool check_pages_once(sqlite3* db, Refusal* refusal) {
  if (!set_limit(db, kCheckProgramLength))
    return false;
  // The cache size only tunes memory: a failure to set it is no refusal.
  std::string lookups_cache;
  const auto keep = [](void* out, int, char** values, char**) {
    *static_cast<std::string*>(out) = values[0] ? values[0] : "";
    return 0;
  };
  sqlite3_exec(db, "PRAGMA main.cache_size", keep, &lookups_cache, nullptr);
  sqlite3_exec(db, "PRAGMA main.cache_size = 10", nullptr, nullptr, nullptr);
  *refusal = check_pages(db);
  if (!lookups_cache.empty()) {
    sqlite3_exec(db, ("PRAGMA main.cache_size = " + lookups_cache).c_str(),
                 nullptr, nullptr, nullptr);
  }
  return set_limit(db, kProgramLength);
}

}  // namespace

sqlite3* database() {
  Connection& c = connection();
  if (c.initialized)
    return c.db;
  c.initialized = true;
  const auto close = [&c] {
    sqlite3_close(c.db);
    c.db = nullptr;
    return nullptr;
  };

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
    return close();
  }
  if (!protect(c.db, &c.budget) || !set_limit(c.db, kSchemaLoadDepth))
    return close();
  // The file is judged before any lookup: its schema's load, its shape, then,
  // once that is known to be ordinary tables and indexes, its pages. Each
  // check's statements share one work budget.
  c.refusal = load_schema(c.db, &c.budget);
  if (c.refusal.code == SQLITE_OK) {
    // The check's own queries and the lookups need deeper expressions.
    if (!set_limit(c.db, kExprDepth))
      return close();
    t_spent = 0;
    c.refusal = check_shape(c.db);
  }
  if (c.refusal.code == SQLITE_OK) {
    t_spent = 0;
    if (!check_pages_once(c.db, &c.refusal))
      return close();
  }
  t_spent = 0;
  // A refused file is final: closed, nothing can load its schema again.
  if (c.refusal.code != SQLITE_OK)
    return close();
  return c.db;
}

void reset_database_for_testing() {
  sqlite3_close(connection().db);
  connection() = Connection();
}

long long budget_spent_for_testing() {
  return t_spent;
}

ScopedSharedBudget::ScopedSharedBudget() : outer_(t_shared_budget) {
  if (!outer_)
    t_spent = 0;
  t_shared_budget = true;
}

ScopedSharedBudget::~ScopedSharedBudget() {
  t_shared_budget = outer_;
}

bool ScopedSharedBudget::spent() const {
  return t_spent > connection().budget;
}

int prepare_statement(sqlite3* db,
                      const char* sql,
                      int length,
                      ScopedStatement& stmt) {
  const Refusal& refusal = connection().refusal;
  if (refusal.code != SQLITE_OK)
    return refusal.code;
  if (!db)
    return SQLITE_MISUSE;
  if (!t_shared_budget)
    t_spent = 0;
  stmt.calls_at_start_ = t_progress_calls;
  stmt.accounted_at_start_ = t_accounted_calls;
  return sqlite3_prepare_v2(db, sql, length, stmt.receive(), nullptr);
}

ScopedStatement::~ScopedStatement() {
  if (stmt_) {
    // The handler charged kProgressInterval for each of its own calls,
    // which never outrun the statement's count (a schema read within the
    // prepare aside); the rest of the count is charged here.
    const sqlite3_int64 own_calls = (t_progress_calls - calls_at_start_) -
                                    (t_accounted_calls - accounted_at_start_);
    t_accounted_calls += own_calls;
    const sqlite3_int64 steps =
        sqlite3_stmt_status(stmt_, SQLITE_STMTSTATUS_VM_STEP, 0);
    t_spent +=
        std::max<sqlite3_int64>(0, steps - own_calls * kProgressInterval);
  }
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
