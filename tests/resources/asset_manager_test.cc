#include "base/asset_manager.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "base/archive/archive.h"
#include "base/archive/archive_file.h"
#include "base/archive/memory_archive_io.h"
#include "base/asset_manager_index.h"
#include "resources/archive_test_util.h"

namespace {

using archive_test::ArchiveBuilder;
using archive_test::error_text;

class AssetManagerTest : public testing::Test {
 protected:
  void SetUp() override { manager().clear(); }
  void TearDown() override { manager().clear(); }

  static AssetManager& manager() { return AssetManager::instance(); }

  // Packs `files` (archive path -> bytes) into the archive `name`.
  void pack(const std::string& name,
            const std::vector<std::pair<std::string, std::string>>& files) {
    archive_test::TempDir input;
    for (const auto& [path, bytes] : files) {
      archive_test::write_file(input.file(path), bytes);
    }
    ASSERT_EQ(archive_test::run_packer({"-o", dir_.file(name), input.path()}),
              0);
  }

  std::vector<std::pair<std::string, std::string>> glob(
      const std::string& pattern) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const auto& asset : manager().glob(pattern)) {
      found.emplace_back(asset->name_, asset->string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  archive_test::ArchiveDir dir_;
};

TEST_F(AssetManagerTest, WorkedExampleKeys) {
  dir_.write("example.qarx", archive_test::worked_example());
  manager().load_archive("example.qarx");
  EXPECT_EQ(manager().archive_filenames(),
            (std::vector<std::string>{"/l10n/en.json", "l10n/en.json"}));
  using Found = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(glob(".*"),
            (Found{{"/l10n/en.json", "hello"}, {"l10n/en.json", "hello"}}));
  EXPECT_EQ(glob("l10n/.*"), (Found{{"l10n/en.json", "hello"}}));
  // The whole key must match.
  EXPECT_EQ(glob("l10n"), Found{});
  EXPECT_EQ(glob("en\\.json"), Found{});
  EXPECT_TRUE(manager().has_archive("example.qarx"));
  EXPECT_NE(manager().archive("example.qarx"), nullptr);
  EXPECT_FALSE(manager().has_archive("EXAMPLE.qarx"));
  EXPECT_EQ(manager().archive("./example.qarx"), nullptr);
}

TEST_F(AssetManagerTest, FindLowerCasesThePath) {
  dir_.write("example.qarx", archive_test::worked_example());
  manager().load_archive("example.qarx");
  const std::shared_ptr<Asset> upper =
      manager().find(AssetPath("L10N/EN.JSON"));
  EXPECT_EQ(upper->name_, "l10n/en.json");
  EXPECT_EQ(upper->size_, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(upper->data_.get()),
                        upper->size_),
            "hello");
  EXPECT_EQ(upper->filename('/'), "en.json");
  EXPECT_EQ(upper->filename('#'), "l10n/en.json");
  const std::shared_ptr<Asset> absolute =
      manager().find(AssetPath("/l10n/en.json"));
  EXPECT_EQ(absolute->name_, "/l10n/en.json");
  EXPECT_EQ(absolute->string(), "hello");
  EXPECT_EQ(absolute->filename('/'), "en.json");
  // Every lookup is a fresh copy.
  EXPECT_NE(upper->data_.get(), absolute->data_.get());
  EXPECT_TRUE(manager().exists(AssetPath("L10n/En.Json")));
}

TEST_F(AssetManagerTest, StoredCapitalsAreOutOfReach) {
  pack("caps.qarx", {{"Data/Readme.txt", "read me"}});
  manager().load_archive("caps.qarx");
  EXPECT_EQ(manager().archive_filenames(),
            (std::vector<std::string>{"/Data/Readme.txt", "Data/Readme.txt"}));
  EXPECT_EQ(glob("Data/.*"), (std::vector<std::pair<std::string, std::string>>{
                                 {"Data/Readme.txt", "read me"}}));
  EXPECT_FALSE(manager().exists(AssetPath("Data/Readme.txt")));
  testing::internal::CaptureStderr();
  EXPECT_EQ(error_text([] { manager().find(AssetPath("Data/Readme.txt")); }),
            "Unable to find asset \"data/readme.txt\"");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR:asset_manager(112)] Unable to find asset "
                     "\"data/readme.txt\"\n"),
            std::string::npos)
      << log;
}

TEST_F(AssetManagerTest, KeysAreNotNormalised) {
  dir_.write("example.qarx", archive_test::worked_example());
  manager().load_archive("example.qarx");
  for (const char* path : {"./l10n/en.json", "l10n//en.json", "l10n", "/l10n",
                           "l10n/en.json/", "//l10n/en.json", "en.json", ""}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(manager().exists(AssetPath(path)));
  }
}

TEST_F(AssetManagerTest, LoadingTwiceReadsOnce) {
  pack("one.qarx", {{"a.txt", "first"}});
  manager().load_archive("one.qarx");
  Archive* archive = manager().archive("one.qarx");
  // The file is gone, yet a second load does not look for it.
  std::filesystem::remove(dir_.file("one.qarx"));
  manager().load_archive("one.qarx");
  EXPECT_EQ(manager().archive("one.qarx"), archive);
  EXPECT_EQ(manager().find(AssetPath("a.txt"))->string(), "first");
}

TEST_F(AssetManagerTest, LaterArchiveTakesOverAKey) {
  pack("one.qarx", {{"shared.txt", "one"}, {"only_one.txt", "1"}});
  pack("two.qarx", {{"shared.txt", "two"}, {"only_two.txt", "2"}});
  manager().load_archive("one.qarx");
  manager().load_archive("two.qarx");
  EXPECT_EQ(manager().find(AssetPath("shared.txt"))->string(), "two");
  EXPECT_EQ(manager().find(AssetPath("/shared.txt"))->string(), "two");
  EXPECT_EQ(manager().find(AssetPath("only_one.txt"))->string(), "1");
  EXPECT_EQ(manager().archive_filenames().size(), 6u);
}

TEST_F(AssetManagerTest, LaterWalkedFileWinsWithinAnArchive) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  builder.add_entry(root, builder.add_file("first"), "same");
  builder.add_entry(root, builder.add_file("second"), "same");
  dir_.write("dup.qarx", builder.build());
  manager().load_archive("dup.qarx");
  EXPECT_EQ(manager().find(AssetPath("same"))->string(), "second");
}

TEST_F(AssetManagerTest, SharedDirectoryIsIndexedUnderEachName) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int shared = builder.add_directory();
  builder.add_dots(root, root);
  builder.add_entry(root, shared, "a");
  builder.add_entry(root, shared, "b");
  builder.add_dots(shared, root);
  builder.add_entry(shared, builder.add_file("bytes"), "f");
  dir_.write("shared.qarx", builder.build());
  manager().load_archive("shared.qarx");
  EXPECT_TRUE(manager().has_archive("shared.qarx"));
  EXPECT_EQ(manager().archive_filenames(),
            (std::vector<std::string>{"/a/f", "/b/f", "a/f", "b/f"}));
  for (const char* key : {"a/f", "/a/f", "b/f", "/b/f"}) {
    EXPECT_EQ(manager().find(AssetPath(key))->string(), "bytes") << key;
  }
}

TEST_F(AssetManagerTest, EmptyFileIsFoundWhereverItsOffsetLies) {
  // An empty file reads nothing, so its offset never matters: not past the
  // archive's end, not negative, not after a failed read of another file.
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int empty = builder.add_file("");
  const int cut = builder.add_file("cut");
  builder.add_entry(root, empty, "empty");
  builder.add_entry(root, cut, "cut");
  const std::string bytes = builder.build();
  for (const int32_t offset : {static_cast<int32_t>(bytes.size()),
                               static_cast<int32_t>(bytes.size()) + 1000,
                               0x7fffffff, -1}) {
    SCOPED_TRACE(offset);
    std::string patched = bytes;
    archive_test::put32(&patched, ArchiveBuilder::extent_record(empty) + 8,
                        offset);
    archive_test::put32(&patched, ArchiveBuilder::extent_record(cut) + 12, 100);
    manager().clear();
    dir_.write("empty.qarx", patched);
    manager().load_archive("empty.qarx");
    testing::internal::CaptureStderr();
    std::shared_ptr<Asset> asset = manager().find(AssetPath("/empty"));
    EXPECT_EQ(asset->size_, 0u);
    EXPECT_EQ(asset->string(), "");
    EXPECT_EQ(error_text([] { manager().find(AssetPath("cut")); }),
              "archive_->io()->read(ptr, length_) failed");
    EXPECT_EQ(manager().find(AssetPath("empty"))->size_, 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    // The failed read of "cut" logs; the empty file never does.
    size_t errors = 0;
    for (size_t at = log.find("ERROR"); at != std::string::npos;
         at = log.find("ERROR", at + 1)) {
      ++errors;
    }
    EXPECT_EQ(errors, 1u) << log;
  }
}

TEST_F(AssetManagerTest, ArchiveServedFromMemory) {
  manager().load_archive("memory", std::make_unique<MemoryArchiveIO>(
                                       archive_test::worked_example()));
  EXPECT_TRUE(manager().has_archive("memory"));
  EXPECT_EQ(manager().find(AssetPath("/l10n/en.json"))->string(), "hello");
  // A name already loaded is kept; the new source is not read.
  manager().load_archive("memory",
                         std::make_unique<MemoryArchiveIO>(std::string("x")));
  EXPECT_EQ(manager().find(AssetPath("l10n/en.json"))->string(), "hello");
  testing::internal::CaptureStderr();
  EXPECT_EQ(error_text([] {
              manager().load_archive("broken",
                                     std::make_unique<MemoryArchiveIO>(std::string()));
            }),
            "io_->read(&table_offset) failed");
  testing::internal::GetCapturedStderr();
}

TEST_F(AssetManagerTest, MissingArchive) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(error_text([] { manager().load_archive("vantorell.qarx"); }),
            "Unable to open archive \"vantorell.qarx\"");
  const std::string log = testing::internal::GetCapturedStderr();
  const size_t find =
      log.find("WARNING:stream_archive_io(21)] Could not find archive\n");
  const size_t open = log.find(
      "WARNING:stream_archive_io(27)] Could not open archive file at " +
      dir_.path() + "/vantorell.qarx\n");
  const size_t error = log.find(
      "ERROR:asset_manager(58)] Unable to open archive \"vantorell.qarx\"\n");
  ASSERT_NE(find, std::string::npos) << log;
  ASSERT_NE(open, std::string::npos) << log;
  ASSERT_NE(error, std::string::npos) << log;
  EXPECT_LT(find, open);
  EXPECT_LT(open, error);
  EXPECT_FALSE(manager().has_archive("vantorell.qarx"));
}

// Runs `statement` in a child process and gives its exit status, or -1
// when it had not ended after ten seconds (the child is killed then).
template <typename F>
int exit_status_within_ten_seconds(F&& statement) {
  const pid_t pid = fork();
  if (pid == 0) {
    _exit(statement());
  }
  for (int waited_ms = 0; waited_ms < 10000; waited_ms += 10) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

TEST_F(AssetManagerTest, ArchiveThatIsNotARegularFileIsRefusedAtOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  };
  const Case cases[] = {
      {"a FIFO without a writer",
       [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a link to /dev/zero",
       [](const std::string& path) {
         std::filesystem::create_symlink("/dev/zero", path);
       }},
      {"a link to /dev/urandom",
       [](const std::string& path) {
         std::filesystem::create_symlink("/dev/urandom", path);
       }},
      {"a directory",
       [](const std::string& path) {
         std::filesystem::create_directory(path);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir_.file("odd.qarx"));
    c.make(dir_.file("odd.qarx"));
    // The child ends with 0 when the load failed as expected.
    const int status = exit_status_within_ten_seconds([this] {
      testing::internal::CaptureStderr();
      const std::string error =
          error_text([] { manager().load_archive("odd.qarx"); });
      const std::string log = testing::internal::GetCapturedStderr();
      const bool refused =
          error == "Unable to open archive \"odd.qarx\"" &&
          log.find("Could not open archive file at " + dir_.file("odd.qarx")) !=
              std::string::npos &&
          !manager().has_archive("odd.qarx");
      return refused ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
  }
}

TEST_F(AssetManagerTest, MalformedArchiveErrorsPassThrough) {
  std::string bytes = archive_test::worked_example();
  bytes[60 + 63] = 1;
  dir_.write("bad.qarx", bytes);
  EXPECT_EQ(error_text([] { manager().load_archive("bad.qarx"); }),
            "bad archive");
  EXPECT_FALSE(manager().has_archive("bad.qarx"));
  EXPECT_TRUE(manager().archive_filenames().empty());
}

TEST_F(AssetManagerTest, WalkFailingPartWayKeepsEarlierKeysUsable) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  builder.add_entry(root, builder.add_file("early"), "early.txt");
  builder.add_entry(root, 99, "broken");
  dir_.write("partial.qarx", builder.build());
  const std::string error =
      error_text([] { manager().load_archive("partial.qarx"); });
  EXPECT_EQ(error.rfind("bad archive: ", 0), 0u) << error;
  EXPECT_FALSE(manager().has_archive("partial.qarx"));
  EXPECT_TRUE(manager().exists(AssetPath("early.txt")));
  EXPECT_EQ(manager().find(AssetPath("/early.txt"))->string(), "early");
}

// Archives whose shared directories name far more paths than they hold
// bytes end on the "bad archive" road, with the keys entered before that
// within the walk's bounds; the index keeps one record per distinct key.
TEST_F(AssetManagerTest, HostileArchivesEndOnTheBadArchiveRoad) {
  const std::string long_name(59, 'n');
  const std::string cases[] = {
      archive_test::doubling_chain(30),
      archive_test::doubling_chain(30, "l", "r", 40, long_name),
      archive_test::doubling_chain(23, "l", "r", 1000, long_name),
      archive_test::doubling_chain(30, "l", "l"),
      archive_test::overlapping_directories(2000, 1000, 1),
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    manager().clear();
    const std::string& bytes = cases[i];
    const std::string error = error_text([&bytes] {
      manager().load_archive("hostile",
                             std::make_unique<MemoryArchiveIO>(bytes));
    });
    EXPECT_EQ(error.rfind("bad archive: ", 0), 0u) << error.substr(0, 200);
    EXPECT_FALSE(manager().has_archive("hostile"));
    const AssetKeyIndex& index = manager().index_for_testing();
    // The bounds of the walk, for an archive of this size.
    const uint64_t walk_records = bytes.size() / 4 + (1u << 16);
    const uint64_t path_bytes = 128 * bytes.size() + (1u << 20);
    EXPECT_LE(index.record_count(), walk_records);
    EXPECT_LE(index.key_bytes(), path_bytes + index.record_count());
    EXPECT_LE(index.record_count(), index.size());
  }
  // Every visit of the one-name chain gave the same two keys.
  manager().clear();
  error_text([] {
    manager().load_archive("hostile",
                           std::make_unique<MemoryArchiveIO>(
                               archive_test::doubling_chain(30, "l", "l")));
  });
  EXPECT_EQ(manager().index_for_testing().size(), 2u);
  EXPECT_EQ(manager().index_for_testing().record_count(), 1u);
}

TEST_F(AssetManagerTest, RepeatedPathsKeepOneRecord) {
  // 2,048 paths, all "l/l/l/l/l/l/l/l/l/l/l/leaf".
  manager().load_archive("repeated", std::make_unique<MemoryArchiveIO>(
                                         archive_test::doubling_chain(12, "l", "l")));
  const std::string key = "l/l/l/l/l/l/l/l/l/l/l/leaf";
  EXPECT_EQ(manager().archive_filenames(),
            (std::vector<std::string>{"/" + key, key}));
  const AssetKeyIndex& index = manager().index_for_testing();
  EXPECT_EQ(index.record_count(), 1u);
  EXPECT_EQ(index.key_bytes(), key.size() + 1);
  EXPECT_EQ(manager().find(AssetPath(key))->string(), "leaf");
}

// A commit that fails once keys of the archive are in the index (the table
// could not grow) leaves those keys usable: the archive they point into is
// kept, though the name is not loaded.
TEST_F(AssetManagerTest, FailedCommitKeepsTheArchiveItsKeysPointInto) {
  // "a" and "b" name one directory of 1,500 files: 6,000 keys, though only
  // 1,500 file records, so the keys come in more than one commit.
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int shared = builder.add_directory();
  builder.add_entry(root, shared, "a");
  builder.add_entry(root, shared, "b");
  for (int i = 0; i < 1500; ++i) {
    builder.add_entry(shared, builder.add_file("file " + std::to_string(i)),
                      "f" + std::to_string(i));
  }
  AssetKeyIndex& index = manager().index_for_testing();
  index.set_max_keys(4096);
  const std::string error = [&] {
    try {
      manager().load_archive("grown",
                             std::make_unique<MemoryArchiveIO>(builder.build()));
    } catch (const std::length_error& error) {
      return std::string(error.what());
    }
    return std::string("(no exception)");
  }();
  index.set_max_keys(SIZE_MAX);
  EXPECT_EQ(error, "asset index full");
  EXPECT_FALSE(manager().has_archive("grown"));
  ASSERT_GT(index.size(), 0u);
  ASSERT_LT(index.size(), 6000u);
  EXPECT_EQ(manager().find(AssetPath("a/f0"))->string(), "file 0");
  EXPECT_EQ(manager().find(AssetPath("/a/f1499"))->string(), "file 1499");
  // The name loads afterwards as any other.
  manager().load_archive("grown",
                         std::make_unique<MemoryArchiveIO>(builder.build()));
  EXPECT_EQ(index.size(), 6000u);
  EXPECT_EQ(manager().find(AssetPath("b/f7"))->string(), "file 7");
}

TEST_F(AssetManagerTest, ClearDropsEverythingButHandedOutAssets) {
  pack("one.qarx", {{"a.txt", "alpha"}, {"b/c.txt", "gamma"}});
  manager().load_archive("one.qarx");
  EXPECT_EQ(manager().archive_filenames().size(), 4u);
  const std::shared_ptr<Asset> kept = manager().find(AssetPath("b/c.txt"));
  manager().clear();
  EXPECT_FALSE(manager().exists(AssetPath("a.txt")));
  EXPECT_FALSE(manager().exists(AssetPath("/b/c.txt")));
  EXPECT_FALSE(manager().has_archive("one.qarx"));
  EXPECT_EQ(manager().archive("one.qarx"), nullptr);
  EXPECT_TRUE(manager().archive_filenames().empty());
  EXPECT_EQ(kept->string(), "gamma");
  EXPECT_EQ(kept->filename('/'), "c.txt");
}

TEST_F(AssetManagerTest, KeyListFollowsANewIndexOfTheSameSize) {
  pack("one.qarx", {{"a.txt", "a"}});
  pack("two.qarx", {{"z.txt", "z"}});
  manager().load_archive("one.qarx");
  EXPECT_EQ(manager().archive_filenames(),
            (std::vector<std::string>{"/a.txt", "a.txt"}));
  manager().clear();
  manager().load_archive("two.qarx");
  EXPECT_EQ(manager().archive_filenames(),
            (std::vector<std::string>{"/z.txt", "z.txt"}));
}

TEST_F(AssetManagerTest, SortedKeysPutSlashFirst) {
  pack("one.qarx",
       {{"b", "b"}, {"A", "A"}, {"0", "0"}, {"_", "_"}, {"a/b", "ab"}});
  manager().load_archive("one.qarx");
  EXPECT_EQ(manager().archive_filenames(),
            (std::vector<std::string>{"/0", "/A", "/_", "/a/b", "/b", "0", "A",
                                      "_", "a/b", "b"}));
}

TEST_F(AssetManagerTest, EmptyAndBinaryFiles) {
  const std::string binary("a\0b\0\xff", 5);
  pack("one.qarx", {{"empty", ""}, {"binary", binary}});
  manager().load_archive("one.qarx");
  const std::shared_ptr<Asset> empty = manager().find(AssetPath("empty"));
  EXPECT_EQ(empty->size_, 0u);
  EXPECT_EQ(empty->string(), "");
  const std::shared_ptr<Asset> bytes = manager().find(AssetPath("binary"));
  EXPECT_EQ(bytes->size_, 5u);
  EXPECT_EQ(bytes->string(), binary);
}

TEST_F(AssetManagerTest, InvalidPatternLeavesTheManagerUnlocked) {
  dir_.write("example.qarx", archive_test::worked_example());
  manager().load_archive("example.qarx");
  EXPECT_THROW(manager().glob("l10n/("), std::regex_error);
  EXPECT_THROW(manager().glob("*"), std::regex_error);
  EXPECT_TRUE(manager().exists(AssetPath("l10n/en.json")));
  EXPECT_EQ(manager().find(AssetPath("l10n/en.json"))->string(), "hello");
  EXPECT_EQ(manager().archive_filenames().size(), 2u);
}

// An archive whose one file lies under `levels` directories of 59-byte
// names, with the file's name `leaf`.
std::string deep_archive(int levels, const std::string& leaf) {
  ArchiveBuilder builder;
  int parent = builder.add_directory();
  for (int i = 0; i < levels; ++i) {
    const int child = builder.add_directory();
    builder.add_entry(parent, child, std::string(59, 'd'));
    parent = child;
  }
  builder.add_entry(parent, builder.add_file("png"), leaf);
  return builder.build();
}

// The regular-expression engine recurses once per character of a key: the
// longest key the reader takes matches on the main thread and on a thread
// with the default stack, and a longer one never reaches the index.
TEST_F(AssetManagerTest, GlobMatchesTheLongestKeyTheReaderTakes) {
  // 68 levels of 60 bytes and a 16-byte name: 4,096 bytes.
  const std::string longest = deep_archive(68, std::string(12, 'x') + ".png");
  manager().load_archive("deep", std::make_unique<MemoryArchiveIO>(longest));
  const std::vector<std::string>& keys = manager().archive_filenames();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[1].size(), Archive::kMaxPathLength);
  const auto matches = [] { return manager().glob(".*\\.png").size(); };
  EXPECT_EQ(matches(), 2u);
  size_t on_thread = 0;
  std::thread([&] { on_thread = matches(); }).join();
  EXPECT_EQ(on_thread, 2u);

  // One byte more, and a 48 KB key from 64 KB of archive.
  const std::string too_long[] = {
      deep_archive(68, std::string(13, 'x') + ".png"),
      deep_archive(800, "x.png"),
  };
  for (const std::string& bytes : too_long) {
    manager().clear();
    const std::string error = error_text([&bytes] {
      manager().load_archive("deep", std::make_unique<MemoryArchiveIO>(bytes));
    });
    EXPECT_EQ(error.rfind("bad archive: path longer than 4096 bytes at \"", 0),
              0u)
        << error.substr(0, 100);
    EXPECT_EQ(manager().index_for_testing().size(), 0u);
    EXPECT_TRUE(manager().glob(".*\\.png").empty());
  }
}

TEST_F(AssetManagerTest, FailedReadReleasesTheLock) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int cut = builder.add_file("cut");
  builder.add_entry(root, cut, "cut");
  std::string bytes = builder.build();
  archive_test::put32(&bytes, ArchiveBuilder::extent_record(cut) + 12, 100);
  dir_.write("cut.qarx", bytes);
  manager().load_archive("cut.qarx");
  testing::internal::CaptureStderr();
  EXPECT_EQ(error_text([] { manager().find(AssetPath("cut")); }),
            "archive_->io()->read(ptr, length_) failed");
  EXPECT_EQ(error_text([] { manager().glob("cut"); }),
            "archive_->io()->seek(offset_) failed");
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(manager().exists(AssetPath("cut")));
}

TEST_F(AssetManagerTest, ConcurrentFindsReadTheirOwnBytes) {
  // One stream serves every read; the manager's lock keeps each seek and
  // read together.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 16; ++i) {
    files.emplace_back("f" + std::to_string(i),
                       std::string(4096 + i, static_cast<char>('a' + i)));
  }
  pack("many.qarx", files);
  manager().load_archive("many.qarx");
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, &files, &mismatches] {
      for (int round = 0; round < 100; ++round) {
        const auto& [name, bytes] = files[(t * 7 + round) % files.size()];
        if (AssetManager::instance().find(AssetPath(name))->string() != bytes) {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

TEST_F(AssetManagerTest, InstanceIsOneObject) {
  EXPECT_EQ(&AssetManager::instance(), &AssetManager::instance());
  EXPECT_TRUE(base::load());
  EXPECT_TRUE(base::uncompress());
}

}  // namespace

namespace {

TEST(SampleArchiveTest, BuildArchiveHoldsTheEnglishTable) {
  testing_support::ScopedPathOverride launcher(kPathExecutableDirectory,
                                               testing_support::build_dir());
  AssetManager& manager = AssetManager::instance();
  manager.clear();
  manager.load_archive("vantorell.qarx");
  EXPECT_TRUE(manager.exists(AssetPath("l10n/en.json")));
  EXPECT_TRUE(manager.exists(AssetPath("/l10n/en.json")));
  const std::shared_ptr<Asset> table = manager.find(AssetPath("l10n/en.json"));
  EXPECT_GT(table->size_, 2u);
  EXPECT_EQ(table->string().front(), '{');
  // Nothing but packed files: the SQL sources stay out.
  for (const std::string& key : manager.archive_filenames()) {
    EXPECT_EQ(AssetPath(key).extension() == ".sql", false) << key;
  }
  manager.clear();
}

}  // namespace

namespace {

// A file extent whose length runs past the end of the archive fails with the
// read error before any buffer of that length is made: a claimed length of
// 2 GiB - 1 would otherwise be allocated first.
TEST(AssetManagerBoundsTest, LengthPastTheArchiveFailsBeforeAllocating) {
  AssetManager& manager = AssetManager::instance();
  manager.clear();
  archive_test::ArchiveDir dir;
  std::string bytes = archive_test::worked_example();
  const size_t file_record = ArchiveBuilder::extent_record(2);
  struct Case {
    int32_t offset;
    int32_t length;
    const char* expected;
  };
  const Case cases[] = {
      {444, 0x7fffffff, "archive_->io()->read(ptr, length_) failed"},
      {444, 6, "archive_->io()->read(ptr, length_) failed"},  // one byte too many
      {449, 1, "archive_->io()->read(ptr, length_) failed"},
      {0x7ffffff0, 0x7fffffff, "archive_->io()->read(ptr, length_) failed"},
  };
  for (const Case& c : cases) {
    manager.clear();
    archive_test::put32(&bytes, file_record + 8, c.offset);
    archive_test::put32(&bytes, file_record + 12, c.length);
    dir.write("long.qarx", bytes);
    manager.load_archive("long.qarx");
    EXPECT_EQ(c.expected, error_text([&] { manager.find(AssetPath("l10n/en.json")); }))
        << c.offset << " + " << c.length;
  }
  // The exact length still loads.
  manager.clear();
  archive_test::put32(&bytes, file_record + 8, 444);
  archive_test::put32(&bytes, file_record + 12, 5);
  dir.write("long.qarx", bytes);
  manager.load_archive("long.qarx");
  EXPECT_EQ("hello", manager.find(AssetPath("l10n/en.json"))->string());
  manager.clear();
}

}  // namespace

namespace {

// The key index against a plain map given the same assignments: every file
// under "/" + path, then under path, the later file winning.
TEST(AssetKeyIndexTest, AgreesWithAMapOfTheSameAssignments) {
  std::vector<std::unique_ptr<ArchiveFile>> files;
  for (int i = 0; i < 64; ++i) {
    files.push_back(std::make_unique<ArchiveFile>(nullptr, i, 0, 0));
  }
  std::mt19937 random(12345);
  const auto pick = [&random](size_t n) {
    return static_cast<size_t>(random() % n);
  };
  // Short names from a small alphabet repeat often; '/' at the front makes
  // a path's key meet another path's rooted key. Long keys cross the key
  // blocks' boundaries, one is longer than a block.
  const auto make_path = [&]() {
    std::string path;
    const size_t length = pick(10) == 0 ? 20 + pick(3000) : pick(6);
    for (size_t i = 0; i < length; ++i) {
      path += "/ab."[pick(4)];
    }
    return path;
  };
  AssetKeyIndex index;
  std::unordered_map<std::string, ArchiveFile*> expected;
  std::vector<std::string> paths;
  for (int round = 0; round < 6; ++round) {
    if (round == 2) {
      index.reserve(1000);
    }
    const size_t count = round == 3 ? 9000 : pick(2000);
    for (size_t i = 0; i < count; ++i) {
      std::string path = make_path();
      if (round == 4 && i == 0) {
        path = std::string(3 << 20, 'x');
      }
      ArchiveFile* file = files[pick(files.size())].get();
      index.add_file(path, file);
      expected["/" + path] = file;
      expected[path] = file;
      paths.push_back(path);
    }
    index.commit();
    ASSERT_EQ(index.size(), expected.size());
    // Paths repeat often here; each distinct key has one record at most.
    EXPECT_LE(index.record_count(), index.size());
    for (const auto& [key, file] : expected) {
      ASSERT_EQ(index.find(key), file) << key.substr(0, 80);
    }
    std::unordered_map<std::string, ArchiveFile*> listed;
    index.for_each([&listed](std::string_view key, ArchiveFile* file) {
      EXPECT_TRUE(listed.emplace(std::string(key), file).second);
    });
    ASSERT_EQ(listed, expected);
    for (const std::string& path : paths) {
      EXPECT_EQ(index.find(path + "a"), expected.count(path + "a") != 0
                                            ? expected[path + "a"]
                                            : nullptr);
    }
  }
  index.clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.record_count(), 0u);
  EXPECT_EQ(index.find(""), nullptr);
  EXPECT_EQ(index.find(paths.front()), nullptr);
}

}  // namespace

namespace {

// A key added over and over, across batches, keeps one record and one copy
// of its bytes, and takes the file added last.
TEST(AssetKeyIndexTest, RepeatedKeysKeepOneRecord) {
  ArchiveFile first(nullptr, 0, 0, 0);
  ArchiveFile second(nullptr, 1, 0, 0);
  AssetKeyIndex index;
  for (int i = 0; i < 10000; ++i) {
    index.add_file("dir/same.txt", i % 2 == 0 ? &first : &second);
  }
  index.add_file("dir/other.txt", &first);
  index.commit();
  EXPECT_EQ(index.size(), 4u);
  EXPECT_EQ(index.record_count(), 2u);
  EXPECT_EQ(index.key_bytes(), sizeof("/dir/same.txt") - 1 + sizeof("/dir/other.txt") - 1);
  EXPECT_EQ(index.find("dir/same.txt"), &second);
  EXPECT_EQ(index.find("/dir/same.txt"), &second);
  // A path whose rooted key is present already as another path's relative
  // key adds a record for its own relative key only.
  index.add_file("/dir/same.txt", &first);
  index.commit();
  EXPECT_EQ(index.size(), 5u);
  EXPECT_EQ(index.record_count(), 3u);
  EXPECT_EQ(index.find("/dir/same.txt"), &first);
  EXPECT_EQ(index.find("//dir/same.txt"), &first);
  EXPECT_EQ(index.find("dir/same.txt"), &second);
}

}  // namespace
