/*
 * Finds an iOS device model in the device database, either by a model identifier or by device id,
 * by preparing one statement, binding the key and turning its first row into a model. Prepare and
 * bind failures go through `check_db_call()`, which throws, and `ScopedStatement` finalizes the
 * statement on return or throw.
 */
#include "base/gadget/ios_model.h"

#include <sqlite3.h>

#include "base/gadget/db.h"

namespace gadget {

namespace {

constexpr char kFile[] = "src/base/gadget/ios_model";
// Reported by `check_db_call()` as the call that failed.
constexpr char kPrepareCall[] = "sqlite3_prepare_v2(db, sql, -1, &stmt, NULL)";

// Steps once; the first row, if any, becomes the result.
std::shared_ptr<iOSModel> first_ios_model(sqlite3_stmt* stmt) {
  // Any other step result, including done, `SQLITE_INTERRUPT` and errors, gives null instead of
  // throwing.
  if (sqlite3_step(stmt) != SQLITE_ROW)
    return nullptr;
  auto model = std::make_shared<iOSModel>();
  // `populate_model()` reads columns 0 to 3; columns 4 and 5 are the processor name and frequency,
  // in the order of the SELECT list.
  populate_model(stmt, *model);
  model->processor_name = column_text(stmt, 4);
  model->processor_frequency = sqlite3_column_int(stmt, 5);
  return model;
}

}  // namespace

iOSModel::iOSModel() = default;

iOSModel::~iOSModel() = default;

std::string iOSModel::platform() const {
  return "ios";
}

std::string iOSModel::table() const {
  return "ios_devices";
}

// The text is bound with `SQLITE_STATIC`; this is sound because the statement is stepped and
// finalized before `model_id` goes out of scope.
std::shared_ptr<iOSModel> iOSModel::lookup(const std::string& model_id) {
  static constexpr char sql[] =
      "SELECT ios_devices.id  , ios_devices.name  , ios_devices.description  , "
      "ios_devices.family  , ios_devices.processor_name  , "
      "ios_devices.processor_frequency FROM "
      "ios_devices JOIN ios_device_identifiers WHERE "
      "ios_device_identifiers.ios_device_id = "
      "ios_devices.id AND ios_device_identifiers.model = ?;";
  sqlite3* db = database();
  ScopedStatement stmt;
  check_db_call(prepare_statement(db, sql, -1, stmt), db, kPrepareCall, kFile,
                57);
  check_db_call(
      sqlite3_bind_text(stmt.get(), 1, model_id.data(),
                        static_cast<int>(model_id.length()), SQLITE_STATIC),
      db,
      "sqlite3_bind_text(stmt, 1, model_id.data(), model_id.length(), "
      "SQLITE_STATIC)",
      kFile, 58);
  return first_ios_model(stmt.get());
}

// The identifiers table is still joined, so a device with no identifier row gives null.
std::shared_ptr<iOSModel> iOSModel::lookup(int id) {
  static constexpr char sql[] =
      "SELECT ios_devices.id  , ios_devices.name  , ios_devices.description  , "
      "ios_devices.family  , ios_devices.processor_name  , "
      "ios_devices.processor_frequency FROM "
      "ios_devices JOIN ios_device_identifiers WHERE "
      "ios_device_identifiers.ios_device_id = "
      "ios_devices.id AND ios_devices.id = ?;";
  sqlite3* db = database();
  ScopedStatement stmt;
  check_db_call(prepare_statement(db, sql, -1, stmt), db, kPrepareCall, kFile,
                82);
  check_db_call(sqlite3_bind_int(stmt.get(), 1, id), db,
                "sqlite3_bind_int(stmt, 1, id)", kFile, 83);
  return first_ios_model(stmt.get());
}

}  // namespace gadget
