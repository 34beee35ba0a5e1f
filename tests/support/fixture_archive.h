// Builds small resource archives for tests with the packer and loads them
// into the process-wide asset manager, and makes database files in memory.
#ifndef SUPPORT_FIXTURE_ARCHIVE_H_
#define SUPPORT_FIXTURE_ARCHIVE_H_

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Archive path -> file contents.
using FixtureFiles = std::vector<std::pair<std::string, std::string>>;

// Packs `files` into the archive file `path`. Throws std::runtime_error when
// packing fails.
void pack_archive(const FixtureFiles& files, const std::string& path);

// Packs `files` into a new archive and loads it into AssetManager under a
// name no other call uses; its files then take over keys already present.
// Returns that name. Throws std::runtime_error when packing fails.
std::string load_fixture_archive(const FixtureFiles& files);

// Runs `sql` (any number of statements) on a new in-memory database and
// returns the database file's bytes. Throws std::runtime_error with the
// engine's message when the SQL fails.
std::string make_database(const std::string& sql);

// The contents of `path`; throws std::runtime_error when it cannot be read.
std::string read_file(const std::string& path);

}  // namespace testing_support

#endif  // SUPPORT_FIXTURE_ARCHIVE_H_
