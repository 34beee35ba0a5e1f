// What the device-database connection judges in the file before any lookup
// reads it: the shape of its loaded schema and the structure of its pages.
// The file comes from the archive, outside input: what fails here makes the
// database unreadable for the rest of the process.
#ifndef BASE_GADGET_DB_CHECK_H_
#define BASE_GADGET_DB_CHECK_H_

#include <string>

struct sqlite3;

namespace gadget {

// Why the connection answers no statement: the result code (0: none) and
// the message that every prepare then gives.
struct Refusal {
  int code = 0;
  std::string message;
};

// The most schema objects (tables and indexes, the engine's own included)
// and the most indexes on one table that a file may hold. The lookups use
// seven tables and nine indexes, at most two on one table; each prepare
// plans over every index of the tables it names, work that no instruction
// count sees.
inline constexpr int kMaxSchemaObjects = 64;
inline constexpr int kMaxIndexesPerTable = 8;

// Accepts only ordinary tables and indexes over plain columns, each name
// once, within the caps above. The schema must have been loaded. Refused
// with SQLITE_CORRUPT and the object at fault, or with the engine's code
// when one of the check's own questions fails.
Refusal check_shape(sqlite3* db);

// The engine's structural check of every page (PRAGMA quick_check), in time
// linear in the file: pages reached twice, overflow chains, cell bounds,
// free list, values stored against their column's affinity. Anything but
// "ok" is refused with SQLITE_CORRUPT and the first problem. Run only on a
// schema that check_shape() accepted; its program takes up to 15
// instructions per column of the schema.
Refusal check_pages(sqlite3* db);

}  // namespace gadget

#endif  // BASE_GADGET_DB_CHECK_H_
