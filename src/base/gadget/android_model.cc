#include "base/gadget/android_model.h"

#include <sqlite3.h>

#include "base/gadget/db.h"

namespace gadget {

namespace {

constexpr char kFile[] = "src/base/gadget/android_model";
constexpr char kPrepareCall[] = "sqlite3_prepare_v2(db, sql, -1, &stmt, NULL)";
constexpr char kBindModelCall[] =
    "sqlite3_bind_text(stmt, 1, model.data(), model.length(), SQLITE_STATIC)";

// Fills a new model from the current row. Columns 5 and 6 (the processor's
// cores and the device's frequency) are selected but not kept.
std::shared_ptr<AndroidModel> make_android_model(sqlite3_stmt* stmt) {
  auto model = std::make_shared<AndroidModel>();
  populate_model(stmt, *model);
  model->processor_name = column_text(stmt, 4);
  return model;
}

}  // namespace

AndroidModel::AndroidModel() = default;

AndroidModel::~AndroidModel() = default;

std::string AndroidModel::platform() const {
  return "android";
}

std::string AndroidModel::table() const {
  return "android_devices";
}

std::shared_ptr<AndroidModel> AndroidModel::lookup(
    const std::string& model,
    const std::string& motherboard) {
  static constexpr char sql[] =
      "SELECT android_devices.id   , android_devices.name   , "
      "android_devices.description   , "
      "android_devices.family   , processors.name   , processors.cores   , "
      "android_devices.processor_frequency FROM android_devices JOIN "
      "android_device_identifiers "
      "ON android_devices.id = android_device_identifiers.android_device_id "
      "JOIN processors ON "
      "android_devices.processor_id = processors.id WHERE "
      "android_device_identifiers.model = ? "
      "AND android_device_identifiers.motherboard = ?;";
  sqlite3* db = database();
  ScopedStatement stmt;
  check_db_call(prepare_statement(db, sql, -1, stmt), db, kPrepareCall, kFile,
                62);
  check_db_call(
      sqlite3_bind_text(stmt.get(), 1, model.data(),
                        static_cast<int>(model.length()), SQLITE_STATIC),
      db, kBindModelCall, kFile, 63);
  check_db_call(
      sqlite3_bind_text(stmt.get(), 2, motherboard.data(),
                        static_cast<int>(motherboard.length()), SQLITE_STATIC),
      db,
      "sqlite3_bind_text(stmt, 2, motherboard.data(), motherboard.length(), "
      "SQLITE_STATIC)",
      kFile, 64);
  if (sqlite3_step(stmt.get()) == SQLITE_ROW)
    return make_android_model(stmt.get());

  // The model's entry for any motherboard: the identifier row whose
  // motherboard is the empty text.
  sqlite3_reset(stmt.get());
  check_db_call(
      sqlite3_bind_text(stmt.get(), 1, model.data(),
                        static_cast<int>(model.length()), SQLITE_STATIC),
      db, kBindModelCall, kFile, 75);
  check_db_call(sqlite3_bind_text(stmt.get(), 2, "", 0, SQLITE_STATIC), db,
                "sqlite3_bind_text(stmt, 2, \"\", 0, SQLITE_STATIC)", kFile,
                76);
  if (sqlite3_step(stmt.get()) == SQLITE_ROW)
    return make_android_model(stmt.get());
  return nullptr;
}

std::shared_ptr<AndroidModel> AndroidModel::lookup(int id) {
  static constexpr char sql[] =
      "SELECT android_devices.id   , android_devices.name   , "
      "android_devices.description   , "
      "android_devices.family   , processors.name   , processors.cores   , "
      "android_devices.processor_frequency FROM android_devices JOIN "
      "android_device_identifiers "
      "ON android_devices.id = android_device_identifiers.android_device_id "
      "JOIN processors ON "
      "android_devices.processor_id = processors.id WHERE android_devices.id = "
      "?;";
  sqlite3* db = database();
  ScopedStatement stmt;
  check_db_call(prepare_statement(db, sql, -1, stmt), db, kPrepareCall, kFile,
                101);
  check_db_call(sqlite3_bind_int(stmt.get(), 1, id), db,
                "sqlite3_bind_int(stmt, 1, id)", kFile, 102);
  if (sqlite3_step(stmt.get()) == SQLITE_ROW)
    return make_android_model(stmt.get());
  return nullptr;
}

}  // namespace gadget
