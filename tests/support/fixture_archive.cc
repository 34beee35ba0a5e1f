/*
 * Turns in-memory file lists into archive files by writing each file to a temporary folder and
 * running the packer on them. It loads such an archive into the asset manager while the executable
 * directory points at the archive's folder, and it serializes in-memory SQLite databases. Each
 * helper reports failure by throwing std::runtime_error.
 */
#include "support/fixture_archive.h"

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sqlite3.h>

#include "base/asset_manager.h"
#include "base/path_service.h"
#include "support/build_paths.h"
#include "support/scoped_path_override.h"

namespace testing_support {

namespace {

void write_file(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

// Wraps text in single quotes for the shell and closes the quote around each embedded quote, so
// it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void pack_archive(const FixtureFiles& files, const std::string& path) {
  std::string dir = std::filesystem::temp_directory_path().string() +
                    "/vantorell_pack_XXXXXX";
  // mkdtemp replaces the XXXXXX in place, which is why dir is a mutable string.
  if (!mkdtemp(dir.data()))
    throw std::runtime_error("mkdtemp failed");
  const std::string tree = dir + "/tree";
  std::filesystem::create_directory(tree);
  std::string command =
      quoted(packer_path()) + " -o " + quoted(path) + " " + quoted(tree);
  // Each file is written to its own host file, fileN, and passed to the packer as
  // ARCHIVE_PATH=HOST_FILE. The tree folder stays empty, so only these mappings end up in the
  // archive.
  for (size_t n = 0; n < files.size(); ++n) {
    const std::string host = dir + "/file" + std::to_string(n);
    write_file(host, files[n].second);
    command += " " + quoted(files[n].first + "=" + host);
  }
  command += " >/dev/null";
  const int status = system(command.c_str());
  // The folder is removed before the status is checked, so it goes whether or not packing
  // succeeded.
  std::filesystem::remove_all(dir);
  if (status != 0)
    throw std::runtime_error("packing failed: " + command);
}

std::string load_fixture_archive(const FixtureFiles& files) {
  // The process id and the counter together keep names apart across calls in this process and
  // across test processes running at the same time.
  static std::atomic<int> counter{0};
  const std::string name = "fixture_" + std::to_string(getpid()) + "_" +
                           std::to_string(counter++) + ".qarx";
  std::string dir = std::filesystem::temp_directory_path().string() +
                    "/vantorell_fixture_XXXXXX";
  if (!mkdtemp(dir.data()))
    throw std::runtime_error("mkdtemp failed");
  try {
    pack_archive(files, dir + "/" + name);
    // The override is restored when the try block ends, right after the load, whether or not the
    // load throws.
    ScopedPathOverride override(kPathExecutableDirectory, dir);
    AssetManager::instance().load_archive(name);
  } catch (...) {
    std::filesystem::remove_all(dir);
    throw;
  }
  // The archive keeps its file open, so the directory can go now.
  std::filesystem::remove_all(dir);
  return name;
}

std::string make_database(const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open an in-memory database");
  }
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    sqlite3_close(db);
    throw std::runtime_error(message);
  }
  sqlite3_int64 size = 0;
  // Flags 0 asks SQLite for a fresh copy, which this code frees with sqlite3_free; a null return
  // leaves out empty and ends in the throw below.
  unsigned char* bytes = sqlite3_serialize(db, "main", &size, 0);
  std::string out;
  if (bytes)
    out.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(size));
  sqlite3_free(bytes);
  sqlite3_close(db);
  if (out.empty())
    throw std::runtime_error("cannot serialize the database");
  return out;
}

}  // namespace testing_support
