#include "base/gadget/db_check.h"

#include <strings.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sqlite3.h>

#include "base/gadget/db.h"
#include "base/string_util.h"

namespace gadget {

namespace {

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

// The bytes the engine may read as part of an unquoted name: ASCII
// letters, digits, '_', '$' and every byte of 0x80 or more. A token of them
// is taken whole, so that no part of it passes for a name of its own.
bool is_name_byte(unsigned char c) {
  return is_word_char(static_cast<char>(c)) || c == '$' || c >= 0x80;
}

// Whether `token` is one unquoted ASCII name that the engine reads as a
// name: a letter or '_', then letters, digits, '_' or '$'; not a keyword
// (NULL, CURRENT_TIME, ASC, COLLATE...) and not TRUE or FALSE, which the
// engine reads as values when no column has that name. Other bytes are left
// to the engine's account: it skips a byte-order mark where a token starts,
// so "\xEF\xBB\xBF1" is the number 1 there.
bool is_plain_name(std::string_view token) {
  return !token.empty() && !(token[0] >= '0' && token[0] <= '9') &&
         token[0] != '$' &&
         std::all_of(token.begin(), token.end(),
                     [](char c) { return is_word_char(c) || c == '$'; }) &&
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

}  // namespace

// The schema may hold only what the lookups use: ordinary tables and indexes
// over plain columns, no more of them than kMaxSchemaObjects and
// kMaxIndexesPerTable allow. Anything else would run SQL from the file
// (generated columns and expression or partial indexes hold expressions;
// views, triggers and virtual tables hold statements or module code). Each
// object is judged by its statement, which the engine stores with its leading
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
  // Names as the engine compares them, with ASCII letters in one case.
  std::set<std::string> names;
  std::map<std::string, int> indexes;  // by table name
  Refusal refusal;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(
      db, "SELECT type, name, tbl_name, sql FROM main.sqlite_schema", -1, &stmt,
      nullptr);
  if (rc != SQLITE_OK)
    refusal = {rc, sqlite3_errmsg(db)};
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
    } else if (!names.insert(downcase(name)).second) {
      refusal = {SQLITE_CORRUPT,
                 "unsupported database schema: two objects named " + name};
    } else if (names.size() > static_cast<size_t>(kMaxSchemaObjects)) {
      refusal = {SQLITE_CORRUPT, "unsupported database schema: more than " +
                                     std::to_string(kMaxSchemaObjects) +
                                     " objects"};
    } else if (type == "index" &&
               ++indexes[downcase(table)] > kMaxIndexesPerTable) {
      refusal = {SQLITE_CORRUPT, "unsupported database schema: more than " +
                                     std::to_string(kMaxIndexesPerTable) +
                                     " indexes on " + table};
    }
  }
  if (rc != SQLITE_OK && rc != SQLITE_DONE && refusal.code == SQLITE_OK)
    refusal = {rc, sqlite3_errmsg(db)};
  sqlite3_finalize(stmt);

  for (const Object& object : doubtful) {
    if (refusal.code != SQLITE_OK)
      break;
    const std::string what = (object.index ? "index " : "table ") + object.name;
    std::string column;
    if (!object.index) {
      if (engine_finds(db,
                       "SELECT name FROM pragma_table_xinfo(?1, 'main') "
                       "WHERE hidden <> 0",
                       object.name, "", what, &refusal, &column)) {
        refusal = {SQLITE_CORRUPT,
                   "unsupported database schema: generated "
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

Refusal check_pages(sqlite3* db) {
  // One problem is enough, and the check stops at it.
  sqlite3_stmt* stmt = nullptr;
  int rc =
      sqlite3_prepare_v2(db, "PRAGMA main.quick_check(1)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_step(stmt);
  Refusal refusal;
  if (rc == SQLITE_ROW) {
    // "ok", or the problem, after a line naming the database when the
    // b-tree walk found it.
    const std::string result = column_text(stmt, 0);
    std::string_view problem = result;
    constexpr std::string_view kHeader = "*** in database main ***\n";
    if (problem.starts_with(kHeader))
      problem.remove_prefix(kHeader.size());
    problem = problem.substr(0, problem.find('\n'));
    if (problem != "ok") {
      refusal = {SQLITE_CORRUPT,
                 "database disk image is malformed: " + std::string(problem)};
    }
  } else {
    refusal = {
        rc == SQLITE_DONE ? SQLITE_CORRUPT : rc,
        std::string("cannot check the file's pages: ") + sqlite3_errmsg(db)};
  }
  sqlite3_finalize(stmt);
  return refusal;
}

}  // namespace gadget
