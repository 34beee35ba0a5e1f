/*
 * Looks up Mac models in the `macs` table joined to `processors`, by id, by model identifier, or
 * by model identifier and processor brand, and builds MacModel objects from the result. Each
 * lookup prepares its SQL on the connection from database() and binds its parameters. It passes
 * each return code to check_db_call, together with the call's text and this file's name. It then
 * hands the statement to first_mac_model, which steps once and fills the object. Only the first
 * matching row is ever used; any further matches are ignored.
 */
#include "base/gadget/mac_model.h"

#include <sqlite3.h>

#include "base/gadget/db.h"

namespace gadget {

namespace {

// Identifies this file in every check_db_call report from the lookups below.
constexpr char kFile[] = "src/base/gadget/mac_model";
constexpr char kPrepareCall[] = "sqlite3_prepare_v2(db, sql, -1, &stmt, NULL)";
// The text of the model-identifier bind, shared by both lookups that bind `model_id` first.
constexpr char kBindModelIdCall[] =
    "sqlite3_bind_text(stmt, 1, model_id.data(), model_id.length(), "
    "SQLITE_STATIC)";

// Steps once; the first row, if any, becomes the result.
std::shared_ptr<MacModel> first_mac_model(sqlite3_stmt* stmt) {
  // SQLITE_DONE (no match) and any error code both yield an empty pointer. A match is not told
  // apart from a failure here.
  if (sqlite3_step(stmt) != SQLITE_ROW)
    return nullptr;
  auto model = std::make_shared<MacModel>();
  populate_model(stmt, *model);
  // The select lists id, name, description, family and then processors.name, so column 4 is the
  // processor's name. populate_model fills the fields common to every Model.
  model->processor_name = column_text(stmt, 4);
  return model;
}

}  // namespace

MacModel::MacModel() = default;

MacModel::~MacModel() = default;

std::string MacModel::platform() const {
  return "mac";
}

std::string MacModel::table() const {
  return "macs";
}

std::shared_ptr<MacModel> MacModel::lookup(int id) {
  // The inner JOIN means a Mac whose processor_id matches no processor row is not found, even when
  // its id exists.
  static constexpr char sql[] =
      "SELECT macs.id  , macs.name  , macs.description  , macs.family  , "
      "processors.name FROM "
      "macs JOIN processors ON macs.processor_id = processors.id WHERE macs.id "
      "= ?;";
  sqlite3* db = database();
  ScopedStatement stmt;
  check_db_call(prepare_statement(db, sql, -1, stmt), db, kPrepareCall, kFile,
                61);
  check_db_call(sqlite3_bind_int(stmt.get(), 1, id), db,
                "sqlite3_bind_int(stmt, 1, id)", kFile, 62);
  return first_mac_model(stmt.get());
}

std::shared_ptr<MacModel> MacModel::lookup(const std::string& model_id) {
  static constexpr char sql[] =
      "SELECT macs.id  , macs.name  , macs.description  , macs.family  , "
      "processors.name FROM "
      "macs JOIN processors ON macs.processor_id = processors.id WHERE "
      "macs.model = ?;";
  sqlite3* db = database();
  ScopedStatement stmt;
  check_db_call(prepare_statement(db, sql, -1, stmt), db, kPrepareCall, kFile,
                85);
  // With SQLITE_STATIC, SQLite uses `model_id`'s buffer without copying it. That works because the
  // statement is stepped and dropped before this function returns.
  check_db_call(
      sqlite3_bind_text(stmt.get(), 1, model_id.data(),
                        static_cast<int>(model_id.length()), SQLITE_STATIC),
      db, kBindModelIdCall, kFile, 86);
  return first_mac_model(stmt.get());
}

std::shared_ptr<MacModel> MacModel::lookup(const std::string& model_id,
                                           const std::string& brand) {
  // A Mac matches once for each processor_identifiers row whose cpu_brand equals the trimmed
  // brand. The comparison after trimming is exact.
  static constexpr char sql[] =
      "SELECT macs.id  , macs.name  , macs.description  , macs.family  , "
      "processors.name FROM "
      "macs JOIN processors JOIN processor_identifiers WHERE macs.processor_id "
      "= processors.id  "
      "AND processor_identifiers.processor_id = processors.id  AND macs.model "
      "= ?  AND "
      "processor_identifiers.cpu_brand = trim(?);";
  sqlite3* db = database();
  ScopedStatement stmt;
  check_db_call(prepare_statement(db, sql, -1, stmt), db, kPrepareCall, kFile,
                113);
  check_db_call(
      sqlite3_bind_text(stmt.get(), 1, model_id.data(),
                        static_cast<int>(model_id.length()), SQLITE_STATIC),
      db, kBindModelIdCall, kFile, 114);
  check_db_call(
      sqlite3_bind_text(stmt.get(), 2, brand.data(),
                        static_cast<int>(brand.length()), SQLITE_STATIC),
      db,
      "sqlite3_bind_text(stmt, 2, brand.data(), brand.length(), SQLITE_STATIC)",
      kFile, 115);
  // When several identifier rows match the same model, the first row the engine returns is used.
  return first_mac_model(stmt.get());
}

}  // namespace gadget
