// The read-only "archive" database file system over fixture archives, and
// the engine's per-thread randomness, called directly and through SQL.
#include "base/archive/archive_vfs.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "gtest/gtest.h"
#include "support/fixture_archive.h"

namespace {

using testing_support::load_fixture_archive;
using testing_support::make_database;

// The first 32 bytes of the generator: RC4 keyed with the fixed key, with
// output starting from the j that the key schedule left (a textbook RC4
// restarting from j = 0 gives af e9 d1 23 ...).
constexpr unsigned char kFirstBytes[32] = {
    0x14, 0x83, 0x52, 0x6e, 0x7a, 0x8a, 0x26, 0x10, 0x62, 0xa8, 0x1e,
    0x29, 0xfd, 0xf6, 0x9e, 0x69, 0x55, 0x02, 0x5d, 0x8a, 0x5a, 0x2a,
    0x36, 0xcd, 0xcf, 0x9c, 0x11, 0xb7, 0x98, 0x49, 0xc3, 0x55};

std::vector<unsigned char> first_bytes(size_t count) {
  return std::vector<unsigned char>(kFirstBytes, kFirstBytes + count);
}

sqlite3_vfs* archive_vfs() {
  EXPECT_EQ(SQLITE_OK, archive_vfs_register());
  sqlite3_vfs* vfs = sqlite3_vfs_find("archive");
  EXPECT_NE(nullptr, vfs);
  return vfs;
}

// The engine's file object memory, handed to xOpen as the engine would.
class OpenFile {
 public:
  explicit OpenFile(sqlite3_vfs* vfs)
      : vfs_(vfs), memory_(new uint64_t[vfs->szOsFile / 8 + 1]()) {}
  ~OpenFile() {
    if (file()->pMethods)
      file()->pMethods->xClose(file());
  }

  int open(const char* name, int flags, int* out_flags) {
    return vfs_->xOpen(vfs_, name, file(), flags, out_flags);
  }
  sqlite3_file* file() {
    return reinterpret_cast<sqlite3_file*>(memory_.get());
  }
  const sqlite3_io_methods* methods() { return file()->pMethods; }

 private:
  sqlite3_vfs* vfs_;
  std::unique_ptr<uint64_t[]> memory_;
};

// 1,000 bytes whose value at each offset is distinct from its neighbours.
std::string thousand_bytes() {
  std::string bytes(1000, '\0');
  for (size_t n = 0; n < bytes.size(); ++n)
    bytes[n] = static_cast<char>(1 + n % 251);
  return bytes;
}

class ArchiveVfsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    load_fixture_archive({{"vfstest/thousand.bin", thousand_bytes()},
                          {"vfstest/access/gadget.db", "x"},
                          {"vfstest/empty.bin", ""}});
  }
};

TEST_F(ArchiveVfsTest, RegistersOnceAndNotAsDefault) {
  sqlite3_vfs* default_before = sqlite3_vfs_find(nullptr);
  ASSERT_EQ(SQLITE_OK, archive_vfs_register());
  ASSERT_EQ(SQLITE_OK, archive_vfs_register());
  EXPECT_EQ(default_before, sqlite3_vfs_find(nullptr));
  EXPECT_STRNE("archive", sqlite3_vfs_find(nullptr)->zName);

  int named_archive = 0;
  for (sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr); vfs; vfs = vfs->pNext) {
    if (std::strcmp(vfs->zName, "archive") == 0)
      ++named_archive;
  }
  EXPECT_EQ(1, named_archive);

  sqlite3_vfs* vfs = sqlite3_vfs_find("archive");
  ASSERT_NE(nullptr, vfs);
  EXPECT_EQ(1, vfs->iVersion);
  EXPECT_EQ(default_before->mxPathname, vfs->mxPathname);
}

TEST_F(ArchiveVfsTest, Access) {
  sqlite3_vfs* vfs = archive_vfs();
  struct AccessCase {
    const char* name;
    int flags;
    int expected;
  };
  const AccessCase kCases[] = {
      {"vfstest/access/gadget.db", SQLITE_ACCESS_READWRITE, 0},
      {"vfstest/access/gadget.db", SQLITE_ACCESS_EXISTS, 1},
      {"vfstest/access/gadget.db", SQLITE_ACCESS_READ, 1},
      {"/vfstest/access/gadget.db", SQLITE_ACCESS_EXISTS, 1},
      {"/vfstest/access/gadget.db", SQLITE_ACCESS_READ, 1},
      {"VFSTEST/ACCESS/gadget.db", SQLITE_ACCESS_EXISTS, 1},
      {"VFSTEST/ACCESS/gadget.db", SQLITE_ACCESS_READ, 1},
      {"VFSTEST/ACCESS/gadget.db", SQLITE_ACCESS_READWRITE, 0},
      {"vfstest/access/missing.db", SQLITE_ACCESS_EXISTS, 0},
      {"vfstest/access/missing.db", SQLITE_ACCESS_READ, 0},
      {"vfstest/access", SQLITE_ACCESS_EXISTS, 0},
  };
  for (size_t n = 0; n < std::size(kCases); ++n) {
    SCOPED_TRACE(testing::Message() << n << ": " << kCases[n].name << " flags "
                                    << kCases[n].flags);
    int result = -1;
    EXPECT_EQ(SQLITE_OK,
              vfs->xAccess(vfs, kCases[n].name, kCases[n].flags, &result));
    EXPECT_EQ(kCases[n].expected, result);
  }
}

TEST_F(ArchiveVfsTest, OpenIsReadOnlyWhateverItAsks) {
  sqlite3_vfs* vfs = archive_vfs();
  {
    OpenFile file(vfs);
    int out_flags = -1;
    ASSERT_EQ(SQLITE_OK, file.open("vfstest/thousand.bin",
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_MAIN_DB,
                                   &out_flags));
    EXPECT_EQ(SQLITE_OPEN_READONLY, out_flags);
    sqlite3_int64 size = -1;
    EXPECT_EQ(SQLITE_OK, file.methods()->xFileSize(file.file(), &size));
    EXPECT_EQ(1000, size);
  }
  {
    // The leading '/' and capitals reach the same asset.
    OpenFile file(vfs);
    int out_flags = 0;
    ASSERT_EQ(SQLITE_OK, file.open("/VFSTEST/Thousand.bin",
                                   SQLITE_OPEN_READONLY, &out_flags));
    sqlite3_int64 size = -1;
    EXPECT_EQ(SQLITE_OK, file.methods()->xFileSize(file.file(), &size));
    EXPECT_EQ(1000, size);
  }
  {
    OpenFile file(vfs);
    int out_flags = 0;
    EXPECT_EQ(
        SQLITE_CANTOPEN,
        file.open("vfstest/missing.bin",
                  SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &out_flags));
    EXPECT_EQ(0, out_flags);
    // The methods are attached anyway so that the engine closes the file.
    EXPECT_NE(nullptr, file.methods());
  }
  {
    // A nameless temporary file cannot live in the archive.
    OpenFile file(vfs);
    EXPECT_EQ(SQLITE_CANTOPEN,
              file.open(nullptr, SQLITE_OPEN_READWRITE, nullptr));
  }
}

TEST_F(ArchiveVfsTest, ReadsAroundTheEnd) {
  sqlite3_vfs* vfs = archive_vfs();
  OpenFile file(vfs);
  int out_flags = 0;
  ASSERT_EQ(SQLITE_OK, file.open("vfstest/thousand.bin", SQLITE_OPEN_READONLY,
                                 &out_flags));
  const std::string bytes = thousand_bytes();

  struct ReadCase {
    sqlite3_int64 offset;
    int expected_rc;
    int copied;  // -1: the buffer stays as it was
  };
  const ReadCase kCases[] = {
      {0, SQLITE_OK, 100},
      {900, SQLITE_OK, 100},
      {950, SQLITE_IOERR_SHORT_READ, 50},
      {999, SQLITE_IOERR_SHORT_READ, 1},
      {1000, SQLITE_IOERR_SHORT_READ, 0},
      {1001, SQLITE_IOERR_READ, -1},
      {1 << 30, SQLITE_IOERR_READ, -1},
      {-1, SQLITE_IOERR_READ, -1},
  };
  for (size_t n = 0; n < std::size(kCases); ++n) {
    const ReadCase& c = kCases[n];
    SCOPED_TRACE(testing::Message() << n << ": offset " << c.offset);
    std::string buffer(100, '\xAA');
    EXPECT_EQ(c.expected_rc,
              file.methods()->xRead(file.file(), buffer.data(), 100, c.offset));
    if (c.copied < 0) {
      EXPECT_EQ(std::string(100, '\xAA'), buffer);
      continue;
    }
    EXPECT_EQ(bytes.substr(static_cast<size_t>(c.offset), c.copied),
              buffer.substr(0, c.copied));
    EXPECT_EQ(std::string(100 - c.copied, '\0'), buffer.substr(c.copied));
  }
}

TEST_F(ArchiveVfsTest, EmptyAssetReadsAsZeros) {
  sqlite3_vfs* vfs = archive_vfs();
  OpenFile file(vfs);
  int out_flags = 0;
  ASSERT_EQ(SQLITE_OK,
            file.open("vfstest/empty.bin", SQLITE_OPEN_READONLY, &out_flags));
  std::string buffer(16, '\xAA');
  EXPECT_EQ(SQLITE_IOERR_SHORT_READ,
            file.methods()->xRead(file.file(), buffer.data(), 16, 0));
  EXPECT_EQ(std::string(16, '\0'), buffer);
  EXPECT_EQ(SQLITE_IOERR_READ,
            file.methods()->xRead(file.file(), buffer.data(), 16, 1));
}

TEST_F(ArchiveVfsTest, RefusesWritesAndDoesNothingElse) {
  sqlite3_vfs* vfs = archive_vfs();
  OpenFile file(vfs);
  int out_flags = 0;
  ASSERT_EQ(SQLITE_OK, file.open("vfstest/thousand.bin", SQLITE_OPEN_READWRITE,
                                 &out_flags));
  const sqlite3_io_methods* m = file.methods();
  sqlite3_file* f = file.file();
  EXPECT_EQ(1, m->iVersion);
  const char data[4] = {1, 2, 3, 4};
  EXPECT_EQ(SQLITE_IOERR_WRITE, m->xWrite(f, data, 4, 0));
  EXPECT_EQ(SQLITE_IOERR_TRUNCATE, m->xTruncate(f, 0));
  EXPECT_EQ(SQLITE_OK, m->xSync(f, SQLITE_SYNC_FULL));
  EXPECT_EQ(SQLITE_OK, m->xLock(f, SQLITE_LOCK_EXCLUSIVE));
  int reserved = -1;
  EXPECT_EQ(SQLITE_OK, m->xCheckReservedLock(f, &reserved));
  EXPECT_EQ(0, reserved);
  EXPECT_EQ(SQLITE_OK, m->xUnlock(f, SQLITE_LOCK_NONE));
  int argument = 0;
  EXPECT_EQ(SQLITE_NOTFOUND,
            m->xFileControl(f, SQLITE_FCNTL_LOCKSTATE, &argument));
  EXPECT_EQ(0, m->xSectorSize(f));
  EXPECT_EQ(SQLITE_IOCAP_IMMUTABLE, m->xDeviceCharacteristics(f));
  EXPECT_EQ(SQLITE_OK, vfs->xDelete(vfs, "vfstest/thousand.bin", 1));

  // The bytes are unchanged after the refused write.
  char first[4] = {};
  EXPECT_EQ(SQLITE_OK, m->xRead(f, first, 4, 0));
  EXPECT_EQ(std::string("\x01\x02\x03\x04", 4), std::string(first, 4));
}

TEST_F(ArchiveVfsTest, FullPathnameKeepsTheNameAndPadsWithNul) {
  sqlite3_vfs* vfs = archive_vfs();
  std::array<char, 64> out;
  out.fill('x');
  ASSERT_EQ(SQLITE_OK,
            vfs->xFullPathname(vfs, "gadget/gadget.db", 64, out.data()));
  const std::string expected = "gadget/gadget.db" + std::string(64 - 16, '\0');
  EXPECT_EQ(expected, std::string(out.data(), out.size()));

  // A name that does not fit is refused and still terminated.
  out.fill('x');
  EXPECT_EQ(SQLITE_CANTOPEN,
            vfs->xFullPathname(vfs, "gadget/gadget.db", 16, out.data()));
  EXPECT_EQ('\0', out[15]);
  EXPECT_EQ('x', out[16]);
}

TEST_F(ArchiveVfsTest, ForwardsTheRestToTheDefaultFileSystem) {
  sqlite3_vfs* vfs = archive_vfs();
  double day = 0;
  EXPECT_EQ(SQLITE_OK, vfs->xCurrentTime(vfs, &day));
  EXPECT_GT(day, 2451545.0);  // after 2000-01-01
  EXPECT_GE(vfs->xSleep(vfs, 1), 0);
  char random[8];
  EXPECT_EQ(8, vfs->xRandomness(vfs, 8, random));
  char message[64] = {};
  vfs->xGetLastError(vfs, sizeof(message), message);
  EXPECT_EQ(nullptr, vfs->xDlOpen(vfs, "/nonexistent/library.so"));
  vfs->xDlError(vfs, sizeof(message), message);
  EXPECT_NE('\0', message[0]);
}

// Stands in for the default file system's library calls while alive,
// recording what each call receives; `present` false removes them instead.
class ScopedParentLibraryCalls {
 public:
  struct Call {
    int count = 0;
    sqlite3_vfs* vfs = nullptr;
    const char* name = nullptr;  // file name or symbol
    void* handle = nullptr;
    int size = 0;
    char* message = nullptr;
  };

  explicit ScopedParentLibraryCalls(bool present)
      : parent_(sqlite3_vfs_find(nullptr)), saved_(*parent_) {
    current_ = this;
    parent_->xDlOpen = present ? &dl_open : nullptr;
    parent_->xDlError = present ? &dl_error : nullptr;
    parent_->xDlSym = present ? &dl_sym : nullptr;
    parent_->xDlClose = present ? &dl_close : nullptr;
  }
  ~ScopedParentLibraryCalls() {
    parent_->xDlOpen = saved_.xDlOpen;
    parent_->xDlError = saved_.xDlError;
    parent_->xDlSym = saved_.xDlSym;
    parent_->xDlClose = saved_.xDlClose;
    current_ = nullptr;
  }

  sqlite3_vfs* parent() const { return parent_; }

  static int handle;   // its address is the handle xDlOpen hands out
  static void symbol() {}
  static constexpr char kError[] = "parent error text";

  Call open, error, sym, close;

 private:
  static void* dl_open(sqlite3_vfs* vfs, const char* filename) {
    current_->open = {current_->open.count + 1, vfs, filename};
    return &handle;
  }
  static void dl_error(sqlite3_vfs* vfs, int size, char* message) {
    current_->error = {current_->error.count + 1, vfs, nullptr, nullptr, size,
                       message};
    std::snprintf(message, static_cast<size_t>(size), "%s", kError);
  }
  static void (*dl_sym(sqlite3_vfs* vfs, void* h, const char* name))(void) {
    current_->sym = {current_->sym.count + 1, vfs, name, h};
    return &symbol;
  }
  static void dl_close(sqlite3_vfs* vfs, void* h) {
    current_->close = {current_->close.count + 1, vfs, nullptr, h};
  }

  static ScopedParentLibraryCalls* current_;
  sqlite3_vfs* parent_;
  const sqlite3_vfs saved_;
};

int ScopedParentLibraryCalls::handle = 0;
ScopedParentLibraryCalls* ScopedParentLibraryCalls::current_ = nullptr;

TEST_F(ArchiveVfsTest, LibraryCallsAskTheDefaultFileSystem) {
  sqlite3_vfs* vfs = archive_vfs();
  ScopedParentLibraryCalls parent(true);
  ASSERT_NE(vfs, parent.parent());
  const char* kLibrary = "libexample.so";
  const char* kSymbol = "example_init";
  char message[64] = {};

  EXPECT_EQ(&ScopedParentLibraryCalls::handle, vfs->xDlOpen(vfs, kLibrary));
  vfs->xDlError(vfs, sizeof(message), message);
  EXPECT_EQ(&ScopedParentLibraryCalls::symbol,
            vfs->xDlSym(vfs, &ScopedParentLibraryCalls::handle, kSymbol));
  vfs->xDlClose(vfs, &ScopedParentLibraryCalls::handle);

  // Each call went once to the parent, with the parent in place of the
  // archive file system and every other argument unchanged.
  EXPECT_EQ(1, parent.open.count);
  EXPECT_EQ(parent.parent(), parent.open.vfs);
  EXPECT_EQ(kLibrary, parent.open.name);

  EXPECT_EQ(1, parent.error.count);
  EXPECT_EQ(parent.parent(), parent.error.vfs);
  EXPECT_EQ(static_cast<int>(sizeof(message)), parent.error.size);
  EXPECT_EQ(message, parent.error.message);
  EXPECT_STREQ(ScopedParentLibraryCalls::kError, message);

  EXPECT_EQ(1, parent.sym.count);
  EXPECT_EQ(parent.parent(), parent.sym.vfs);
  EXPECT_EQ(&ScopedParentLibraryCalls::handle, parent.sym.handle);
  EXPECT_EQ(kSymbol, parent.sym.name);

  EXPECT_EQ(1, parent.close.count);
  EXPECT_EQ(parent.parent(), parent.close.vfs);
  EXPECT_EQ(&ScopedParentLibraryCalls::handle, parent.close.handle);
}

TEST_F(ArchiveVfsTest, LibraryCallsWithoutTheParentsDoNothing) {
  sqlite3_vfs* vfs = archive_vfs();
  ScopedParentLibraryCalls parent(false);
  char message[8] = {'k', 'e', 'p', 't', '\0'};
  EXPECT_EQ(nullptr, vfs->xDlOpen(vfs, "libexample.so"));
  vfs->xDlError(vfs, sizeof(message), message);
  EXPECT_STREQ("kept", message);
  EXPECT_EQ(nullptr,
            vfs->xDlSym(vfs, &ScopedParentLibraryCalls::handle, "example"));
  vfs->xDlClose(vfs, &ScopedParentLibraryCalls::handle);
}

TEST_F(ArchiveVfsTest, LoadsALibraryThroughTheDefaultFileSystem) {
  sqlite3_vfs* vfs = archive_vfs();
  void* library = vfs->xDlOpen(vfs, "libm.so.6");
  ASSERT_NE(nullptr, library);
  EXPECT_NE(nullptr, vfs->xDlSym(vfs, library, "cos"));
  EXPECT_EQ(nullptr, vfs->xDlSym(vfs, library, "no_such_symbol_here"));
  vfs->xDlClose(vfs, library);
}

// --- Through the engine ---

class ArchiveVfsEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    load_fixture_archive(
        {{"vfstest/engine.db",
          make_database(
              "CREATE TABLE t (k INTEGER, v TEXT);"
              "INSERT INTO t VALUES (1, 'one'), (2, 'two'), (3, NULL);")},
         {"vfstest/corrupt.db",
          "SQLite format 3 but nothing more that a database needs"},
         {"vfstest/big.db", big_database()}});
    ASSERT_EQ(SQLITE_OK, archive_vfs_register());
  }

  // Enough rows to span many pages.
  static std::string big_database() {
    std::string sql = "CREATE TABLE t (k INTEGER PRIMARY KEY, v TEXT);";
    sql +=
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE "
        "k < 5000) "
        "INSERT INTO t SELECT k, printf('row %d with some padding text', k) "
        "FROM n;";
    return make_database(sql);
  }

  static sqlite3* open(const char* name, int flags, int* rc) {
    sqlite3* db = nullptr;
    *rc = sqlite3_open_v2(name, &db, flags, "archive");
    return db;
  }
};

TEST_F(ArchiveVfsEngineTest, QueriesADatabaseInTheArchive) {
  int rc = 0;
  sqlite3* db = open("vfstest/engine.db", SQLITE_OPEN_READONLY, &rc);
  ASSERT_EQ(SQLITE_OK, rc);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT k, v FROM t ORDER BY k",
                                          -1, &stmt, nullptr));
  std::string rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const unsigned char* v = sqlite3_column_text(stmt, 1);
    rows += std::to_string(sqlite3_column_int(stmt, 0)) + "=" +
            (v ? reinterpret_cast<const char*>(v) : "NULL") + ";";
  }
  sqlite3_finalize(stmt);
  EXPECT_EQ("1=one;2=two;3=NULL;", rows);
  EXPECT_EQ(1, sqlite3_db_readonly(db, "main"));
  sqlite3_close(db);
}

TEST_F(ArchiveVfsEngineTest, ReadsEveryPageOfALargerDatabase) {
  int rc = 0;
  sqlite3* db = open("vfstest/big.db", SQLITE_OPEN_READONLY, &rc);
  ASSERT_EQ(SQLITE_OK, rc);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(SQLITE_OK,
            sqlite3_prepare_v2(db, "SELECT count(*), sum(length(v)) FROM t", -1,
                               &stmt, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
  EXPECT_EQ(5000, sqlite3_column_int(stmt, 0));
  sqlite3_finalize(stmt);
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1,
                                          &stmt, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
  EXPECT_STREQ("ok",
               reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(ArchiveVfsEngineTest, RefusesWritesEvenWhenOpenedReadWrite) {
  int rc = 0;
  sqlite3* db = open("vfstest/engine.db", SQLITE_OPEN_READWRITE, &rc);
  ASSERT_EQ(SQLITE_OK, rc);
  EXPECT_EQ(SQLITE_READONLY,
            sqlite3_exec(db, "INSERT INTO t VALUES (4, 'four')", nullptr,
                         nullptr, nullptr));
  EXPECT_EQ(SQLITE_READONLY,
            sqlite3_exec(db, "CREATE TABLE u (x)", nullptr, nullptr, nullptr));
  sqlite3_close(db);

  // The archive copy is untouched.
  db = open("vfstest/engine.db", SQLITE_OPEN_READONLY, &rc);
  ASSERT_EQ(SQLITE_OK, rc);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1,
                                          &stmt, nullptr));
  ASSERT_EQ(SQLITE_ROW, sqlite3_step(stmt));
  EXPECT_EQ(3, sqlite3_column_int(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

TEST_F(ArchiveVfsEngineTest, MissingFileCannotBeOpened) {
  int rc = 0;
  sqlite3* db = open("vfstest/missing.db", SQLITE_OPEN_READONLY, &rc);
  EXPECT_EQ(SQLITE_CANTOPEN, rc);
  sqlite3_close(db);
}

TEST_F(ArchiveVfsEngineTest, CorruptFileFailsTheFirstStatement) {
  int rc = 0;
  sqlite3* db = open("vfstest/corrupt.db", SQLITE_OPEN_READONLY, &rc);
  ASSERT_EQ(SQLITE_OK, rc);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(SQLITE_NOTADB,
            sqlite3_prepare_v2(db, "SELECT * FROM t", -1, &stmt, nullptr));
  EXPECT_EQ(nullptr, stmt);
  sqlite3_close(db);
}

// --- Randomness ---

std::vector<unsigned char> draw(int count) {
  std::vector<unsigned char> bytes(static_cast<size_t>(count));
  sqlite3_randomness(count, bytes.data());
  return bytes;
}

// Runs `body` on a new thread, whose generator starts afresh.
template <typename Body>
void on_new_thread(Body body) {
  std::thread thread(body);
  thread.join();
}

std::vector<unsigned char> randomblob(sqlite3* db, int count) {
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = "SELECT randomblob(" + std::to_string(count) + ")";
  std::vector<unsigned char> bytes;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_step(stmt) == SQLITE_ROW) {
    const auto* blob =
        static_cast<const unsigned char*>(sqlite3_column_blob(stmt, 0));
    bytes.assign(blob, blob + sqlite3_column_bytes(stmt, 0));
  }
  sqlite3_finalize(stmt);
  return bytes;
}

TEST(ThreadRandomnessTest, EveryThreadDrawsTheSameSequence) {
  std::vector<unsigned char> first, second;
  on_new_thread([&] { first = draw(16); });
  on_new_thread([&] { second = draw(16); });
  EXPECT_EQ(first_bytes(16), first);
  EXPECT_EQ(first_bytes(16), second);

  // Two threads at once do not disturb each other.
  std::vector<unsigned char> a, b;
  std::thread ta([&] { a = draw(32); });
  std::thread tb([&] { b = draw(32); });
  ta.join();
  tb.join();
  EXPECT_EQ(first_bytes(32), a);
  EXPECT_EQ(first_bytes(32), b);
}

TEST(ThreadRandomnessTest, ResetRestartsTheSequence) {
  on_new_thread([] {
    EXPECT_EQ(first_bytes(16), draw(16));
    sqlite3_randomness(0, nullptr);
    EXPECT_EQ(first_bytes(16), draw(16));
    unsigned char unused[4];
    sqlite3_randomness(0, unused);
    EXPECT_EQ(first_bytes(16), draw(16));
    sqlite3_randomness(16, nullptr);
    EXPECT_EQ(first_bytes(16), draw(16));
    sqlite3_randomness(-5, unused);
    EXPECT_EQ(first_bytes(16), draw(16));
  });
}

TEST(ThreadRandomnessTest, NothingIsWrittenForAResetAndSplitDrawsJoinUp) {
  on_new_thread([] {
    std::array<unsigned char, 8> sentinel;
    sentinel.fill(0xAA);
    sqlite3_randomness(0, sentinel.data());
    sqlite3_randomness(-1, sentinel.data());
    for (unsigned char byte : sentinel)
      EXPECT_EQ(0xAA, byte);

    std::vector<unsigned char> joined = draw(8);
    const std::vector<unsigned char> rest = draw(8);
    joined.insert(joined.end(), rest.begin(), rest.end());
    EXPECT_EQ(first_bytes(16), joined);
    EXPECT_EQ(std::vector<unsigned char>(kFirstBytes + 16, kFirstBytes + 32),
              draw(16));
  });
}

TEST(ThreadRandomnessTest, AResetTouchesOnlyItsOwnThread) {
  on_new_thread([] {
    EXPECT_EQ(first_bytes(8), draw(8));
    on_new_thread([] {
      draw(4);
      sqlite3_randomness(0, nullptr);
    });
    EXPECT_EQ(std::vector<unsigned char>(kFirstBytes + 8, kFirstBytes + 16),
              draw(8));
  });
}

// The engine itself draws from the same generator: randomblob() yields the
// generator's bytes, per thread, and restarts after a reset.
TEST(ThreadRandomnessTest, TheEngineDrawsFromTheThreadGenerator) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
  std::vector<unsigned char> first, second, again;
  on_new_thread([&] {
    first = randomblob(db, 16);
    sqlite3_randomness(0, nullptr);
    again = randomblob(db, 16);
  });
  on_new_thread([&] { second = randomblob(db, 16); });
  EXPECT_EQ(first_bytes(16), first);
  EXPECT_EQ(first_bytes(16), second);
  EXPECT_EQ(first_bytes(16), again);

  on_new_thread([&] {
    EXPECT_EQ(first_bytes(8), randomblob(db, 8));
    EXPECT_EQ(std::vector<unsigned char>(kFirstBytes + 8, kFirstBytes + 16),
              draw(8));
    EXPECT_EQ(std::vector<unsigned char>(kFirstBytes + 16, kFirstBytes + 32),
              randomblob(db, 16));
  });
  sqlite3_close(db);
}

// The engine resets the generator itself when it opens a file in a process
// whose id has changed, as after fork(): the child's draws start over.
TEST(ThreadRandomnessTest, TheEngineResetsTheGeneratorInAForkedChild) {
  std::string dir = ::testing::TempDir() + "archive_vfs_fork_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  const std::string path = dir + "/fork.db";
  {
    // The parent opens a file once, so the engine has seen its process id.
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    sqlite3_close(db);
  }
  draw(16);  // The parent's thread is now past the start.

  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    int status = 0;
    if (draw(16) == first_bytes(16))
      status |= 1;  // no reset yet: must continue the sequence
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
      status |= 2;
    if (randomblob(db, 16) != first_bytes(16))
      status |= 4;
    sqlite3_close(db);
    _exit(status);
  }
  int status = -1;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST(ThreadRandomnessTest, TlsHelpers) {
  const pthread_key_t key = tls_alloc();
  EXPECT_EQ(nullptr, tls_get_value(key));
  void* value = sqlite3_malloc(8);
  EXPECT_EQ(0, tls_set_value(key, value));
  EXPECT_EQ(value, tls_get_value(key));
  // The key's destructor frees the value when the thread ends; here the
  // main thread keeps it, so release it by hand.
  EXPECT_EQ(0, tls_set_value(key, nullptr));
  sqlite3_free(value);
}

}  // namespace
