// gadget_db OUT.db FILE.sql...: builds the device-model database from SQL
// text. OUT.db is deleted first; the SQL files run in the order given, each
// as one script, and the first failure ends the tool with status 1.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <sqlite3.h>

namespace {

bool read_file(const char* path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: gadget_db OUT.db FILE.sql...\n";
    return 2;
  }
  const char* out = argv[1];
  std::remove(out);

  sqlite3* db = nullptr;
  if (sqlite3_open_v2(out, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    std::cerr << "gadget_db: cannot create " << out << ": "
              << sqlite3_errmsg(db) << "\n";
    sqlite3_close(db);
    return 1;
  }
  int status = 0;
  for (int n = 2; n < argc && status == 0; ++n) {
    std::string sql;
    if (!read_file(argv[n], &sql)) {
      std::cerr << "gadget_db: cannot read " << argv[n] << "\n";
      status = 1;
      break;
    }
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      std::cerr << "gadget_db: " << argv[n] << ": "
                << (error ? error : "unknown error") << "\n";
      sqlite3_free(error);
      status = 1;
    }
  }
  if (sqlite3_close(db) != SQLITE_OK && status == 0)
    status = 1;
  if (status != 0)
    std::remove(out);
  return status;
}
