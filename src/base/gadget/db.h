// The process-wide read-only connection to the device-model database
// "gadget/gadget.db", served from the resource archive through the "archive"
// database file system, and the small helpers its lookups share. Opened on
// first use, never closed or reopened. The archive is outside input: the
// connection answers only a schema of ordinary tables and indexes over plain
// columns, so it runs none of the database's own SQL, and it interrupts a
// statement whose work outgrows the file.
#ifndef BASE_GADGET_DB_H_
#define BASE_GADGET_DB_H_

#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace gadget {

class Model;

// The open connection, opened on the first call; null when that open failed,
// the engine refused a protective setting (the failure is logged once and
// never retried) or the file was refused. The first call loads the schema
// under limits of its own, checks its shape and then the structure of the
// file's pages; a file that fails makes every prepare_statement() give the
// refusal, and its connection is closed so that nothing loads it again.
// The first call must come from one thread before any other thread uses the
// database. Its statements are prepared with prepare_statement(), which
// gives each statement its own work budget.
sqlite3* database();

// While one lives, the statements that this thread prepares share one work
// budget, counted from its start, instead of one budget each: a call that
// runs many statements then costs in proportion to the file as one does.
// Every instruction counts, also those of statements too short for the
// progress handler, once the statement ends.
class ScopedSharedBudget {
 public:
  ScopedSharedBudget();
  ScopedSharedBudget(const ScopedSharedBudget&) = delete;
  ScopedSharedBudget& operator=(const ScopedSharedBudget&) = delete;
  ~ScopedSharedBudget();

  // True once the statements have run past the budget.
  [[nodiscard]] bool spent() const;

 private:
  bool outer_;
};

// A prepared statement, finalized when the holder goes out of scope (also
// while an exception passes). Statements held this way end in the reverse
// order of their prepares; one prepared by prepare_statement() charges the
// instructions it ran to its work budget when it ends.
class ScopedStatement {
 public:
  ScopedStatement() = default;
  ScopedStatement(const ScopedStatement&) = delete;
  ScopedStatement& operator=(const ScopedStatement&) = delete;
  ~ScopedStatement();

  sqlite3_stmt** receive() { return &stmt_; }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  friend int prepare_statement(sqlite3*, const char*, int, ScopedStatement&);

  sqlite3_stmt* stmt_ = nullptr;
  // This thread's progress-handler calls, and those accounted to ended
  // statements, at the prepare.
  long long calls_at_start_ = 0;
  long long accounted_at_start_ = 0;
};

// sqlite3_prepare_v2 of `length` bytes of `sql` (-1: NUL-terminated) into
// `stmt`. A refused file gives the code of its refusal (the engine's, or
// SQLITE_CORRUPT (11) for a file the connection refused itself), whose
// message check_db_call() reports; a null connection otherwise gives
// SQLITE_MISUSE (21) without calling the engine, which would dereference
// it. The statement gets a work budget in proportion to the database file:
// once its prepare and steps together run past it, the running step is
// interrupted and gives SQLITE_INTERRUPT (9).
int prepare_statement(sqlite3* db,
                      const char* sql,
                      int length,
                      ScopedStatement& stmt);

// For a prepare or bind result `rc` other than SQLITE_OK and SQLITE_DONE:
// logs "`call` failed `rc`" and then the engine's message for `db` (or the
// refusal's) at ERROR under `file` and `line`, and throws std::runtime_error
// with the message.
void check_db_call(int rc,
                   sqlite3* db,
                   const char* call,
                   const char* file,
                   int line);

// Column `column` of the current row as text; empty for NULL.
std::string column_text(sqlite3_stmt* stmt, int column);

// Fills `id`, `name`, `description` and `family` from columns 0 to 3.
void populate_model(sqlite3_stmt* stmt, Model& model);

}  // namespace gadget

#endif  // BASE_GADGET_DB_H_
