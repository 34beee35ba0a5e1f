/*
 * Finds processor descriptions in the SQLite database, either by numeric id or by brand string
 * matched through processor_identifiers, and builds a CPUModel from the first matching row.
 * populate_model fills the columns shared with other models and populate_cpu_model adds columns 4
 * to 8. Both lookups prepare and bind through check_db_call, which receives the call text, this
 * file's name and a number with each result.
 */
#include "base/gadget/cpu_model.h"

#include <sqlite3.h>

#include "base/gadget/db.h"
#include "base/string_util.h"

namespace gadget {

namespace {

constexpr char kFile[] = "src/base/gadget/cpu_model";
constexpr char kPrepareCall[] = "sqlite3_prepare_v2(db, sql, -1, &stmt, NULL)";

// Column indexes must match the SELECT order used by both lookups: cores, threads, frequency,
// codename, package.
void populate_cpu_model(sqlite3_stmt* stmt, CPUModel& model) {
  populate_model(stmt, model);
  model.cores = sqlite3_column_int(stmt, 4);
  model.threads = sqlite3_column_int(stmt, 5);
  model.frequency = sqlite3_column_int(stmt, 6);
  model.codename = column_text(stmt, 7);
  model.package = column_text(stmt, 8);
}

// Steps once; the first row, if any, becomes the result.
std::shared_ptr<CPUModel> first_cpu_model(sqlite3_stmt* stmt) {
  // No row, or an error from stepping, yields nullptr; extra matching rows are ignored.
  if (sqlite3_step(stmt) != SQLITE_ROW)
    return nullptr;
  auto model = std::make_shared<CPUModel>();
  populate_cpu_model(stmt, *model);
  return model;
}

}  // namespace

CPUModel::CPUModel() = default;

CPUModel::~CPUModel() = default;

std::string CPUModel::platform() const {
  return "processor";
}

std::string CPUModel::table() const {
  return "processors";
}

std::shared_ptr<CPUModel> CPUModel::lookup(int id) {
  static constexpr char sql[] =
      "SELECT processors.id  , processors.name  , processors.description  , "
      "processors.family  , "
      "processors.cores  , processors.threads  , processors.frequency  , "
      "processors.codename  , "
      "processors.package FROM processors WHERE processors.id = ?;";
  sqlite3* db = database();
  ScopedStatement stmt;
  check_db_call(prepare_statement(db, sql, -1, stmt), db, kPrepareCall, kFile,
                77);
  check_db_call(sqlite3_bind_int(stmt.get(), 1, id), db,
                "sqlite3_bind_int(stmt, 1, id)", kFile, 78);
  return first_cpu_model(stmt.get());
}

std::shared_ptr<CPUModel> CPUModel::lookup(const std::string& brand) {
  static constexpr char sql[] =
      "SELECT processors.id  , processors.name  , processors.description  , "
      "processors.family  , "
      "processors.cores  , processors.threads  , processors.frequency  , "
      "processors.codename  , "
      "processors.package FROM processors JOIN processor_identifiers WHERE "
      "processor_identifiers.processor_id = processors.id AND "
      "processor_identifiers.cpu_brand = ?;";
  sqlite3* db = database();
  // Declared before stmt so it is destroyed after it; SQLITE_STATIC makes SQLite use this buffer
  // without copying it.
  const std::string trimmed_brand = trim(brand);
  ScopedStatement stmt;
  check_db_call(prepare_statement(db, sql, -1, stmt), db, kPrepareCall, kFile,
                103);
  // The explicit length binds exactly the trimmed bytes, so no terminator is relied on.
  check_db_call(sqlite3_bind_text(stmt.get(), 1, trimmed_brand.data(),
                                  static_cast<int>(trimmed_brand.length()),
                                  SQLITE_STATIC),
                db,
                "sqlite3_bind_text(stmt, 1, trimmed_brand.data(), "
                "trimmed_brand.length(), "
                "SQLITE_STATIC)",
                kFile, 104);
  return first_cpu_model(stmt.get());
}

}  // namespace gadget
