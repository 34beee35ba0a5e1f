#include "base/gadget/db.h"

#include <strings.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "base/archive/archive_vfs.h"
#include "base/error.h"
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
// the deepest expression 6 levels, the longest program 36 instructions (the
// Mac lookup by model and brand), the widest table 9 columns and the most
// function arguments 2 (the schema check's table functions); nothing
// attaches a database, matches with LIKE or GLOB or compounds queries. A
// value or row over the length limit fails its step; a schema statement
// over a limit makes the schema unreadable.
constexpr Option kLimits[] = {
    {SQLITE_LIMIT_LENGTH, "SQLITE_LIMIT_LENGTH", 16384},
    {SQLITE_LIMIT_SQL_LENGTH, "SQLITE_LIMIT_SQL_LENGTH", 8192},
    {SQLITE_LIMIT_EXPR_DEPTH, "SQLITE_LIMIT_EXPR_DEPTH", 32},
    {SQLITE_LIMIT_ATTACHED, "SQLITE_LIMIT_ATTACHED", 0},
    {SQLITE_LIMIT_VDBE_OP, "SQLITE_LIMIT_VDBE_OP", 4096},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, "SQLITE_LIMIT_LIKE_PATTERN_LENGTH", 256},
    {SQLITE_LIMIT_COLUMN, "SQLITE_LIMIT_COLUMN", 64},
    {SQLITE_LIMIT_FUNCTION_ARG, "SQLITE_LIMIT_FUNCTION_ARG", 8},
    {SQLITE_LIMIT_COMPOUND_SELECT, "SQLITE_LIMIT_COMPOUND_SELECT", 16},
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

// Characters of a word: ASCII letters, digits and '_'. Each keyword of a
// statement is a word of its text (the engine delimits a keyword by
// characters outside its identifier characters, which include these).
bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_';
}

// `text` equals the upper-case ASCII `word`, in any case.
bool is_keyword(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         strncasecmp(text.data(), word.data(), word.size()) == 0;
}

// Whether `sql` holds the upper-case `word` as a word, in any case.
bool has_word(std::string_view sql, std::string_view word) {
  for (size_t at = 0; at < sql.size();) {
    size_t end = at;
    while (end < sql.size() && is_word_char(sql[end]))
      ++end;
    if (is_keyword(sql.substr(at, end - at), word))
      return true;
    at = std::max(end, at + 1);
  }
  return false;
}

// Whether an index statement's text from its first '(' on is only a list of
// plain column terms, "name [COLLATE name] [ASC|DESC]", comma-separated and
// closed by ')' with nothing after it. Any other text (an expression, a
// WHERE clause, quotes, comments) is left to the engine to judge.
bool plain_column_list(std::string_view sql) {
  size_t at = sql.find('(');
  if (at == std::string_view::npos)
    return false;
  ++at;
  const auto next = [&sql, &at]() -> std::string_view {
    while (at < sql.size() && (sql[at] == ' ' || sql[at] == '\t' ||
                               sql[at] == '\n' || sql[at] == '\r'))
      ++at;
    const size_t start = at;
    while (at < sql.size() && is_word_char(sql[at]))
      ++at;
    if (at == start && at < sql.size())
      ++at;  // one punctuation character
    return sql.substr(start, at - start);
  };
  for (;;) {
    std::string_view token = next();
    if (token.empty() || token == "," || token == ")")
      return false;  // a term must start with its column
    token = next();
    if (is_keyword(token, "COLLATE")) {
      next();
      token = next();
    }
    if (is_keyword(token, "ASC") || is_keyword(token, "DESC"))
      token = next();
    if (token == ")")
      return next().empty();
    if (token != ",")
      return false;
  }
}

// Steps `sql` with text parameters `first` and `second` once: true when it
// gives a row. An engine error is kept in `refusal`.
bool engine_finds(sqlite3* db,
                  const char* sql,
                  const std::string& first,
                  const std::string& second,
                  Refusal* refusal,
                  std::string* found = nullptr) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    sqlite3_bind_text(stmt, 1, first.data(), static_cast<int>(first.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(stmt, 2, second.data(), static_cast<int>(second.size()),
                      SQLITE_STATIC);
    rc = sqlite3_step(stmt);
  }
  if (rc == SQLITE_ROW && found)
    *found = column_text(stmt, 0);
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    *refusal = {rc, sqlite3_errmsg(db)};
  sqlite3_finalize(stmt);
  return rc == SQLITE_ROW;
}

// The schema may hold only what the lookups use: ordinary tables and indexes
// over plain columns. Anything else would run SQL from the file (generated
// columns and expression or partial indexes hold expressions; views,
// triggers and virtual tables hold statements or module code). Each object
// is judged by its statement, which the engine stores with its leading
// keywords in a fixed form: a table's statement without the word AS has no
// generated column, and an index over a plain column list has no
// expression and no WHERE clause. Where the text leaves doubt, the engine's
// own account of the object decides, once every statement is known to
// create an ordinary table or index (asking a virtual table for its columns
// would connect it to its module). The schema is read here, so a file that
// cannot be read is found here too. Refused with the engine's code and
// message, or SQLITE_CORRUPT and the object at fault.
Refusal check_shape(sqlite3* db) {
  struct Object {
    std::string name;
    std::string table;
    bool index;
  };
  std::vector<Object> doubtful;
  Refusal refusal;
  t_progress_calls = 0;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT type, name, tbl_name, sql FROM main.sqlite_schema", -1, &stmt,
      nullptr);
  while (rc == SQLITE_OK) {
    if ((rc = sqlite3_step(stmt)) != SQLITE_ROW)
      break;
    rc = SQLITE_OK;
    const std::string type = column_text(stmt, 0);
    const std::string name = column_text(stmt, 1);
    const std::string sql = column_text(stmt, 3);
    bool sound = false;
    if (type == "table") {
      sound = sql.starts_with("CREATE TABLE ");
      if (sound && has_word(sql, "AS"))
        doubtful.push_back({name, "", false});
    } else if (type == "index") {
      // An index without a statement is the one a UNIQUE or PRIMARY KEY
      // constraint makes, over plain columns.
      sound = sqlite3_column_type(stmt, 3) == SQLITE_NULL ||
              sql.starts_with("CREATE INDEX ") ||
              sql.starts_with("CREATE UNIQUE INDEX ");
      if (sound && !sql.empty() && !plain_column_list(sql))
        doubtful.push_back({name, column_text(stmt, 2), true});
    }
    if (!sound) {
      const std::string kind =
          sql.starts_with("CREATE VIRTUAL TABLE ") ? "virtual table" : type;
      refusal = {SQLITE_CORRUPT,
                 "unsupported database schema: " + kind + " " + name};
      break;
    }
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE)
    refusal = {rc, sqlite3_errmsg(db)};
  sqlite3_finalize(stmt);

  for (const Object& object : doubtful) {
    if (refusal.code != SQLITE_OK)
      break;
    std::string column;
    if (!object.index &&
        engine_finds(db,
                     "SELECT name FROM pragma_table_xinfo(?1, 'main') "
                     "WHERE hidden <> 0",
                     object.name, "", &refusal, &column)) {
      refusal = {SQLITE_CORRUPT,
                 "unsupported database schema: generated "
                 "column " +
                     object.name + "." + column};
    } else if (object.index &&
               engine_finds(db,
                            "SELECT 1 FROM pragma_index_list(?2, 'main') "
                            "WHERE name = ?1 AND partial",
                            object.name, object.table, &refusal)) {
      refusal = {SQLITE_CORRUPT,
                 "unsupported database schema: partial index " + object.name};
    } else if (object.index &&
               engine_finds(db,
                            "SELECT 1 FROM pragma_index_xinfo(?1, 'main') "
                            "WHERE cid = -2",
                            object.name, "", &refusal)) {
      refusal = {
          SQLITE_CORRUPT,
          "unsupported database schema: index on an expression " + object.name};
    }
  }
  return refusal;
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
