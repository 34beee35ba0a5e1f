#include "base/archive/archive.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/archive/archive_file.h"
#include "base/archive/archive_path.h"
#include "base/archive/memory_archive_io.h"
#include "base/archive/stream_archive_io.h"
#include "resources/archive_test_util.h"

namespace {

using archive_test::ArchiveBuilder;
using archive_test::ArchiveDir;
using archive_test::error_text;
using archive_test::put32;

constexpr char kName[] = "test.qarx";

// Each file the walk reports, with its path.
std::vector<std::pair<std::string, ArchiveFile*>> walk_all(Archive& archive) {
  std::vector<std::pair<std::string, ArchiveFile*>> files;
  archive.walk([&files](Archive*, ArchiveFile* file, ArchivePath& path) {
    files.emplace_back(path.path_, file);
  });
  return files;
}

std::vector<std::string> walk_paths(Archive& archive) {
  std::vector<std::string> paths;
  for (const auto& entry : walk_all(archive)) {
    paths.push_back(entry.first);
  }
  return paths;
}

std::string load(ArchiveFile* file) {
  std::string bytes(static_cast<size_t>(file->length()), '\0');
  EXPECT_TRUE(file->load(reinterpret_cast<unsigned char*>(bytes.data())));
  return bytes;
}

// An ArchiveIO over bytes in memory that adds up the bytes it hands out,
// and can fail every seek, or report a failed stream from its second good()
// on (the first is the open's).
class ProbeIO : public ArchiveIO {
 public:
  enum Fault { kNoFault, kSeeksFail, kGoodFailsAfterOpening };

  explicit ProbeIO(std::string bytes,
                   Fault fault = kNoFault,
                   uint64_t* bytes_read = nullptr)
      : inner_(std::move(bytes)), fault_(fault), bytes_read_(bytes_read) {}

  bool good() override {
    ++good_calls_;
    if (fault_ == kGoodFailsAfterOpening && good_calls_ > 1) {
      return false;
    }
    return inner_.good();
  }
  bool read(void* ptr, int size) override {
    const bool read = inner_.read(ptr, size);
    count(read ? size : 0);
    return read;
  }
  bool seek(int position) override {
    return fault_ != kSeeksFail && inner_.seek(position);
  }
  int read_some(void* ptr, int size) override {
    const int got = inner_.read_some(ptr, size);
    count(got);
    return got;
  }
  int64_t size() override { return inner_.size(); }

 private:
  void count(int bytes) {
    if (bytes_read_ != nullptr) {
      *bytes_read_ += static_cast<uint64_t>(bytes);
    }
  }

  MemoryArchiveIO inner_;
  Fault fault_;
  uint64_t* bytes_read_;
  int good_calls_ = 0;
};

// The lines of a captured log, each from its severity on, as in
// "ERROR:archive(94)] io_->seek(kExtentTablePointerOffset) failed".
std::vector<std::string> log_lines(const std::string& log) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) {
      end = log.size();
    }
    std::string line = log.substr(start, end - start);
    if (!line.empty() && line[0] == '[') {
      // "[pid:thread:MMDD/HHMMSS:ticks:" comes before the severity.
      line.erase(0, line.find_first_not_of("[0123456789:/"));
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

class ArchiveTest : public testing::Test {
 protected:
  // Writes `bytes` as the archive and opens it.
  std::unique_ptr<Archive> open(const std::string& bytes) {
    dir_.write(kName, bytes);
    return std::make_unique<Archive>(kName);
  }
  // The text of the exception that opening `bytes` throws.
  std::string open_error(const std::string& bytes) {
    dir_.write(kName, bytes);
    return error_text([] { Archive archive(kName); });
  }

  ArchiveDir dir_;
};

TEST_F(ArchiveTest, WorkedExample) {
  const std::string bytes = archive_test::worked_example();
  ASSERT_EQ(bytes.size(), 449u);
  std::unique_ptr<Archive> archive = open(bytes);
  ASSERT_TRUE(archive->good());
  EXPECT_EQ(archive->extent_count(), 3u);

  const auto files = walk_all(*archive);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].first, "l10n/en.json");
  EXPECT_EQ(files[0].second, archive->extent(2));

  EXPECT_EQ(archive->find(ArchivePath("/")), archive->root());
  EXPECT_EQ(archive->find(ArchivePath("/l10n/en.json")), archive->extent(2));
  ArchiveExtent* l10n = archive->find(ArchivePath("/l10n"));
  ASSERT_NE(l10n, nullptr);
  EXPECT_TRUE(l10n->is_directory());
  EXPECT_FALSE(l10n->is_file());
  EXPECT_EQ(l10n, archive->extent(1));
  EXPECT_EQ(l10n->offset(), 252);
  EXPECT_EQ(archive->find(ArchivePath("/l10n/")), l10n);
  EXPECT_EQ(archive->find(ArchivePath("/l10n/en.json/x")), nullptr);
  EXPECT_EQ(archive->find(ArchivePath("/missing")), nullptr);
  // "." and ".." resolve only through records of those names.
  EXPECT_EQ(archive->find(ArchivePath("/l10n/../l10n/./en.json")),
            archive->extent(2));

  ArchiveExtent* file = archive->find(ArchivePath("/l10n/en.json"));
  ASSERT_TRUE(file->is_file());
  EXPECT_EQ(file->offset(), 444);
  EXPECT_EQ(load(static_cast<ArchiveFile*>(file)), "hello");
  EXPECT_TRUE(archive->good());
}

TEST_F(ArchiveTest, RelativePathLogsAndFindsNothing) {
  std::unique_ptr<Archive> archive = open(archive_test::worked_example());
  testing::internal::CaptureStderr();
  EXPECT_EQ(archive->find(ArchivePath("l10n/en.json")), nullptr);
  EXPECT_EQ(archive->find(ArchivePath("")), nullptr);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR:archive(161)] relative paths are not supported\n"),
            std::string::npos)
      << log;
}

TEST_F(ArchiveTest, DirectoryLookupMatchesWholeNamesOnly) {
  std::unique_ptr<Archive> archive = open(archive_test::worked_example());
  ArchiveDirectory* root = archive->root();
  EXPECT_TRUE(root->exists("l10n"));
  EXPECT_TRUE(root->exists("."));
  EXPECT_FALSE(root->exists("l10"));
  EXPECT_FALSE(root->exists("l10n/"));
  EXPECT_FALSE(root->exists("L10N"));
  EXPECT_FALSE(root->exists(""));
  EXPECT_EQ(root->find("l10"), nullptr);
  EXPECT_EQ(root->find("l10n"), archive->extent(1));
}

TEST_F(ArchiveTest, PartialRecordsAreIgnored) {
  // table_length 40: two records, the last 8 bytes ignored; a directory
  // length of 150: two records.
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int file = builder.add_file("abc");
  builder.add_entry(root, file, "a");
  builder.add_entry(root, file, "b");
  builder.add_entry(root, file, "c");
  std::string bytes = builder.build();
  put32(&bytes, 8, 40);
  put32(&bytes, ArchiveBuilder::extent_record(root) + 12, 150);
  std::unique_ptr<Archive> archive = open(bytes);
  EXPECT_EQ(archive->extent_count(), 2u);
  EXPECT_EQ(archive->root()->entries().size(), 2u);
  EXPECT_EQ(walk_paths(*archive), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ArchiveTest, ShortDirectoryStillSeeksItsOffset) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int sub = builder.add_directory();
  builder.add_entry(root, sub, "sub");
  std::string bytes = builder.build();
  put32(&bytes, ArchiveBuilder::extent_record(sub) + 12, 63);
  put32(&bytes, ArchiveBuilder::extent_record(sub) + 8,
        static_cast<int32_t>(bytes.size()) + 100);
  {
    std::unique_ptr<Archive> archive = open(bytes);
    EXPECT_TRUE(archive->good());
    EXPECT_TRUE(static_cast<ArchiveDirectory*>(archive->extent(sub))
                    ->entries()
                    .empty());
    EXPECT_TRUE(walk_paths(*archive).empty());
  }
  put32(&bytes, ArchiveBuilder::extent_record(sub) + 8, -64);
  EXPECT_EQ(open_error(bytes), "io_->seek(directory->offset()) failed");
}

TEST_F(ArchiveTest, NameLengthAndByte63) {
  const std::string longest(59, 'n');
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int file = builder.add_file("x");
  builder.add_entry(root, file, longest);
  builder.add_entry(root, file, "y");
  std::string bytes = builder.build();
  {
    std::unique_ptr<Archive> archive = open(bytes);
    EXPECT_EQ(walk_paths(*archive), (std::vector<std::string>{longest, "y"}));
    EXPECT_EQ(archive->find(ArchivePath("/" + longest)), archive->extent(file));
  }
  // Byte 63 of the short name's record, after its NUL.
  bytes[builder.entry_offset(root, 1) + 63] = 'z';
  EXPECT_EQ(open_error(bytes), "bad archive");
  // Bytes between the NUL and byte 63 are not looked at.
  bytes[builder.entry_offset(root, 1) + 63] = 0;
  bytes[builder.entry_offset(root, 1) + 30] = 'q';
  std::unique_ptr<Archive> archive = open(bytes);
  EXPECT_EQ(walk_paths(*archive), (std::vector<std::string>{longest, "y"}));
}

TEST_F(ArchiveTest, ZeroLengthFile) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int file = builder.add_file("");
  builder.add_entry(root, file, "empty");
  std::unique_ptr<Archive> archive = open(builder.build());
  auto* extent =
      static_cast<ArchiveFile*>(archive->find(ArchivePath("/empty")));
  ASSERT_NE(extent, nullptr);
  unsigned char byte = 0x5a;
  EXPECT_TRUE(extent->load(&byte));
  EXPECT_EQ(byte, 0x5a);
  EXPECT_TRUE(archive->good());
}

TEST_F(ArchiveTest, DotNamesSkippedOnlyWhenExact) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int file = builder.add_file("f");
  builder.add_dots(root, root);
  builder.add_entry(root, file, ".x");
  builder.add_entry(root, file, "...");
  builder.add_entry(root, file, "..y");
  // A "." record naming a file is skipped by the walk all the same.
  builder.add_entry(root, file, ".");
  std::unique_ptr<Archive> archive = open(builder.build());
  EXPECT_EQ(walk_paths(*archive),
            (std::vector<std::string>{".x", "...", "..y"}));
  // Lookups treat them as ordinary names: the first "." is the root.
  EXPECT_EQ(archive->find(ArchivePath("/.")), archive->root());
  EXPECT_EQ(archive->find(ArchivePath("/...")), archive->extent(file));
}

TEST_F(ArchiveTest, DuplicateNames) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int first = builder.add_file("first");
  const int second = builder.add_file("second");
  builder.add_entry(root, first, "same");
  builder.add_entry(root, second, "same");
  std::unique_ptr<Archive> archive = open(builder.build());
  EXPECT_EQ(archive->find(ArchivePath("/same")), archive->extent(first));
  const auto files = walk_all(*archive);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].second, archive->extent(first));
  EXPECT_EQ(files[1].second, archive->extent(second));
}

TEST_F(ArchiveTest, WalkIsDepthFirstInRecordOrder) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int b = builder.add_directory();
  const int c = builder.add_directory();
  const int file = builder.add_file("f");
  builder.add_entry(root, file, "z");
  builder.add_entry(root, b, "b");
  builder.add_entry(root, file, "a");
  builder.add_entry(b, c, "c");
  builder.add_entry(b, file, "y");
  builder.add_entry(c, file, "x");
  std::unique_ptr<Archive> archive = open(builder.build());
  EXPECT_EQ(walk_paths(*archive),
            (std::vector<std::string>{"z", "b/c/x", "b/y", "a"}));
}

TEST_F(ArchiveTest, MissingArchiveIsNotGood) {
  // Neither location holds the file; the second candidate is the resource
  // directory's.
  archive_test::TempDir resources;
  testing_support::ScopedPathOverride override(kPathResources,
                                               resources.path());
  testing::internal::CaptureStderr();
  Archive archive("absent.qarx");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(archive.good());
  EXPECT_EQ(archive.io(), nullptr);
  EXPECT_EQ(archive.extent_count(), 0u);
  EXPECT_EQ(archive.find(ArchivePath("/")), nullptr);
  EXPECT_TRUE(walk_paths(archive).empty());
  EXPECT_NE(log.find("WARNING:stream_archive_io(21)] Could not find archive\n"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find(
          "WARNING:stream_archive_io(27)] Could not open archive file at " +
          resources.path() + "/absent.qarx\n"),
      std::string::npos)
      << log;
}

TEST_F(ArchiveTest, ArchiveFoundInResourceDirectory) {
  archive_test::TempDir resources;
  testing_support::ScopedPathOverride override(kPathResources,
                                               resources.path());
  archive_test::write_file(resources.file(kName),
                           archive_test::worked_example());
  testing::internal::CaptureStderr();
  Archive archive(kName);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(archive.good());
  EXPECT_EQ(log, "");
  EXPECT_EQ(walk_paths(archive), (std::vector<std::string>{"l10n/en.json"}));
}

TEST_F(ArchiveTest, LauncherDirectoryComesFirst) {
  archive_test::TempDir resources;
  testing_support::ScopedPathOverride override(kPathResources,
                                               resources.path());
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  builder.add_entry(root, builder.add_file("r"), "in_resources");
  archive_test::write_file(resources.file(kName), builder.build());
  std::unique_ptr<Archive> archive = open(archive_test::worked_example());
  EXPECT_EQ(walk_paths(*archive), (std::vector<std::string>{"l10n/en.json"}));
}

TEST_F(ArchiveTest, ReadTakesAWindowOfTheFile) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int file = builder.add_file("0123456789");
  builder.add_entry(root, file, "digits");
  std::unique_ptr<Archive> archive = open(builder.build());
  auto* extent = static_cast<ArchiveFile*>(archive->extent(file));
  unsigned char window[4] = {};
  EXPECT_TRUE(extent->read(window, 4, 3));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(window), 4), "3456");
}

// Each failure of the header and table reads, with its message.
TEST_F(ArchiveTest, TableReadFailures) {
  const std::string example = archive_test::worked_example();
  struct Case {
    const char* what;
    std::function<std::string()> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"empty file", [] { return std::string(); },
       "io_->read(&table_offset) failed"},
      {"header cut at 7", [&] { return example.substr(0, 7); },
       "io_->read(&table_offset) failed"},
      {"header cut at 11", [&] { return example.substr(0, 11); },
       "io_->read(&table_length) failed"},
      {"negative table offset",
       [&] {
         std::string b = example;
         put32(&b, 4, -1);
         return b;
       },
       "io_->seek(table_offset) failed"},
      {"table beyond the end",
       [&] {
         std::string b = example;
         put32(&b, 4, 100000);
         return b;
       },
       "io_->read(&flags) failed"},
      {"cut in idx", [&] { return example.substr(0, 12 + 16 + 6); },
       "io_->read(&idx) failed"},
      {"cut in offset", [&] { return example.substr(0, 12 + 16 + 10); },
       "io_->read(&offset) failed"},
      {"cut in length", [&] { return example.substr(0, 12 + 16 + 13); },
       "io_->read(&length) failed"},
      {"directory records cut short", [&] { return example.substr(0, 300); },
       "io_->read(&record) failed"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
    testing::internal::CaptureStderr();
    EXPECT_EQ(open_error(cases[i].bytes()), cases[i].message);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(std::string(")] ") + cases[i].message + "\n"),
              std::string::npos)
        << log;
  }
}

TEST_F(ArchiveTest, LineNumbersOfTableFailures) {
  testing::internal::CaptureStderr();
  open_error(archive_test::worked_example().substr(0, 12 + 16 + 6));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR:archive(110)] io_->read(&idx) failed\n"),
            std::string::npos)
      << log;
}

// Every fixed text that the reader throws or logs, each from a malformed
// input, with the exact lines it writes: one ERROR line with its file and
// line for a failed read or seek, none for "bad archive" and "unknown type",
// and the WARNING lines of an archive that cannot be opened.
TEST_F(ArchiveTest, FailureLinesOfTheReader) {
  const std::string example = archive_test::worked_example();
  const auto patched = [&example](size_t position, int32_t value) {
    std::string bytes = example;
    put32(&bytes, position, value);
    return bytes;
  };
  const auto open_memory = [](std::string bytes,
                              ProbeIO::Fault fault = ProbeIO::kNoFault) {
    return [bytes, fault] {
      Archive archive(std::make_unique<ProbeIO>(bytes, fault));
    };
  };
  const auto walk_memory = [](std::string bytes) {
    return [bytes] {
      Archive archive(std::make_unique<MemoryArchiveIO>(bytes));
      walk_paths(archive);
    };
  };
  // Opens the example with extent 2 ("en.json") patched and calls `use`.
  const auto on_file = [&patched](int32_t offset, int32_t length,
                                  std::function<void(ArchiveFile*)> use) {
    std::string bytes = patched(ArchiveBuilder::extent_record(2) + 8, offset);
    put32(&bytes, ArchiveBuilder::extent_record(2) + 12, length);
    return [bytes, use] {
      Archive archive(std::make_unique<MemoryArchiveIO>(bytes));
      use(static_cast<ArchiveFile*>(archive.extent(2)));
    };
  };
  unsigned char buffer[64] = {};
  const auto load = [&buffer](ArchiveFile* file) { file->load(buffer); };
  const auto read = [&buffer](int size, int offset) {
    return [&buffer, size, offset](ArchiveFile* file) {
      file->read(buffer, size, offset);
    };
  };
  const auto check = [](ArchiveFile* file) { file->check_in_archive(); };
  ArchiveBuilder cycle;
  cycle.add_directory();
  cycle.add_entry(0, 0, "self");
  ArchiveBuilder odd_flags;
  odd_flags.add_directory();
  odd_flags.add_entry(0, odd_flags.add_file("x"), "x");
  std::string odd_flags_bytes = odd_flags.build();
  put32(&odd_flags_bytes, ArchiveBuilder::extent_record(1), 7);
  std::string bad_byte_63 = example;
  bad_byte_63[60 + 63] = 'x';
  dir_.write("not_a_file.qarx/inside", "");

  struct Case {
    const char* what;
    std::function<void()> run;
    const char* error;  // the exception's text, or "(no exception)"
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"seeks fail", open_memory(example, ProbeIO::kSeeksFail),
       "io_->seek(kExtentTablePointerOffset) failed",
       {"ERROR:archive(94)] io_->seek(kExtentTablePointerOffset) failed"}},
      {"empty file", open_memory(""), "io_->read(&table_offset) failed",
       {"ERROR:archive(95)] io_->read(&table_offset) failed"}},
      {"header cut at 11", open_memory(example.substr(0, 11)),
       "io_->read(&table_length) failed",
       {"ERROR:archive(96)] io_->read(&table_length) failed"}},
      {"stream failed after the header",
       open_memory(example, ProbeIO::kGoodFailsAfterOpening),
       "io_->good() failed", {"ERROR:archive(97)] io_->good() failed"}},
      {"negative table offset", open_memory(patched(4, -1)),
       "io_->seek(table_offset) failed",
       {"ERROR:archive(99)] io_->seek(table_offset) failed"}},
      {"table past the end", open_memory(patched(4, 100000)),
       "io_->read(&flags) failed",
       {"ERROR:archive(109)] io_->read(&flags) failed"}},
      {"cut in idx", open_memory(example.substr(0, 12 + 16 + 6)),
       "io_->read(&idx) failed", {"ERROR:archive(110)] io_->read(&idx) failed"}},
      {"cut in offset", open_memory(example.substr(0, 12 + 16 + 10)),
       "io_->read(&offset) failed",
       {"ERROR:archive(111)] io_->read(&offset) failed"}},
      {"cut in length", open_memory(example.substr(0, 12 + 16 + 15)),
       "io_->read(&length) failed",
       {"ERROR:archive(112)] io_->read(&length) failed"}},
      {"negative directory offset",
       open_memory(patched(ArchiveBuilder::extent_record(1) + 8, -64)),
       "io_->seek(directory->offset()) failed",
       {"ERROR:archive(135)] io_->seek(directory->offset()) failed"}},
      {"directory records cut short", open_memory(example.substr(0, 300)),
       "io_->read(&record) failed",
       {"ERROR:archive(139)] io_->read(&record) failed"}},
      {"byte 63 of a record", open_memory(bad_byte_63), "bad archive", {}},
      {"negative table length", open_memory(patched(8, -16)),
       "bad archive: negative extent table length -16", {}},
      {"root is a file",
       open_memory(patched(ArchiveBuilder::extent_record(0), 1)),
       "bad archive: extent 0 is not a directory", {}},
      {"record names no extent", walk_memory(patched(252 + 128, 3)),
       "bad archive: \"l10n/en.json\" names extent 3 of a table of 3", {}},
      {"cycle", walk_memory(cycle.build()),
       "bad archive: directory \"self\" contains itself or an ancestor", {}},
      {"unknown flags", walk_memory(odd_flags_bytes), "unknown type", {}},
      {"relative path",
       [&example] {
         Archive archive(std::make_unique<MemoryArchiveIO>(example));
         archive.find(ArchivePath("l10n/en.json"));
       },
       "(no exception)",
       {"ERROR:archive(161)] relative paths are not supported"}},
      {"load at a negative offset", on_file(-3, 5, load),
       "archive_->io()->seek(offset_) failed",
       {"ERROR:archive_file(28)] archive_->io()->seek(offset_) failed"}},
      {"load past the end", on_file(444, 6, load),
       "archive_->io()->read(ptr, length_) failed",
       {"ERROR:archive_file(29)] archive_->io()->read(ptr, length_) failed"}},
      {"check at a negative offset", on_file(-3, 5, check),
       "archive_->io()->seek(offset_) failed",
       {"ERROR:archive_file(28)] archive_->io()->seek(offset_) failed"}},
      {"check past the end", on_file(444, 6, check),
       "archive_->io()->read(ptr, length_) failed",
       {"ERROR:archive_file(29)] archive_->io()->read(ptr, length_) failed"}},
      {"read before the start", on_file(444, 5, read(1, -445)),
       "archive_->io()->seek(offset_ + offset) failed",
       {"ERROR:archive_file(34)] archive_->io()->seek(offset_ + offset) "
        "failed"}},
      {"read past the end", on_file(444, 5, read(8, 2)),
       "archive_->io()->read(ptr, size) failed",
       {"ERROR:archive_file(35)] archive_->io()->read(ptr, size) failed"}},
      {"missing archive", [] { Archive archive("absent.qarx"); },
       "(no exception)",
       {"WARNING:stream_archive_io(21)] Could not find archive",
        "WARNING:stream_archive_io(27)] Could not open archive file at " +
            dir_.file("absent.qarx")}},
      {"archive that is a directory",
       [] { Archive archive("not_a_file.qarx"); }, "(no exception)",
       {"WARNING:stream_archive_io(27)] Could not open archive file at " +
        dir_.file("not_a_file.qarx")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    const std::string error = error_text(c.run);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(log_lines(log), c.lines) << log;
  }
}

TEST_F(ArchiveTest, FailedLoadPoisonsLaterLoads) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int good = builder.add_file("good bytes");
  const int cut = builder.add_file("cut");
  builder.add_entry(root, good, "good");
  builder.add_entry(root, cut, "cut");
  std::string bytes = builder.build();
  // The second file claims more bytes than the archive holds.
  put32(&bytes, ArchiveBuilder::extent_record(cut) + 12, 1000);
  std::unique_ptr<Archive> archive = open(bytes);
  auto* good_file = static_cast<ArchiveFile*>(archive->extent(good));
  auto* cut_file = static_cast<ArchiveFile*>(archive->extent(cut));
  EXPECT_EQ(load(good_file), "good bytes");

  std::vector<unsigned char> buffer(1000);
  testing::internal::CaptureStderr();
  EXPECT_EQ(error_text([&] { cut_file->load(buffer.data()); }),
            "archive_->io()->read(ptr, length_) failed");
  EXPECT_FALSE(archive->good());
  EXPECT_EQ(error_text([&] { good_file->load(buffer.data()); }),
            "archive_->io()->seek(offset_) failed");
  EXPECT_EQ(error_text([&] { good_file->read(buffer.data(), 1, 0); }),
            "archive_->io()->seek(offset_ + offset) failed");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR:archive_file(29)] archive_->io()->read(ptr, "
                     "length_) failed\n"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find(
          "ERROR:archive_file(28)] archive_->io()->seek(offset_) failed\n"),
      std::string::npos)
      << log;
}

TEST_F(ArchiveTest, ReadPastTheEndFails) {
  std::unique_ptr<Archive> archive = open(archive_test::worked_example());
  auto* file = static_cast<ArchiveFile*>(archive->extent(2));
  unsigned char buffer[8] = {};
  testing::internal::CaptureStderr();
  EXPECT_EQ(error_text([&] { file->read(buffer, 8, 2); }),
            "archive_->io()->read(ptr, size) failed");
  testing::internal::GetCapturedStderr();
}

TEST_F(ArchiveTest, NegativeFileOffsetFailsAtItsSeek) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int file = builder.add_file("abc");
  builder.add_entry(root, file, "f");
  std::string bytes = builder.build();
  put32(&bytes, ArchiveBuilder::extent_record(file) + 8, -3);
  std::unique_ptr<Archive> archive = open(bytes);
  unsigned char buffer[3];
  testing::internal::CaptureStderr();
  EXPECT_EQ(error_text([&] {
              static_cast<ArchiveFile*>(archive->extent(file))->load(buffer);
            }),
            "archive_->io()->seek(offset_) failed");
  testing::internal::GetCapturedStderr();
}

// Malformed archives that the format does not name an error for: each must
// end opening, the walk or a lookup with an error, never a crash or a hang.
TEST_F(ArchiveTest, UnknownFlagsLeaveAnEmptySlot) {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int odd = builder.add_file("odd");
  const int file = builder.add_file("fine");
  builder.add_entry(root, file, "fine");
  builder.add_entry(root, odd, "odd");
  std::string bytes = builder.build();
  put32(&bytes, ArchiveBuilder::extent_record(odd), 2);
  std::unique_ptr<Archive> archive = open(bytes);
  EXPECT_EQ(archive->extent_count(), 3u);
  EXPECT_EQ(archive->extent(odd), nullptr);
  EXPECT_EQ(archive->extent(file)->offset(),
            static_cast<int32_t>(builder.data_offset(file)));
  EXPECT_EQ(archive->find(ArchivePath("/odd")), nullptr);
  EXPECT_EQ(archive->find(ArchivePath("/odd/x")), nullptr);
  EXPECT_NE(archive->find(ArchivePath("/fine")), nullptr);
  EXPECT_EQ(error_text([&] { walk_paths(*archive); }), "unknown type");
}

TEST_F(ArchiveTest, RootMustBeADirectory) {
  const std::string example = archive_test::worked_example();
  struct Case {
    const char* what;
    int32_t table_length;
    int32_t root_flags;
  };
  const Case cases[] = {
      {"no extents", 0, 0},      {"table of 15 bytes", 15, 0},
      {"root is a file", 48, 1}, {"root flags 2", 48, 2},
      {"root flags -1", 48, -1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
    std::string bytes = example;
    put32(&bytes, 8, cases[i].table_length);
    put32(&bytes, ArchiveBuilder::extent_record(0), cases[i].root_flags);
    EXPECT_EQ(open_error(bytes), "bad archive: extent 0 is not a directory");
  }
}

TEST_F(ArchiveTest, NegativeLengthsAreRefused) {
  const std::string example = archive_test::worked_example();
  std::string bytes = example;
  put32(&bytes, 8, -16);
  EXPECT_EQ(open_error(bytes), "bad archive: negative extent table length -16");
  bytes = example;
  put32(&bytes, ArchiveBuilder::extent_record(2) + 12, -5);
  EXPECT_EQ(open_error(bytes), "bad archive: extent 2 has negative length -5");
  bytes = example;
  put32(&bytes, ArchiveBuilder::extent_record(1) + 12, -64);
  EXPECT_EQ(open_error(bytes), "bad archive: extent 1 has negative length -64");
}

TEST_F(ArchiveTest, HugeCountsFailAtTheirReads) {
  // Counts far beyond what the file holds reserve nothing for themselves.
  const std::string example = archive_test::worked_example();
  std::string bytes = example;
  put32(&bytes, 8, 0x7ffffff0);
  const std::string error = open_error(bytes);
  EXPECT_EQ(error.rfind("io_->read(&", 0), 0u) << error;
  bytes = example;
  put32(&bytes, ArchiveBuilder::extent_record(1) + 12, 0x7fffffc0);
  EXPECT_EQ(open_error(bytes), "io_->read(&record) failed");
}

TEST_F(ArchiveTest, ExtentIndexOutsideTheTable) {
  for (int32_t index : {3, 1000, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(testing::Message() << "index " << index);
    std::string bytes = archive_test::worked_example();
    ArchiveBuilder layout;
    // The "en.json" record is the third of extent 1, at 252 + 128.
    put32(&bytes, 252 + 128, index);
    std::unique_ptr<Archive> archive = open(bytes);
    EXPECT_EQ(archive->find(ArchivePath("/l10n/en.json")), nullptr);
    EXPECT_TRUE(archive->root()->exists("l10n"));
    EXPECT_EQ(error_text([&] { walk_paths(*archive); }),
              "bad archive: \"l10n/en.json\" names extent " +
                  std::to_string(index) + " of a table of 3");
  }
}

TEST_F(ArchiveTest, DotRecordsMayNameAnything) {
  // The walk skips "." and ".." whatever they name.
  std::string bytes = archive_test::worked_example();
  put32(&bytes, 60, 77);
  put32(&bytes, 60 + 64, -9);
  std::unique_ptr<Archive> archive = open(bytes);
  EXPECT_EQ(walk_paths(*archive), (std::vector<std::string>{"l10n/en.json"}));
  EXPECT_EQ(archive->find(ArchivePath("/./l10n")), nullptr);
}

TEST_F(ArchiveTest, CyclesEndTheWalk) {
  struct Case {
    const char* what;
    int parent_of_loop;  // 0: the loop record sits in the root, 1: in "a"
    int target;          // the extent the loop record names
    const char* message;
    const char* head;  // the path to the loop
    const char* lap;   // one turn round the loop, as a path
    const char* tail;  // from the end of the laps to the file
  };
  const Case cases[] = {
      {"root contains itself", 0, 0,
       "bad archive: directory \"loop\" contains itself or an ancestor", "",
       "/loop", "/a/f"},
      {"a contains itself", 1, 1,
       "bad archive: directory \"a/loop\" contains itself or an ancestor", "/a",
       "/loop", "/f"},
      {"a contains the root", 1, 0,
       "bad archive: directory \"a/loop\" contains itself or an ancestor", "",
       "/a/loop", "/a/f"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << cases[i].what);
    ArchiveBuilder builder;
    const int root = builder.add_directory();
    const int a = builder.add_directory();
    builder.add_dots(root, root);
    builder.add_entry(root, a, "a");
    builder.add_dots(a, root);
    builder.add_entry(a, builder.add_file("f"), "f");
    builder.add_entry(cases[i].parent_of_loop, cases[i].target, "loop");
    std::unique_ptr<Archive> archive = open(builder.build());
    EXPECT_EQ(error_text([&] { walk_paths(*archive); }), cases[i].message);
    // Lookups follow the loop only as far as the path goes.
    std::string path = cases[i].head;
    for (int lap = 0; lap < 50; ++lap) {
      path += cases[i].lap;
    }
    EXPECT_EQ(archive->find(ArchivePath(path + cases[i].tail)),
              archive->extent(2));
  }
}

TEST_F(ArchiveTest, SharedDirectoryIsWalkedUnderEachName) {
  // "a" and "b" name one directory; its files are reported under both.
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int shared = builder.add_directory();
  const int inner = builder.add_directory();
  builder.add_dots(root, root);
  builder.add_entry(root, shared, "a");
  builder.add_entry(root, shared, "b");
  builder.add_dots(shared, root);
  builder.add_entry(shared, builder.add_file("f"), "f");
  builder.add_entry(shared, inner, "in");
  builder.add_entry(shared, inner, "also");
  builder.add_dots(inner, shared);
  builder.add_entry(inner, builder.add_file("g"), "g");
  std::unique_ptr<Archive> archive = open(builder.build());
  const auto files = walk_all(*archive);
  const std::vector<std::string> expected = {"a/f", "a/in/g", "a/also/g",
                                             "b/f", "b/in/g", "b/also/g"};
  ASSERT_EQ(walk_paths(*archive), expected);
  EXPECT_EQ(files[0].second, files[3].second);
  EXPECT_EQ(files[1].second, files[5].second);
  EXPECT_EQ(archive->find(ArchivePath("/b/also/g")), files[1].second);
}

// Directories that each name the next one twice: the walk would report
// 2^(levels - 1) paths for one file.
std::string doubling_archive(int levels) {
  ArchiveBuilder builder;
  std::vector<int> directories;
  for (int i = 0; i < levels; ++i) {
    directories.push_back(builder.add_directory());
  }
  const int file = builder.add_file("leaf");
  for (int i = 0; i + 1 < levels; ++i) {
    builder.add_entry(directories[i], directories[i + 1], "l");
    builder.add_entry(directories[i], directories[i + 1], "r");
  }
  builder.add_entry(directories.back(), file, "leaf");
  return builder.build();
}

TEST_F(ArchiveTest, WalkWorkIsBounded) {
  {
    // 4 levels: 2 + 4 + 8 records, then 8 leaf records.
    std::unique_ptr<Archive> archive = open(doubling_archive(4));
    EXPECT_EQ(walk_paths(*archive).size(), 8u);
    size_t reported = 0;
    archive->walk([&](Archive*, ArchiveFile*, ArchivePath&) { ++reported; },
                  22);
    EXPECT_EQ(reported, 8u);
    EXPECT_EQ(error_text([&] {
                archive->walk([](Archive*, ArchiveFile*, ArchivePath&) {}, 21);
              }),
              "bad archive: the walk takes more than 21 directory records at "
              "\"r/r/r\"");
  }
  // 2^39 paths from a 5 KB archive end at a bound: here the one on the
  // bytes of their paths.
  std::unique_ptr<Archive> archive = open(doubling_archive(40));
  size_t reported = 0;
  const std::string error = error_text([&] {
    archive->walk([&](Archive*, ArchiveFile*, ArchivePath&) { ++reported; },
                  uint64_t{1} << 16);
  });
  EXPECT_EQ(error.rfind("bad archive: the walk's file paths take more than " +
                            std::to_string(archive->walk_path_byte_limit()) +
                            " bytes at \"l/l/l/",
                        0),
            0u)
      << error;
  EXPECT_LT(reported, size_t{1} << 16);
}

// Every walk failure that quotes a path shows the control bytes of its
// names escaped, never raw.
TEST_F(ArchiveTest, WalkMessagesEscapeControlBytes) {
  const std::string name = "\x1b[2J\x1b]0;owned\x07\x1b[31mRED";
  const std::string shown = "\\x1b[2J\\x1b]0;owned\\x07\\x1b[31mRED";
  // `name`, then `levels` directories named `below`, then a file "x".
  const auto chain = [&name](int levels, const std::string& below) {
    ArchiveBuilder builder;
    int parent = builder.add_directory();
    const int top = builder.add_directory();
    builder.add_entry(parent, top, name);
    parent = top;
    for (int i = 0; i < levels; ++i) {
      const int child = builder.add_directory();
      builder.add_entry(parent, child, below);
      parent = child;
    }
    builder.add_entry(parent, builder.add_file("x"), "x");
    return builder.build();
  };
  ArchiveBuilder missing;
  missing.add_directory();
  missing.add_entry(0, 99, name);
  ArchiveBuilder cycle;
  cycle.add_directory();
  cycle.add_entry(0, 0, name);
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t max_records;
    std::string error;
  };
  const Case cases[] = {
      {"names no extent", missing.build(), Archive::kMaxWalkRecords,
       "bad archive: \"" + shown + "\" names extent 99 of a table of 1"},
      {"cycle", cycle.build(), Archive::kMaxWalkRecords,
       "bad archive: directory \"" + shown +
           "\" contains itself or an ancestor"},
      {"too many records", chain(1, "d"), 2,
       "bad archive: the walk takes more than 2 directory records at \"" +
           shown + "/d\""},
      {"nested too deep", chain(Archive::kMaxDirectoryDepth, "d"),
       Archive::kMaxWalkRecords,
       "bad archive: directories nested deeper than 1024 at \"" + shown},
      {"path too long", chain(200, name), Archive::kMaxWalkRecords,
       "bad archive: path longer than 4096 bytes at \"" + shown + "/" + shown},
      {"path bytes", archive_test::doubling_chain(30, "l", "r", 40, name),
       Archive::kMaxWalkRecords,
       "bad archive: the walk's file paths take more than "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive(std::make_unique<MemoryArchiveIO>(c.bytes));
    const std::string error = error_text([&] {
      archive.walk([](Archive*, ArchiveFile*, ArchivePath&) {}, c.max_records);
    });
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error.substr(0, 300);
    EXPECT_NE(error.find(shown), std::string::npos) << error.substr(0, 300);
    EXPECT_EQ(std::count_if(error.begin(), error.end(),
                            [](char c) {
                              return static_cast<unsigned char>(c) < 0x20 ||
                                     c == 0x7f;
                            }),
              0);
  }
}

TEST_F(ArchiveTest, DeepNestingEndsTheWalk) {
  const auto nested = [](int depth) {
    ArchiveBuilder builder;
    int parent = builder.add_directory();
    for (int i = 0; i < depth; ++i) {
      const int child = builder.add_directory();
      builder.add_entry(parent, child, "d");
      parent = child;
    }
    builder.add_entry(parent, builder.add_file("x"), "x");
    return builder.build();
  };
  {
    std::unique_ptr<Archive> archive =
        open(nested(Archive::kMaxDirectoryDepth));
    const auto paths = walk_paths(*archive);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].size(), 2u * Archive::kMaxDirectoryDepth + 1);
  }
  std::unique_ptr<Archive> archive =
      open(nested(Archive::kMaxDirectoryDepth + 1));
  const std::string error = error_text([&] { walk_paths(*archive); });
  EXPECT_EQ(error.rfind("bad archive: directories nested deeper than 1024", 0),
            0u)
      << error.substr(0, 100);
}

// The work a walk did before it ended: files reported, the bytes of their
// paths, and the error that ended it.
struct WalkWork {
  uint64_t files = 0;
  uint64_t path_bytes = 0;
  std::string error;
};

WalkWork walk_work(Archive& archive) {
  WalkWork work;
  work.error = error_text([&] {
    archive.walk([&work](Archive*, ArchiveFile*, ArchivePath& path) {
      ++work.files;
      work.path_bytes += path.path_.size();
    });
  });
  return work;
}

// Archives a few KB long whose shared directories name millions of paths,
// or more: each walk ends at one of the bounds, which for such an archive
// allow a few MB of paths at most.
TEST_F(ArchiveTest, SharedDirectoriesEndWithinTheBounds) {
  const std::string long_name(59, 'n');
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;  // how the error begins
  };
  const Case cases[] = {
      // 2^29 paths of 60 bytes from 4 KB.
      {"doubling chain", archive_test::doubling_chain(30),
       "bad archive: the walk takes more than "},
      // 2^29 paths of 2.5 KB from 7 KB.
      {"long names above a doubling chain",
       archive_test::doubling_chain(30, "l", "r", 40, long_name),
       "bad archive: the walk's file paths take more than "},
      // 2^22 paths of 60 KB from 80 KB: no path may be that long.
      {"long names 1,000 deep above a doubling chain",
       archive_test::doubling_chain(23, "l", "r", 1000, long_name),
       "bad archive: path longer than 4096 bytes at "},
      // 2^29 visits of one path from 4 KB.
      {"doubling chain of one name", archive_test::doubling_chain(30, "l", "l"),
       "bad archive: the walk takes more than "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Archive archive(std::make_unique<MemoryArchiveIO>(c.bytes));
    const WalkWork work = walk_work(archive);
    EXPECT_EQ(work.error.rfind(c.error, 0), 0u) << work.error.substr(0, 200);
    EXPECT_LE(work.path_bytes, archive.walk_path_byte_limit());
    EXPECT_LE(work.files, archive.walk_record_limit());
    // The bounds grow with the archive from a small allowance.
    EXPECT_LT(c.bytes.size(), 100u << 10);
    EXPECT_LE(archive.walk_path_byte_limit(), (1u << 20) + 128 * c.bytes.size());
    EXPECT_LE(archive.walk_record_limit(), (1u << 16) + c.bytes.size() / 4);
  }
  // Within the bounds, every path is reported.
  Archive archive(
      std::make_unique<MemoryArchiveIO>(archive_test::doubling_chain(12)));
  const WalkWork work = walk_work(archive);
  EXPECT_EQ(work.error, "(no exception)");
  EXPECT_EQ(work.files, 2048u);
  EXPECT_EQ(work.path_bytes, 2048u * (2 * 11 + 4));
}

// Directories whose records overlap: those at one offset with one record
// count share their records, read once; those at shifted offsets are read
// each, up to a bound in proportion to the archive's size.
TEST_F(ArchiveTest, OverlappingDirectoriesCostTheirBytesOnce) {
  {
    // 2,000 directories of the same 1,000 records: 128 MB if each kept its
    // own copy, from 113 KB.
    const std::string bytes = archive_test::overlapping_directories(2000, 1000, 0);
    uint64_t bytes_read = 0;
    Archive archive(
        std::make_unique<ProbeIO>(bytes, ProbeIO::kNoFault, &bytes_read));
    EXPECT_EQ(archive.directory_records_held(), 1000u);
    EXPECT_LE(bytes_read, bytes.size());
    EXPECT_EQ(archive.file_record_count(), 1000u);
    for (int i = 1; i < 2000; i += 97) {
      auto* directory = static_cast<ArchiveDirectory*>(archive.extent(i));
      ASSERT_TRUE(directory->is_directory());
      EXPECT_EQ(&directory->entries(), &archive.root()->entries());
    }
    const auto paths = walk_paths(archive);
    ASSERT_EQ(paths.size(), 1000u);
    EXPECT_EQ(paths[999], "f999");
  }
  {
    // The same with each directory one record further on: refused once
    // the records held reach the bound, without reading further.
    const std::string bytes = archive_test::overlapping_directories(2000, 1000, 1);
    const uint64_t limit = bytes.size() / 64 * 2 + 4096;
    uint64_t bytes_read = 0;
    EXPECT_EQ(error_text([&] {
                Archive archive(std::make_unique<ProbeIO>(
                    bytes, ProbeIO::kNoFault, &bytes_read));
              }),
              "bad archive: the directories hold more than " +
                  std::to_string(limit) + " records");
    // The table, the records held, and one chunk of 1,024 records more.
    EXPECT_LE(bytes_read, 12 + 16 * 4999 + 64 * (limit + 1024));
  }
  {
    // Within the bound, shifted directories each hold their own records.
    const std::string bytes = archive_test::overlapping_directories(20, 100, 1);
    Archive archive(std::make_unique<MemoryArchiveIO>(bytes));
    EXPECT_EQ(archive.directory_records_held(), 2000u);
    const auto& last = static_cast<ArchiveDirectory*>(archive.extent(19))->entries();
    ASSERT_EQ(last.size(), 100u);
    EXPECT_EQ(last[0].name_string(), "f19");
  }
}

// The lookup as the format defines it, recursively, with paths that are
// their own parent ("//") naming nothing.
ArchiveExtent* reference_find(const Archive& archive, const ArchivePath& path) {
  if (!path.is_absolute()) {
    return nullptr;
  }
  if (path.path_ == "/") {
    return archive.root();
  }
  const ArchivePath parent = path.directory_name();
  if (parent.path_ == path.path_) {
    return nullptr;
  }
  ArchiveExtent* directory = reference_find(archive, parent);
  if (directory == nullptr || !directory->is_directory()) {
    return nullptr;
  }
  return static_cast<ArchiveDirectory*>(directory)->find(
      path.base_name().path_);
}

TEST_F(ArchiveTest, FindEndsForEveryPathAndFollowsTheRules) {
  // Names that paths can spell: "a", ".", "..", and a record named "/".
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int a = builder.add_directory();
  const int slash = builder.add_file("slash");
  const int leaf = builder.add_file("leaf");
  builder.add_dots(root, root);
  builder.add_entry(root, a, "a");
  builder.add_entry(root, slash, "/");
  builder.add_dots(a, root);
  builder.add_entry(a, a, "a");  // a loop the walk refuses; lookups end
  builder.add_entry(a, leaf, "b");
  std::unique_ptr<Archive> archive = open(builder.build());

  EXPECT_EQ(archive->find(ArchivePath("//")), nullptr);
  EXPECT_EQ(archive->find(ArchivePath("///a")), nullptr);
  EXPECT_EQ(archive->find(ArchivePath("//a")), nullptr);
  EXPECT_EQ(archive->find(ArchivePath("///")), archive->extent(slash));
  EXPECT_EQ(archive->find(ArchivePath("////a")), archive->extent(a));
  EXPECT_EQ(archive->find(ArchivePath("/a//a///b//")), archive->extent(leaf));

  const std::string alphabet = "/a.b";
  std::vector<std::string> paths = {"/"};
  size_t begin = 0;
  for (int length = 2; length <= 7; ++length) {
    const size_t end = paths.size();
    for (size_t i = begin; i < end; ++i) {
      for (char c : alphabet) {
        paths.push_back(paths[i] + c);
      }
    }
    begin = end;
  }
  for (const std::string& path : paths) {
    ASSERT_EQ(archive->find(ArchivePath(path)),
              reference_find(*archive, ArchivePath(path)))
        << "path " << path;
  }
  // Long paths stay linear and free of recursion.
  std::string long_path;
  for (int i = 0; i < 200000; ++i) {
    long_path += "/a";
  }
  EXPECT_EQ(archive->find(ArchivePath(long_path + "/b")),
            archive->extent(leaf));
  EXPECT_EQ(archive->find(ArchivePath(std::string(100000, '/'))),
            archive->extent(slash));
}

TEST_F(ArchiveTest, SeekAndReadRulesOfBothSources) {
  // The file source and the in-memory one follow the same rules.
  dir_.write("bytes.bin", "0123456789");
  const std::string bytes = "0123456789";
  const std::function<std::unique_ptr<ArchiveIO>()> sources[] = {
      [] { return std::make_unique<StreamArchiveIO>("bytes.bin"); },
      [] {
        return std::make_unique<MemoryArchiveIO>(std::string("0123456789"));
      },
      [&bytes] {
        return std::make_unique<MemoryArchiveIO>(bytes.data(), bytes.size());
      },
  };
  for (size_t i = 0; i < std::size(sources); ++i) {
    SCOPED_TRACE(i);
    std::unique_ptr<ArchiveIO> io = sources[i]();
    ASSERT_TRUE(io->good());
    EXPECT_EQ(io->size(), 10);
    char buffer[8] = {};
    EXPECT_TRUE(io->seek(6));
    EXPECT_TRUE(io->read(buffer, 4));
    EXPECT_EQ(std::string(buffer, 4), "6789");
    // At the end, a zero-length read still succeeds.
    EXPECT_TRUE(io->read(buffer, 0));
    // Past the end: the seek succeeds and the read fails.
    EXPECT_TRUE(io->seek(100));
    EXPECT_TRUE(io->good());
    EXPECT_FALSE(io->read(buffer, 1));
    EXPECT_FALSE(io->good());
    // The failure sticks: seeking back does not clear it.
    EXPECT_FALSE(io->seek(0));
    EXPECT_FALSE(io->read(buffer, 1));
    EXPECT_EQ(io->read_some(buffer, 1), 0);
    EXPECT_FALSE(io->good());

    std::unique_ptr<ArchiveIO> negative = sources[i]();
    EXPECT_FALSE(negative->seek(-1));
    EXPECT_FALSE(negative->good());
    std::unique_ptr<ArchiveIO> negative_size = sources[i]();
    EXPECT_FALSE(negative_size->read(buffer, -1));
    EXPECT_FALSE(negative_size->good());

    // A short read of a chunk reports what arrived.
    std::unique_ptr<ArchiveIO> chunked = sources[i]();
    EXPECT_TRUE(chunked->seek(7));
    EXPECT_EQ(chunked->read_some(buffer, 8), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_FALSE(chunked->good());
  }
}

TEST_F(ArchiveTest, ArchiveFileIsClosedOnExec) {
  // The launcher starts its worker while the archive is open; the worker
  // must not inherit the descriptor.
  std::unique_ptr<Archive> archive = open(archive_test::worked_example());
  ASSERT_TRUE(archive->good());
  const std::string target = std::filesystem::canonical(dir_.file(kName));
  int found = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const auto linked = std::filesystem::read_symlink(entry.path(), error);
    if (error || linked != target) {
      continue;
    }
    const int fd = std::stoi(entry.path().filename().string());
    ++found;
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "descriptor " << fd;
  }
  EXPECT_EQ(found, 1);
}

TEST_F(ArchiveTest, ArchiveServedFromMemory) {
  Archive archive(
      std::make_unique<MemoryArchiveIO>(archive_test::worked_example()));
  ASSERT_TRUE(archive.good());
  const auto files = walk_all(archive);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].first, "l10n/en.json");
  EXPECT_EQ(load(files[0].second), "hello");
  EXPECT_FALSE(Archive(std::unique_ptr<ArchiveIO>()).good());
}

// The packer: the file layout, exclusions, mappings and name limits.
class PackerTest : public ArchiveTest {
 protected:
  archive_test::TempDir input_;
};

TEST_F(PackerTest, PacksTreeSortedWithDotRecords) {
  archive_test::write_file(input_.file("l10n/en.json"), "{\"a\": \"b\"}");
  archive_test::write_file(input_.file("l10n/de.json"), "{}");
  archive_test::write_file(input_.file("Zeta.txt"), "Z");
  archive_test::write_file(input_.file("alpha/beta/gamma.bin"),
                           std::string("\0\1\2", 3));
  archive_test::write_file(input_.file("gadget/schema.sql"), "create table");
  archive_test::write_file(input_.file("empty"), "");
  archive_test::TempDir extras;
  archive_test::write_file(extras.file("db"), "database");
  archive_test::write_file(extras.file("replacement"), "replaced");
  ASSERT_EQ(archive_test::run_packer(
                {"-o", dir_.file(kName), "--exclude", "*.sql", "--exclude",
                 "de.*", input_.path(), "gadget/gadget.db=" + extras.file("db"),
                 "Zeta.txt=" + extras.file("replacement")}),
            0);
  Archive archive(kName);
  ASSERT_TRUE(archive.good());
  std::vector<std::string> contents;
  for (const auto& [path, file] : walk_all(archive)) {
    contents.push_back(path + "=" + load(file));
  }
  EXPECT_EQ(contents, (std::vector<std::string>{
                          "Zeta.txt=replaced",
                          std::string("alpha/beta/gamma.bin=\0\1\2", 24),
                          "empty=", "gadget/gadget.db=database",
                          "l10n/en.json={\"a\": \"b\"}"}));
  // Root first; every directory opens with "." and "..".
  ArchiveDirectory* root = archive.root();
  ASSERT_EQ(root, archive.extent(0));
  ASSERT_GE(root->entries().size(), 2u);
  EXPECT_EQ(root->entries()[0].name_string(), ".");
  EXPECT_EQ(root->entries()[0].extent_index, 0);
  EXPECT_EQ(root->entries()[1].name_string(), "..");
  auto* beta =
      static_cast<ArchiveDirectory*>(archive.find(ArchivePath("/alpha/beta")));
  ASSERT_NE(beta, nullptr);
  EXPECT_EQ(archive.find(ArchivePath("/alpha/beta/.")), beta);
  EXPECT_EQ(archive.find(ArchivePath("/alpha/beta/..")),
            archive.find(ArchivePath("/alpha")));
  EXPECT_EQ(archive.find(ArchivePath("/gadget/schema.sql")), nullptr);
}

TEST_F(PackerTest, OutputIsReproducible) {
  archive_test::write_file(input_.file("b/x"), "x");
  archive_test::write_file(input_.file("a"), "a");
  ASSERT_EQ(archive_test::run_packer({"-o", dir_.file("one"), input_.path()}),
            0);
  ASSERT_EQ(archive_test::run_packer({"-o", dir_.file("two"), input_.path()}),
            0);
  EXPECT_EQ(archive_test::read_file(dir_.file("one")),
            archive_test::read_file(dir_.file("two")));
}

TEST_F(PackerTest, NamesUpTo59Bytes) {
  const std::string longest(59, 'n');
  archive_test::write_file(input_.file(longest + "/" + longest), "deep");
  ASSERT_EQ(archive_test::run_packer({"-o", dir_.file(kName), input_.path()}),
            0);
  Archive archive(kName);
  EXPECT_EQ(walk_paths(archive),
            (std::vector<std::string>{longest + "/" + longest}));

  archive_test::write_file(input_.file(std::string(60, 'm')), "too long");
  EXPECT_NE(
      archive_test::run_packer({"-o", dir_.file("long.qarx"), input_.path()}),
      0);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("long.qarx")));
}

// Lowers the process's limit on open descriptors while it lives.
class ScopedDescriptorLimit {
 public:
  explicit ScopedDescriptorLimit(rlim_t most) {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min(saved_.rlim_cur, most);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ScopedDescriptorLimit(const ScopedDescriptorLimit&) = delete;
  ScopedDescriptorLimit& operator=(const ScopedDescriptorLimit&) = delete;
  ~ScopedDescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_;
};

// The packer refuses, with one line naming the first path at fault and no
// file left behind, every tree whose nesting or paths the reader refuses;
// at the reader's limits it packs archives that load.
TEST_F(PackerTest, PacksOnlyWhatTheReaderTakes) {
  const auto chain = [](const std::string& name, int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i) {
      path += (i == 0 ? "" : "/") + name;
    }
    return path;
  };
  // 68 directories of 59-byte names, then `leaf`.
  const std::string long_dirs = chain(std::string(59, 'n'), 68);
  const std::string longest_path = long_dirs + "/" + std::string(16, 'f');
  ASSERT_EQ(longest_path.size(), Archive::kMaxPathLength);
  archive_test::write_file(input_.file("file"), "bytes");

  struct Case {
    const char* what;
    std::vector<std::string> tree;      // files to make under the input
    std::vector<std::string> mappings;  // ARCHIVE_PATH, mapped to "file"
    std::string error;                  // the packer's line, or "" to pack
  };
  const Case cases[] = {
      {"1,000 deep", {chain("d", 1000) + "/x"}, {}, ""},
      {"1,024 deep", {chain("d", 1024) + "/x"}, {}, ""},
      {"a file 1,025 deep",
       {chain("d", 1025) + "/x"},
       {},
       "directory \"" + chain("d", 1025) +
           "\" is nested 1025 deep; at most 1024 fit"},
      {"an empty directory 1,025 deep",
       {chain("d", 1025) + "/"},
       {},
       "directory \"" + chain("d", 1025) +
           "\" is nested 1025 deep; at most 1024 fit"},
      {"the first in walk order of two",
       {chain("d", 1025) + "/", chain("a", 1100) + "/x"},
       {},
       "directory \"" + chain("a", 1025) +
           "\" is nested 1025 deep; at most 1024 fit"},
      {"a long path before a long name in walk order",
       {"a/" + longest_path, "b" + std::string(59, 'm')},
       {},
       "path \"a/" + longest_path + "\" is 4098 bytes long; at most 4096 fit"},
      {"a mapped path of 4,096 bytes", {}, {longest_path}, ""},
      {"a mapped path of 4,097 bytes",
       {},
       {longest_path + "g"},
       "path \"" + longest_path + "g\" is 4097 bytes long; at most 4096 fit"},
  };
  // The directories and the files of a tree.
  struct Tree {
    std::set<std::string> directories;
    std::set<std::string> files;
  };
  const auto parts = [](const std::vector<std::string>& paths) {
    Tree tree;
    for (const std::string& path : paths) {
      for (size_t slash = path.find('/'); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        tree.directories.insert(path.substr(0, slash));
      }
      if (path.back() != '/') {
        tree.files.insert(path);
      }
    }
    return tree;
  };
  // Most hosts give a process 1,024 descriptors, fewer than the deepest
  // trees here have levels: neither the packer nor the tests' removal of a
  // tree may hold one per level.
  const ScopedDescriptorLimit limit(1024);
  // A case whose tree holds every directory of the tree before takes that
  // input over, less the files it lacks: each directory removed costs a
  // block freed, which may mean a wait for the disk.
  std::unique_ptr<archive_test::TempDir> input;
  const auto remove_input = [&input] {
    const std::string path = input->path();
    input.reset();
    EXPECT_FALSE(std::filesystem::exists(path)) << "left behind: " << path;
  };
  Tree before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Tree tree = parts(c.tree);
    if (input &&
        std::includes(tree.directories.begin(), tree.directories.end(),
                      before.directories.begin(), before.directories.end())) {
      for (const std::string& file : before.files) {
        if (tree.files.count(file) == 0) {
          ASSERT_EQ(unlink(input->file(file).c_str()), 0) << file;
        }
      }
    } else {
      if (input) {
        remove_input();
      }
      input = std::make_unique<archive_test::TempDir>();
    }
    before = tree;
    archive_test::TempDir output;
    for (const std::string& path : c.tree) {
      archive_test::make_path(input->path(), path);
    }
    std::vector<std::string> args = {"-o", output.file(kName), input->path()};
    for (const std::string& mapping : c.mappings) {
      args.push_back(mapping + "=" + input_.file("file"));
    }
    std::string err;
    const int status = archive_test::run_packer(args, &err);
    if (c.error.empty()) {
      ASSERT_EQ(status, 0) << err;
      Archive archive(std::make_unique<MemoryArchiveIO>(
          archive_test::read_file(output.file(kName))));
      EXPECT_EQ(walk_paths(archive).size(), c.tree.size() + c.mappings.size());
      continue;
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "qarx_pack: " + c.error + "\n");
    EXPECT_TRUE(std::filesystem::is_empty(output.path()));
  }
  remove_input();
}

// Of several names too long for a record, the packer names the first in
// the reader's walk order, not the first the host lists.
TEST_F(PackerTest, NamesTheFirstLongNameInWalkOrder) {
  // Neither the first nor the last made sorts first.
  std::vector<std::string> names;
  for (const char c : std::string("mnopqrstuvwxyzabcdefghijkl")) {
    names.push_back(std::string(60, c));
    archive_test::write_file(input_.file(names.back()), "x");
  }
  // Whatever order the host lists them in, the first listed must not be
  // the first sorted: drop it until it is not.
  for (;;) {
    const std::string listed =
        std::filesystem::directory_iterator(input_.path())
            ->path()
            .filename()
            .string();
    const auto first = std::min_element(names.begin(), names.end());
    if (listed != *first) {
      break;
    }
    std::filesystem::remove(input_.file(listed));
    names.erase(first);
    ASSERT_GE(names.size(), 2u);
  }
  const std::string first = *std::min_element(names.begin(), names.end());
  std::string err;
  EXPECT_EQ(
      archive_test::run_packer({"-o", dir_.file(kName), input_.path()}, &err),
      1);
  EXPECT_EQ(err, "qarx_pack: name \"" + first + "\" in " + first +
                     " is 60 bytes long; at most 59 fit\n");
}

// Messages show the control bytes of host names as escapes.
TEST_F(PackerTest, MessagesEscapeControlBytes) {
  const std::string name = "\x1b[31m" + std::string(55, 'n');
  const std::string shown = "\\x1b[31m" + std::string(55, 'n');
  archive_test::write_file(input_.file(name), "x");
  archive_test::TempDir empty;
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{input_.path()},
       "name \"" + shown + "\" in " + shown +
           " is 60 bytes long; at most 59 fit"},
      {{empty.path(), "a=" + empty.file(name)},
       "\"" + empty.path() + "/" + shown + "\" is not a readable file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"-o", dir_.file(kName)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string err;
    EXPECT_EQ(archive_test::run_packer(args, &err), 1);
    EXPECT_EQ(err, "qarx_pack: " + c.error + "\n");
  }
}

// Symbolic links to directories are followed, but not round a loop.
TEST_F(PackerTest, RefusesALinkLoop) {
  archive_test::write_file(input_.file("d/f"), "f");
  ASSERT_EQ(symlink("d", input_.file("link").c_str()), 0);
  ASSERT_EQ(archive_test::run_packer({"-o", dir_.file(kName), input_.path()}),
            0);
  Archive archive(kName);
  EXPECT_EQ(walk_paths(archive), (std::vector<std::string>{"d/f", "link/f"}));

  // Two ways back to the top, each level: 2^1024 paths without the check.
  ASSERT_EQ(symlink("..", input_.file("d/up").c_str()), 0);
  ASSERT_EQ(symlink("..", input_.file("d/back").c_str()), 0);
  std::string err;
  EXPECT_EQ(archive_test::run_packer(
                {"-o", dir_.file("loop.qarx"), input_.path()}, &err),
            1);
  EXPECT_EQ(err, "qarx_pack: \"" + input_.file("d/back") +
                     "\" loops back to a directory above it\n");
}

// A packer run, started as archive_test::start_packer starts it, with its
// standard error kept; a run that a failed assertion leaves behind is
// killed.
class PackerRun {
 public:
  explicit PackerRun(const std::vector<std::string>& args,
                     const std::function<void()>& in_child = nullptr) {
    int err[2];
    if (pipe2(err, O_CLOEXEC) == 0) {
      err_ = err[0];
      pid_ = archive_test::start_packer(args, err[1], in_child);
      close(err[1]);
    }
  }
  PackerRun(const PackerRun&) = delete;
  PackerRun& operator=(const PackerRun&) = delete;
  ~PackerRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      archive_test::wait_for(pid_);
    }
    if (err_ >= 0) {
      close(err_);
    }
  }

  pid_t pid() const { return pid_; }
  // Its wait status, or -1 when it has not ended within 5 s.
  int wait() {
    for (int waited_ms = 0; pid_ > 0 && waited_ms < 5000; ++waited_ms) {
      int status = 0;
      const pid_t ended = waitpid(pid_, &status, WNOHANG);
      if (ended == pid_) {
        pid_ = -1;
        return status;
      }
      if (ended < 0 && errno != EINTR) {
        break;
      }
      usleep(1000);
    }
    return -1;
  }
  // What it wrote on standard error, once it has ended.
  std::string err() const {
    if (pid_ > 0) {
      return "(still running)";
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (err_ >= 0 && (n = read(err_, buffer, sizeof(buffer))) != 0) {
      if (n > 0) {
        text.append(buffer, static_cast<size_t>(n));
      } else if (errno != EINTR) {
        break;
      }
    }
    return text;
  }

  // Opens `fifo` for writing once the run opens it to read; -1 when the run
  // ends first or has not opened it within 5 s.
  int open_when_read(const std::string& fifo) const {
    for (int waited_ms = 0; waited_ms < 5000; ++waited_ms) {
      const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        fcntl(fd, F_SETFL, 0);
        return fd;
      }
      siginfo_t ended = {};
      if (errno != ENXIO ||
          waitid(P_PID, static_cast<id_t>(pid_), &ended,
                 WEXITED | WNOHANG | WNOWAIT) != 0 ||
          ended.si_pid != 0) {
        return -1;
      }
      usleep(1000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int err_ = -1;
};

// Each file of an archive with its bytes, as "path=bytes", in walk order.
std::vector<std::string> packed_contents(const std::string& archive_path) {
  Archive archive(archive_path);
  std::vector<std::string> contents;
  for (const auto& [path, file] : walk_all(archive)) {
    contents.push_back(path + "=" + load(file));
  }
  return contents;
}

// Runs that pack a file and a mapped pipe, which the packer opens once its
// temporary exists and then waits on.
class PipedPackerTest : public PackerTest {
 protected:
  void SetUp() override {
    archive_test::write_file(input_.file("a"), "a");
    fifo_ = pipes_.file("fifo");
    ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
    args_ = {"-o", dir_.file(kName), input_.path(), "m=" + fifo_};
  }

  // Waits for `run`, which must end well having packed the file and
  // "piped" from the pipe.
  void expect_packed(PackerRun& run) {
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(packed_contents(kName),
              (std::vector<std::string>{"a=a", "m=piped"}));
  }

  archive_test::TempDir pipes_;
  std::string fifo_;
  std::vector<std::string> args_;
};

// A run ended by a signal sent to end it while it writes ends by that
// signal and leaves neither its temporary nor an output.
TEST_F(PipedPackerTest, EndingSignalRemovesTheTemporary) {
  for (const int ending :
       {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM,
        SIGPROF, SIGXCPU, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) {
    SCOPED_TRACE(strsignal(ending));
    PackerRun run(args_);
    const int writer = run.open_when_read(fifo_);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(write(writer, "piped", 5), 5);
    // The signal is pending once kill() returns, so the end of the pipe
    // cannot let the run finish first.
    EXPECT_EQ(kill(run.pid(), ending), 0);
    close(writer);
    const int status = run.wait();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == ending) << status;
    EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  }

  // Left to finish, the same run packs what came through the pipe.
  PackerRun run(args_);
  const int writer = run.open_when_read(fifo_);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(write(writer, "piped", 5), 5);
  close(writer);
  expect_packed(run);
}

// A signal the caller ignores stays ignored, as under nohup, and SIGPIPE is
// ignored whatever the caller did: sent while the run waits on a pipe, none
// of them stops it packing.
TEST_F(PipedPackerTest, IgnoredSignalsLeaveTheRunGoing) {
  const struct {
    int sent;
    bool caller_ignores;
  } cases[] = {
      {SIGHUP, true},
      {SIGINT, true},
      {SIGQUIT, true},
      {SIGPIPE, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.sent));
    const int sent = c.sent;
    std::function<void()> in_child;
    if (c.caller_ignores) {
      in_child = [sent] { signal(sent, SIG_IGN); };
    }
    PackerRun run(args_, in_child);
    const int writer = run.open_when_read(fifo_);
    ASSERT_GE(writer, 0);
    EXPECT_EQ(kill(run.pid(), sent), 0);
    EXPECT_EQ(write(writer, "piped", 5), 5);
    close(writer);
    expect_packed(run);
    ASSERT_TRUE(std::filesystem::remove(dir_.file(kName)));
  }
}

// A write past the caller's file-size limit fails: the run ends with one
// line and leaves no file, where SIGXFSZ would have ended it beside its
// temporary.
TEST_F(PackerTest, FileSizeLimitFailsTheRun) {
  archive_test::write_file(input_.file("big"), std::string(200000, 'b'));
  std::string err;
  EXPECT_EQ(archive_test::run_packer(
                {"-o", dir_.file(kName), input_.path()}, &err,
                [] {
                  rlimit limit;
                  getrlimit(RLIMIT_FSIZE, &limit);
                  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 100000);
                  setrlimit(RLIMIT_FSIZE, &limit);
                }),
            1);
  EXPECT_EQ(err.rfind("qarx_pack: cannot write " + dir_.file(kName) + ".", 0),
            0u)
      << err;
  EXPECT_TRUE(err.ends_with(": " + std::string(strerror(EFBIG)) + "\n")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// Only regular files of the tree are packed, and none of its FIFOs is
// waited on: one met by the walk is left out, and one that takes a file's
// place after the walk ends the run with one line naming it.
TEST_F(PackerTest, TreeFifosAreNeverOpenedToWait) {
  const std::string name = "b\x1b[31m";
  const std::string shown = "b\\x1b[31m";
  archive_test::write_file(input_.file(name), "b");
  ASSERT_EQ(mkfifo(input_.file("c").c_str(), 0600), 0);
  {
    PackerRun run({"-o", dir_.file(kName), input_.path()});
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.err();
    EXPECT_EQ(packed_contents(kName), (std::vector<std::string>{name + "=b"}));
    ASSERT_TRUE(std::filesystem::remove(dir_.file(kName)));
  }

  // The mapped pipe "a" comes first; the walk is over once the run opens
  // it, and the file then becomes a FIFO.
  archive_test::TempDir pipes;
  const std::string fifo = pipes.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  PackerRun run({"-o", dir_.file(kName), input_.path(), "a=" + fifo});
  const int writer = run.open_when_read(fifo);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(unlink(input_.file(name).c_str()), 0);
  ASSERT_EQ(mkfifo(input_.file(name).c_str(), 0600), 0);
  EXPECT_EQ(write(writer, "a", 1), 1);
  close(writer);
  const int status = run.wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(run.err(), "qarx_pack: \"" + input_.path() + "/" + shown +
                           "\" is not a regular file\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// A tree far deeper than the reader takes is refused at the first directory
// past its limit, which the packer does not even list: the link in it that
// leads round to itself would be named instead. (Each directory removed
// costs a block freed, so the tree is no deeper than it needs to be.)
TEST_F(PackerTest, RefusesAVeryDeepTreeWithoutWalkingIt) {
  const auto chain = [](int depth) {
    std::string path;
    for (int i = 0; i < depth; ++i) {
      path += i == 0 ? "d" : "/d";
    }
    return path;
  };
  const ScopedDescriptorLimit limit(1024);
  auto deep = std::make_unique<archive_test::TempDir>();
  archive_test::make_path(deep->path(), chain(4000) + "/");
  ASSERT_EQ(symlink("a", deep->file(chain(1025) + "/a").c_str()), 0);
  std::string err;
  EXPECT_EQ(
      archive_test::run_packer({"-o", dir_.file(kName), deep->path()}, &err),
      1);
  EXPECT_EQ(err, "qarx_pack: directory \"" + chain(1025) +
                     "\" is nested 1025 deep; at most 1024 fit\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
  const std::string path = deep->path();
  deep.reset();
  EXPECT_FALSE(std::filesystem::exists(path)) << "left behind: " << path;
}

// A failed pack leaves an earlier output as it was, and no temporary file.
TEST_F(PackerTest, FailedPackKeepsTheEarlierOutput) {
  archive_test::write_file(input_.file("a"), "a");
  ASSERT_EQ(archive_test::run_packer({"-o", dir_.file(kName), input_.path()}),
            0);
  const std::string packed = archive_test::read_file(dir_.file(kName));
  archive_test::write_file(input_.file(std::string(60, 'm')), "too long");
  EXPECT_EQ(archive_test::run_packer({"-o", dir_.file(kName), input_.path()}),
            1);
  EXPECT_EQ(archive_test::read_file(dir_.file(kName)), packed);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    files += entry.path().filename().string().starts_with(kName) ? 1 : 0;
  }
  EXPECT_EQ(files, 1u);
}

TEST_F(PackerTest, BadArguments) {
  archive_test::write_file(input_.file("f"), "f");
  archive_test::write_file(input_.file("dir/g"), "g");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {input_.path()},
      {"-o", dir_.file("x")},
      {"-o", dir_.file("x"), input_.file("f")},
      {"-o", dir_.file("x"), input_.path(), "no_equals"},
      {"-o", dir_.file("x"), input_.path(), "a=" + input_.file("missing")},
      {"-o", dir_.file("x"), input_.path(), "dir=" + input_.file("f")},
      {"-o", dir_.file("x"), input_.path(), "f/g=" + input_.file("f")},
      {"-o", dir_.file("x"), input_.path(), "a/../b=" + input_.file("f")},
      {"-o", dir_.file("x"), input_.path(), "=" + input_.file("f")},
      {"-o", dir_.file("x"), "--exclude"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_NE(archive_test::run_packer(cases[i]), 0);
  }
}

}  // namespace
