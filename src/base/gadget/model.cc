#include "base/gadget/model.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "base/gadget/android_model.h"
#include "base/gadget/cpu_model.h"
#include "base/gadget/db.h"
#include "base/gadget/ios_model.h"
#include "base/gadget/mac_model.h"

namespace gadget {

Model::Model() = default;

Model::~Model() = default;

std::vector<std::shared_ptr<Model>> Model::similar() {
  // One budget for the family query and every by-id lookup, so that the
  // call costs in proportion to the file however many rows share a family
  // and however the lookups search them. A spent budget ends the call with
  // the models found so far, as a failed step does.
  ScopedSharedBudget budget;
  // The ids are read to the end before any by-id lookup runs: a lookup that
  // meets a corrupt page resets the connection's schema, and a statement
  // stepped after that starts again from its first row.
  std::vector<int> ids;
  {
    sqlite3* db = database();
    const std::string query =
        fmt::format("SELECT id FROM {} WHERE family = ?", table());
    ScopedStatement stmt;
    check_db_call(
        prepare_statement(db, query.data(), static_cast<int>(query.length()),
                          stmt),
        db, "sqlite3_prepare_v2(db, query.data(), query.length(), &stmt, NULL)",
        "src/base/gadget/model", 36);
    check_db_call(
        sqlite3_bind_text(stmt.get(), 1, family.data(),
                          static_cast<int>(family.length()), SQLITE_STATIC),
        db,
        "sqlite3_bind_text(stmt, 1, family.data(), family.length(), "
        "SQLITE_STATIC)",
        "src/base/gadget/model", 37);
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
      ids.push_back(sqlite3_column_int(stmt.get(), 0));
  }

  std::vector<std::shared_ptr<Model>> models;
  const std::string own_platform = platform();
  for (const int id : ids) {
    if (budget.spent())
      break;
    if (std::shared_ptr<Model> model = lookup(own_platform, id))
      models.push_back(std::move(model));
  }
  return models;
}

std::shared_ptr<Model> Model::lookup(const std::string& platform, int id) {
  if (platform == "ios")
    return iOSModel::lookup(id);
  if (platform == "android")
    return AndroidModel::lookup(id);
  if (platform == "processor")
    return CPUModel::lookup(id);
  if (platform == "mac")
    return MacModel::lookup(id);
  return nullptr;
}

}  // namespace gadget
