// Helpers for the archive and asset tests: a temporary directory that the
// launcher directory points at, hand-built archive bytes with known field
// positions, deep host trees, and a runner for the packer.
#ifndef RESOURCES_ARCHIVE_TEST_UTIL_H_
#define RESOURCES_ARCHIVE_TEST_UTIL_H_

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/path_service.h"
#include "support/build_paths.h"
#include "support/scoped_path_override.h"
#include "support/scoped_temp_dir.h"

namespace archive_test {

using TempDir = testing_support::ScopedTempDir;

inline void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(
      std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
}

// A temporary directory that both archive locations (the launcher's
// directory and the resource directory) point at while it lives.
class ArchiveDir {
 public:
  ArchiveDir()
      : launcher_(kPathExecutableDirectory, dir_.path()),
        resources_(kPathResources, dir_.path()) {}

  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  void write(const std::string& name, const std::string& bytes) const {
    write_file(dir_.file(name), bytes);
  }

 private:
  TempDir dir_;
  testing_support::ScopedPathOverride launcher_;
  testing_support::ScopedPathOverride resources_;
};

inline void put32(std::string* bytes, size_t position, int32_t value) {
  if (bytes->size() < position + 4) {
    bytes->resize(position + 4, '\0');
  }
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    (*bytes)[position + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  }
}

// Builds archive bytes the way the format describes them: a 12-byte
// header, the extent table at 12, the directories' records in extent order,
// then the files' bytes in extent order. The positions of every field are
// exposed so that tests can patch them into malformed archives.
class ArchiveBuilder {
 public:
  static constexpr size_t kTableOffset = 12;

  // Extent 0 should be the root directory.
  int add_directory() {
    extents_.push_back({true, {}, {}});
    return static_cast<int>(extents_.size()) - 1;
  }
  int add_file(const std::string& bytes) {
    extents_.push_back({false, {}, bytes});
    return static_cast<int>(extents_.size()) - 1;
  }
  // A record in `directory` naming `extent_index` (any value, for
  // malformed archives). The name is written as is, up to 60 bytes.
  void add_entry(int directory, int32_t extent_index, const std::string& name) {
    extents_[directory].entries.emplace_back(extent_index, name);
  }
  // Adds "." and ".." records, as a packer writes them.
  void add_dots(int directory, int parent) {
    add_entry(directory, directory, ".");
    add_entry(directory, parent, "..");
  }

  std::string build() {
    std::string bytes(kTableOffset, '\0');
    put32(&bytes, 4, static_cast<int32_t>(kTableOffset));
    put32(&bytes, 8, static_cast<int32_t>(16 * extents_.size()));
    size_t position = kTableOffset + 16 * extents_.size();
    offsets_.assign(extents_.size(), 0);
    for (size_t i = 0; i < extents_.size(); ++i) {
      if (extents_[i].directory) {
        offsets_[i] = position;
        position += 64 * extents_[i].entries.size();
      }
    }
    for (size_t i = 0; i < extents_.size(); ++i) {
      if (!extents_[i].directory) {
        offsets_[i] = position;
        position += extents_[i].bytes.size();
      }
    }
    bytes.resize(position, '\0');
    for (size_t i = 0; i < extents_.size(); ++i) {
      const Extent& extent = extents_[i];
      const size_t record = extent_record(static_cast<int>(i));
      const size_t length =
          extent.directory ? 64 * extent.entries.size() : extent.bytes.size();
      put32(&bytes, record, extent.directory ? 0 : 1);
      put32(&bytes, record + 4, static_cast<int32_t>(i));
      put32(&bytes, record + 8, static_cast<int32_t>(offsets_[i]));
      put32(&bytes, record + 12, static_cast<int32_t>(length));
      if (extent.directory) {
        for (size_t e = 0; e < extent.entries.size(); ++e) {
          const size_t at = offsets_[i] + 64 * e;
          put32(&bytes, at, extent.entries[e].first);
          bytes.replace(at + 4, extent.entries[e].second.size(),
                        extent.entries[e].second);
        }
      } else {
        bytes.replace(offsets_[i], extent.bytes.size(), extent.bytes);
      }
    }
    return bytes;
  }

  // Position of extent `index`'s table record; its fields are at +0 flags,
  // +4 idx, +8 offset, +12 length.
  static size_t extent_record(int index) { return kTableOffset + 16 * index; }
  // Position of an extent's data (valid after build()).
  size_t data_offset(int index) const { return offsets_[index]; }
  // Position of record `entry` of directory extent `index`.
  size_t entry_offset(int index, int entry) const {
    return offsets_[index] + 64 * entry;
  }

 private:
  struct Extent {
    bool directory;
    std::vector<std::pair<int32_t, std::string>> entries;
    std::string bytes;
  };
  std::vector<Extent> extents_;
  std::vector<size_t> offsets_;
};

// The worked example of the format: one file "l10n/en.json" holding
// "hello"; 449 bytes, directories at 60 and 252, the file at 444.
inline std::string worked_example() {
  ArchiveBuilder builder;
  const int root = builder.add_directory();
  const int l10n = builder.add_directory();
  const int file = builder.add_file("hello");
  builder.add_dots(root, root);
  builder.add_entry(root, l10n, "l10n");
  builder.add_dots(l10n, root);
  builder.add_entry(l10n, file, "en.json");
  return builder.build();
}

// Directories that each name the next one twice, as `left` and `right`,
// `doubling` levels deep, below a chain of `long_levels` directories each
// named `long_name`; the last directory holds one file, "leaf". The walk
// would report 2^(doubling - 1) paths of that file, each at least
// `long_levels` * (`long_name`'s length + 1) bytes long.
inline std::string doubling_chain(int doubling,
                                  const std::string& left = "l",
                                  const std::string& right = "r",
                                  int long_levels = 0,
                                  const std::string& long_name = "") {
  ArchiveBuilder builder;
  int parent = builder.add_directory();
  for (int i = 0; i < long_levels; ++i) {
    const int child = builder.add_directory();
    builder.add_entry(parent, child, long_name);
    parent = child;
  }
  for (int i = 0; i + 1 < doubling; ++i) {
    const int child = builder.add_directory();
    builder.add_entry(parent, child, left);
    builder.add_entry(parent, child, right);
    parent = child;
  }
  builder.add_entry(parent, builder.add_file("leaf"), "leaf");
  return builder.build();
}

// `directories` directory extents, the root first, whose records overlap:
// directory i holds the `records` records that start `shift` * i records
// into one block. Record k of the block names file k ("f0", "f1", ...), so
// the walk of the root reports `records` files.
inline std::string overlapping_directories(int directories,
                                           int records,
                                           int shift) {
  const int block_records = records + shift * (directories - 1);
  const int files = block_records;
  const size_t table = 12;
  const size_t block = table + 16 * static_cast<size_t>(directories + files);
  const size_t data = block + 64 * static_cast<size_t>(block_records);
  std::string bytes(data + files, '\0');
  put32(&bytes, 4, static_cast<int32_t>(table));
  put32(&bytes, 8, static_cast<int32_t>(16 * (directories + files)));
  for (int i = 0; i < directories + files; ++i) {
    const size_t at = table + 16 * static_cast<size_t>(i);
    const bool directory = i < directories;
    put32(&bytes, at, directory ? 0 : 1);
    put32(&bytes, at + 4, i);
    put32(&bytes, at + 8,
          static_cast<int32_t>(directory ? block + 64 * static_cast<size_t>(shift) * i
                                         : data + (i - directories)));
    put32(&bytes, at + 12, directory ? 64 * records : 1);
  }
  for (int k = 0; k < block_records; ++k) {
    const size_t at = block + 64 * static_cast<size_t>(k);
    put32(&bytes, at, directories + k);
    const std::string name = "f" + std::to_string(k);
    bytes.replace(at + 4, name.size(), name);
  }
  return bytes;
}

// Makes `path` under the directory `root` one level at a time, each level
// relative to the one above, so that a deep path costs time in proportion
// to its depth: a file holding "x", or a directory when `path` ends in '/'.
inline void make_path(const std::string& root, const std::string& path) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  size_t start = 0;
  for (size_t slash = path.find('/'); dir >= 0 && slash != std::string::npos;
       start = slash + 1, slash = path.find('/', start)) {
    const std::string name = path.substr(start, slash - start);
    if (mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
      close(dir);
      dir = -1;
      break;
    }
    const int next =
        openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dir);
    dir = next;
  }
  ASSERT_GE(dir, 0) << "cannot make the directories of " << path;
  if (start < path.size()) {
    const int file = openat(dir, path.c_str() + start,
                            O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    EXPECT_TRUE(file >= 0 && write(file, "x", 1) == 1) << path;
    if (file >= 0) {
      close(file);
    }
  }
  close(dir);
}

// Starts the packer with `args`, its standard error on `err_fd` (-1: none),
// every signal at its default action and unblocked, and no core dumps; then
// `in_child`, when given, runs in the child just before the packer starts.
// Its process id.
inline pid_t start_packer(const std::vector<std::string>& args,
                          int err_fd = -1,
                          const std::function<void()>& in_child = nullptr) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    const std::string packer = testing_support::packer_path();
    argv.push_back(const_cast<char*>(packer.c_str()));
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      signal(signal_number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A run ended by SIGQUIT leaves no core file behind.
    const rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    // Keep the packer's complaints out of the test output.
    if (err_fd < 0) {
      err_fd = open("/dev/null", O_WRONLY);
    }
    if (err_fd >= 0) {
      dup2(err_fd, 2);
    }
    if (in_child) {
      in_child();
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the child `pid`; its wait status, or -1.
inline int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return status;
}

// Runs the packer with `args`, as start_packer does; its exit status, or -1
// when it did not exit. What it writes on standard error goes to `err` when
// given, else nowhere.
inline int run_packer(const std::vector<std::string>& args,
                      std::string* err = nullptr,
                      const std::function<void()>& in_child = nullptr) {
  int pipe_fds[2] = {-1, -1};
  if (err != nullptr && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    return -1;
  }
  const pid_t pid = start_packer(args, pipe_fds[1], in_child);
  if (err != nullptr) {
    close(pipe_fds[1]);
    err->clear();
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipe_fds[0], buffer, sizeof(buffer))) != 0) {
      if (n > 0) {
        err->append(buffer, static_cast<size_t>(n));
      } else if (errno != EINTR) {
        break;
      }
    }
    close(pipe_fds[0]);
  }
  const int status = wait_for(pid);
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Catches the std::runtime_error that `statement` throws; its text, or
// "(no exception)".
template <typename F>
std::string error_text(F&& statement) {
  try {
    statement();
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "(no exception)";
}

}  // namespace archive_test

#endif  // RESOURCES_ARCHIVE_TEST_UTIL_H_
