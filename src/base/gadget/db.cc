#include "base/gadget/db.h"

#include <strings.h>

#include <algorithm>
#include <set>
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
constexpr Option kExprDepth = {SQLITE_LIMIT_EXPR_DEPTH,
                               "SQLITE_LIMIT_EXPR_DEPTH", 32};
constexpr Option kLimits[] = {
    {SQLITE_LIMIT_LENGTH, "SQLITE_LIMIT_LENGTH", 16384},
    {SQLITE_LIMIT_SQL_LENGTH, "SQLITE_LIMIT_SQL_LENGTH", 8192},
    kExprDepth,
    {SQLITE_LIMIT_ATTACHED, "SQLITE_LIMIT_ATTACHED", 0},
    {SQLITE_LIMIT_VDBE_OP, "SQLITE_LIMIT_VDBE_OP", 4096},
    {SQLITE_LIMIT_LIKE_PATTERN_LENGTH, "SQLITE_LIMIT_LIKE_PATTERN_LENGTH", 256},
    {SQLITE_LIMIT_COLUMN, "SQLITE_LIMIT_COLUMN", 64},
    {SQLITE_LIMIT_FUNCTION_ARG, "SQLITE_LIMIT_FUNCTION_ARG", 8},
    {SQLITE_LIMIT_COMPOUND_SELECT, "SQLITE_LIMIT_COMPOUND_SELECT", 16},
};

// While the schema loads, an expression may be one leaf deep: a literal or
// a column, which costs nothing to evaluate. Loading the schema also reads
// the statistics table sqlite_stat1, whose generated columns would
// otherwise run on every row before the check has seen a statement. The
// shipped schema holds no expression; its column lists are leaves.
constexpr Option kSchemaLoadDepth = {SQLITE_LIMIT_EXPR_DEPTH,
                                     "SQLITE_LIMIT_EXPR_DEPTH", 1};

// The work budget of one statement, from its prepare through its last step,
// in virtual-machine instructions: kStepsPerByte per byte of the database
// file, at least kMinSteps. The engine calls the progress handler once per
// kProgressInterval instructions of one statement, which charges them as it
// goes; a statement charges the rest of its count when it ends. Reading
// every row of a file costs under one instruction per byte. On the shipped
// database the largest lookup runs 166 instructions (the processor family
// query) and reading the schema 105, so the floor alone leaves a margin of
// over 3,000 times; a statement stopped at the floor has run for about
// 10 ms.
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
  // Instructions that one statement, or one shared budget, may run.
  sqlite3_int64 budget = 0;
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

// The bytes the engine reads as part of an unquoted name: ASCII letters,
// digits, '_', '$' and every byte of 0x80 or more. A name starts with none
// of the digits or '$' (those start a number or a parameter).
bool is_name_byte(unsigned char c) {
  return is_word_char(static_cast<char>(c)) || c == '$' || c >= 0x80;
}

bool starts_name(unsigned char c) {
  return is_name_byte(c) && c != '$' && !(c >= '0' && c <= '9');
}

// Whether `token` is one unquoted name that the engine reads as a name: not
// a keyword (NULL, CURRENT_TIME, ASC, COLLATE...) and not TRUE or FALSE,
// which the engine reads as values when no column has that name.
bool is_plain_name(std::string_view token) {
  return !token.empty() && starts_name(static_cast<unsigned char>(token[0])) &&
         sqlite3_keyword_check(token.data(), static_cast<int>(token.size())) ==
             0 &&
         !is_keyword(token, "TRUE") && !is_keyword(token, "FALSE");
}

// Whether an index statement's text from its first '(' on is only a list of
// plain column terms, "name [COLLATE name] [ASC|DESC]", comma-separated and
// closed by ')' with nothing after it, each name as is_plain_name() takes
// it. Any other text (an expression, a literal, a WHERE clause, quotes,
// comments) is left to the engine to judge.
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
    while (at < sql.size() && is_name_byte(static_cast<unsigned char>(sql[at])))
      ++at;
    if (at == start && at < sql.size())
      ++at;  // one punctuation character
    return sql.substr(start, at - start);
  };
  for (;;) {
    if (!is_plain_name(next()))
      return false;  // a term is one column
    std::string_view token = next();
    if (is_keyword(token, "COLLATE")) {
      if (!is_plain_name(next()))
        return false;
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

// Whether `name` is one the engine gives the index of a UNIQUE or PRIMARY
// KEY constraint on `table`: "sqlite_autoindex_TABLE_N", N from 1.
bool is_automatic_index(std::string_view name, std::string_view table) {
  constexpr std::string_view kPrefix = "sqlite_autoindex_";
  if (!name.starts_with(kPrefix))
    return false;
  name.remove_prefix(kPrefix.size());
  if (!name.starts_with(table) || name.size() < table.size() + 2 ||
      name[table.size()] != '_')
    return false;
  name.remove_prefix(table.size() + 1);
  return name[0] != '0' && std::all_of(name.begin(), name.end(), [](char c) {
           return c >= '0' && c <= '9';
         });
}

// `name` with ASCII letters in lower case, as the engine compares names.
std::string folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Steps `sql` with text parameters `first` and `second` once: true when it
// gives a row. An engine error is kept in `refusal` as the failure to check
// `what`.
bool engine_finds(sqlite3* db,
                  const char* sql,
                  const std::string& first,
                  const std::string& second,
                  const std::string& what,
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
    *refusal = {rc, "cannot check " + what + ": " + sqlite3_errmsg(db)};
  sqlite3_finalize(stmt);
  return rc == SQLITE_ROW;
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
    return {SQLITE_CORRUPT,
            "unsupported database schema: expression in " +
                std::string(message)};
  }
  return {rc, std::string(message)};
}

// The schema may hold only what the lookups use: ordinary tables and indexes
// over plain columns. Anything else would run SQL from the file (generated
// columns and expression or partial indexes hold expressions; views,
// triggers and virtual tables hold statements or module code). The engine
// loads the schema at the first prepare, under kSchemaLoadDepth, so that no
// expression of the file runs or even compiles before the check has
// accepted it; the lookups' depth applies once it has loaded. Each object
// is then judged by its statement, which the engine stores with its leading
// keywords in a fixed form: a table's statement without the word AS has no
// generated column, and an index over a plain column list has no
// expression and no WHERE clause. An index without a statement must be one
// the engine made for a constraint, and no two objects may share a name (a
// second row would point the first object at another b-tree). Where the
// text leaves doubt, the engine's own account of the object decides, once
// every statement is known to create an ordinary table or index (asking a
// virtual table for its columns would connect it to its module). Refused
// with the engine's code and message, or SQLITE_CORRUPT and the object at
// fault.
Refusal check_shape(sqlite3* db) {
  struct Object {
    std::string name;
    std::string table;
    bool index;
  };
  std::vector<Object> doubtful;
  std::set<std::string> names;
  Refusal refusal;
  t_spent = 0;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT type, name, tbl_name, sql FROM main.sqlite_schema", -1, &stmt,
      nullptr);
  if (rc != SQLITE_OK)
    refusal = load_refusal(rc, sqlite3_errmsg(db));
  // The check's own queries below need deeper expressions. Should the
  // engine keep the load's depth, every lookup fails: nothing runs deeper.
  sqlite3_limit(db, kExprDepth.id, kExprDepth.value);
  while (rc == SQLITE_OK && refusal.code == SQLITE_OK) {
    if ((rc = sqlite3_step(stmt)) != SQLITE_ROW)
      break;
    rc = SQLITE_OK;
    const std::string type = column_text(stmt, 0);
    const std::string name = column_text(stmt, 1);
    const std::string table = column_text(stmt, 2);
    const std::string sql = column_text(stmt, 3);
    bool sound = false;
    if (type == "table") {
      sound = sql.starts_with("CREATE TABLE ");
      if (sound && has_word(sql, "AS"))
        doubtful.push_back({name, "", false});
    } else if (type == "index" && sqlite3_column_type(stmt, 3) == SQLITE_NULL) {
      sound = is_automatic_index(name, table);
    } else if (type == "index") {
      sound = sql.starts_with("CREATE INDEX ") ||
              sql.starts_with("CREATE UNIQUE INDEX ");
      if (sound && !plain_column_list(sql))
        doubtful.push_back({name, table, true});
    }
    if (!sound) {
      const std::string kind =
          sql.starts_with("CREATE VIRTUAL TABLE ") ? "virtual table" : type;
      refusal = {SQLITE_CORRUPT,
                 "unsupported database schema: " + kind + " " + name};
    } else if (!names.insert(folded(name)).second) {
      refusal = {SQLITE_CORRUPT,
                 "unsupported database schema: two objects named " + name};
    }
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE && refusal.code == SQLITE_OK)
    refusal = {rc, sqlite3_errmsg(db)};
  sqlite3_finalize(stmt);

  for (const Object& object : doubtful) {
    if (refusal.code != SQLITE_OK)
      break;
    const std::string what =
        (object.index ? "index " : "table ") + object.name;
    std::string column;
    if (!object.index) {
      if (engine_finds(db,
                       "SELECT name FROM pragma_table_xinfo(?1, 'main') "
                       "WHERE hidden <> 0",
                       object.name, "", what, &refusal, &column)) {
        refusal = {SQLITE_CORRUPT, "unsupported database schema: generated "
                                   "column " +
                                       object.name + "." + column};
      }
    } else if (engine_finds(db,
                            "SELECT 1 FROM pragma_index_list(?2, 'main') "
                            "WHERE name = ?1 AND partial",
                            object.name, object.table, what, &refusal)) {
      refusal = {SQLITE_CORRUPT,
                 "unsupported database schema: partial index " + object.name};
    } else if (refusal.code == SQLITE_OK &&
               engine_finds(db,
                            "SELECT 1 FROM pragma_index_xinfo(?1, 'main') "
                            "WHERE cid = -2",
                            object.name, "", what, &refusal)) {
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
  } else if (!protect(c.db, &c.budget) || !set_limit(c.db, kSchemaLoadDepth)) {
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
  if (!db)
    return SQLITE_MISUSE;
  const Refusal& refusal = connection().refusal;
  if (refusal.code != SQLITE_OK)
    return refusal.code;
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
