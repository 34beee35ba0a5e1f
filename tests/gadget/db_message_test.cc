// The device database's failure messages quote the engine's text, which can
// hold names from the database file: their control bytes come out escaped.
#include "base/gadget/db.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

#include "gtest/gtest.h"
#include "support/scoped_temp_dir.h"

namespace {

bool has_control_byte(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

TEST(DeviceDatabaseMessageTest, EngineTextIsEscaped) {
  testing_support::ScopedTempDir dir;
  const std::string path = dir.file("hostile.db");
  // A table whose stored name holds control bytes and whose stored schema
  // cannot be parsed: the engine's message quotes the name.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE t(a);"
                         "PRAGMA writable_schema=ON;"
                         "UPDATE sqlite_schema SET name='t' || char(27) || "
                         "'[2J' || char(7), sql='CREATE TABLE t(' "
                         "WHERE name='t';",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  sqlite3_close(db);

  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, "SELECT a FROM t", -1, &stmt, nullptr);
  ASSERT_NE(rc, SQLITE_OK);
  ASSERT_TRUE(has_control_byte(sqlite3_errmsg(db))) << sqlite3_errmsg(db);

  testing::internal::CaptureStderr();
  std::string error;
  try {
    gadget::check_db_call(rc, db, "sqlite3_prepare_v2()", "src/base/gadget/db",
                          1);
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  const std::string log = testing::internal::GetCapturedStderr();
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  EXPECT_EQ(error.rfind("malformed database schema (t\\x1b[2J\\x07)", 0), 0u)
      << error;
  EXPECT_NE(log.find("] malformed database schema (t\\x1b[2J\\x07)"),
            std::string::npos)
      << log;
  std::string log_without_newlines = log;
  std::erase(log_without_newlines, '\n');
  EXPECT_FALSE(has_control_byte(log_without_newlines)) << log;
}

}  // namespace
