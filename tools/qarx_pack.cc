// qarx_pack: packs a directory tree, plus extra files mapped to archive
// paths, into a resource archive.
//
//   qarx_pack -o OUT [--exclude GLOB]... DIR [ARCHIVE_PATH=HOST_FILE]...
//
// Every regular file under DIR is packed under its path relative to DIR,
// except files whose base name matches an --exclude glob. A mapping adds
// HOST_FILE (a pipe will do) under ARCHIVE_PATH, creating its directories
// and replacing a file of DIR with the same path. Names are sorted bytewise,
// so the output depends only on the inputs. A tree the archive reader would
// refuse (names, nesting or paths beyond its limits) is refused here, naming
// the first path at fault in the reader's walk order, as is a file of DIR
// that is no longer a regular file when it is copied. The output is written
// under a temporary name and renamed into place, so a failed run leaves no
// new file behind: a write past a file-size limit fails (SIGXFSZ and SIGPIPE
// are ignored), and a signal sent to end the run removes the temporary and
// then ends it. Signals the caller ignores stay ignored.
//
// Layout: a 12-byte header (reserved word, extent table offset, extent table
// length), the extent table (16-byte records: flags, idx, offset, length),
// the directory data (64-byte records: extent index, NUL-terminated name),
// then the file data. All integers are 32-bit little-endian. Extent 0 is
// the root; each directory begins with its "." and ".." records.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/archive/archive.h"
#include "base/archive/archive_file.h"
#include "base/string_util.h"

namespace {

// The layout and limits are the reader's own, so that the two cannot drift
// apart.
constexpr size_t kHeaderSize = 12;
constexpr size_t kExtentRecordSize = Archive::kExtentRecordSize;
constexpr size_t kDirectoryRecordSize = ArchiveDirectoryEntry::kSize;
// Byte 63 of a record is the name's NUL.
constexpr size_t kMaxNameLength = ArchiveDirectoryEntry::kNameSize - 1;
constexpr int kMaxDirectoryDepth = Archive::kMaxDirectoryDepth;
constexpr size_t kMaxPathLength = Archive::kMaxPathLength;
constexpr uint64_t kMaxArchiveSize = 0x7fffffff;

// Host directories open relative to an open ancestor at most this many
// levels up: opening one costs the same at any depth, and the walk holds
// one descriptor per kAnchorSpan levels.
constexpr int kAnchorSpan = 32;

struct Node {
  bool directory = false;
  // Files only: the host file, relative to DIR when `in_tree`.
  std::string host_file;
  bool in_tree = false;
  // The ARCHIVE_PATH of the mapping that made the node, empty for DIR's own
  // entries.
  std::string_view mapping;
  std::map<std::string, std::unique_ptr<Node>> children;  // directories only
  Node* parent = nullptr;
  int32_t index = 0;
  uint64_t offset = 0;
  // Files: the size found on the host, then the size packed.
  uint64_t length = 0;
};

[[noreturn]] void fail(const std::string& message) {
  throw std::runtime_error(message);
}

std::string join(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

// An open descriptor, closed when dropped.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) {
      close(fd_);
    }
    fd_ = -1;
  }

 private:
  int fd_;
};

// Refuses a name that no directory can hold: the archive path of a
// mapping cannot step through "." or "..".
void check_name(const std::string& name, const std::string& where) {
  if (name.empty() || name == "." || name == "..") {
    fail("invalid name \"" + name + "\" in " + where);
  }
}

Node* child_directory(Node* parent,
                      const std::string& name,
                      const std::string& where,
                      std::string_view mapping) {
  std::unique_ptr<Node>& slot = parent->children[name];
  if (!slot) {
    slot = std::make_unique<Node>();
    slot->directory = true;
    slot->parent = parent;
    slot->mapping = mapping;
  } else if (!slot->directory) {
    fail("\"" + where + "\" needs \"" + name +
         "\" as a directory, but it is a file");
  }
  return slot.get();
}

// A new file node for `name`, replacing a file of that name.
Node* add_file(Node* parent,
               const std::string& name,
               const std::string& where) {
  std::unique_ptr<Node>& slot = parent->children[name];
  if (slot && slot->directory) {
    fail("\"" + where + "\" is a directory in the archive, not a file");
  }
  slot = std::make_unique<Node>();
  slot->parent = parent;
  return slot.get();
}

bool excluded(const std::string& name,
              const std::vector<std::string>& excludes) {
  for (const std::string& pattern : excludes) {
    if (fnmatch(pattern.c_str(), name.c_str(), 0) == 0) {
      return true;
    }
  }
  return false;
}

// DIR, read by descriptor: its directories (symbolic links followed) and its
// regular files but the excluded ones. A directory that check_limits
// refuses for its name, depth or path is taken without its contents.
class HostTree {
 public:
  HostTree(const std::string& root, const std::vector<std::string>& excludes)
      : root_path_(root), excludes_(excludes), root_(open_root(root)) {}

  // Adds DIR's entries under `root`.
  void add(Node* root) {
    struct stat status;
    if (fstat(root_.get(), &status) != 0) {
      fail("cannot list " + root_path_ + ": " + std::strerror(errno));
    }
    add_directory(root, status, root_.get(), ".", kAnchorSpan, "", 0);
  }

  // Opens the file of DIR at `relative` to read. It may have become
  // something else since the walk: the open does not wait, as it would for
  // a FIFO's writer, and anything but a regular file is refused.
  int open_file(const std::string& relative) const {
    Descriptor file(
        open_relative(relative, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat status;
    if (file.get() < 0 || fstat(file.get(), &status) != 0) {
      fail("cannot open " + host_path(relative) + ": " + std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
      fail("\"" + host_path(relative) + "\" is not a regular file");
    }
    const int flags = fcntl(file.get(), F_GETFL);
    if (flags < 0 || fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      fail("cannot open " + host_path(relative) + ": " + std::strerror(errno));
    }
    return file.release();
  }

  // The host's name for `path` under DIR.
  std::string host_path(const std::string& path) const {
    return path.empty() ? root_path_ : root_path_ + "/" + path;
  }

 private:
  struct Entry {
    std::string name;
    struct stat status;
  };

  // Opens `relative` under DIR with `flags`; -1 with errno set when it
  // cannot. The directory part opens first, so that a path of
  // kMaxPathLength bytes stays within what one system call takes.
  int open_relative(const std::string& relative, int flags) const {
    const size_t slash = relative.rfind('/');
    if (slash == std::string::npos) {
      return openat(root_.get(), relative.c_str(), flags);
    }
    const Descriptor directory(openat(root_.get(),
                                      relative.substr(0, slash).c_str(),
                                      O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() < 0) {
      return -1;
    }
    return openat(directory.get(), relative.c_str() + slash + 1, flags);
  }

  static int open_root(const std::string& root) {
    struct stat status;
    if (stat(root.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
      fail("\"" + root + "\" is not a directory");
    }
    const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      fail("cannot list " + root + ": " + std::strerror(errno));
    }
    return fd;
  }

  // Adds the directory at `relative` under the open directory `anchor`,
  // `span` levels below it, with `status`; `path` is its archive path (""
  // for DIR) at `depth`. A directory kAnchorSpan levels below its anchor
  // becomes the anchor of its subdirectories.
  void add_directory(Node* node,
                     const struct stat& status,
                     int anchor,
                     const std::string& relative,
                     int span,
                     const std::string& path,
                     int depth) {
    for (const auto& [device, inode] : ancestors_) {
      if (device == status.st_dev && inode == status.st_ino) {
        fail("\"" + host_path(path) + "\" loops back to a directory above it");
      }
    }
    Descriptor dir(
        openat(anchor, relative.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
      fail("cannot list " + host_path(path) + ": " + std::strerror(errno));
    }
    const std::vector<Entry> entries = list(dir.get(), path);
    std::string prefix = relative + "/";
    if (span == kAnchorSpan) {
      anchor = dir.get();
      span = 0;
      prefix.clear();
    } else {
      dir.reset();
    }
    ancestors_.emplace_back(status.st_dev, status.st_ino);
    for (const Entry& entry : entries) {
      const std::string where = join(path, entry.name);
      if (S_ISDIR(entry.status.st_mode)) {
        Node* child = child_directory(node, entry.name, where, {});
        // check_limits refuses the directory; nothing below it matters.
        if (entry.name.size() > kMaxNameLength || depth >= kMaxDirectoryDepth ||
            where.size() > kMaxPathLength) {
          continue;
        }
        add_directory(child, entry.status, anchor, prefix + entry.name,
                      span + 1, where, depth + 1);
      } else if (S_ISREG(entry.status.st_mode) &&
                 !excluded(entry.name, excludes_)) {
        Node* file = add_file(node, entry.name, where);
        file->host_file = where;
        file->in_tree = true;
        file->length = static_cast<uint64_t>(entry.status.st_size);
      }
    }
    ancestors_.pop_back();
  }

  // The entries of the directory open as `fd` but "." and "..", sorted as
  // the archive sorts them, each with the status of what it names; a name
  // that leads nowhere (a dangling link) is left out. In that order the walk
  // meets a fault of the host tree where the reader's walk would.
  std::vector<Entry> list(int fd, const std::string& path) {
    const auto cannot_list = [&] {
      fail("cannot list " + host_path(path) + ": " + std::strerror(errno));
    };
    // The stream takes a descriptor of its own; `fd` stays open.
    const int own = dup(fd);
    DIR* stream = own < 0 ? nullptr : fdopendir(own);
    if (!stream) {
      if (own >= 0) {
        close(own);
      }
      cannot_list();
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> closer(stream, closedir);
    std::vector<Entry> entries;
    for (;;) {
      errno = 0;
      const dirent* record = readdir(stream);
      if (!record) {
        if (errno != 0) {
          cannot_list();
        }
        break;
      }
      const char* name = record->d_name;
      if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
        continue;
      }
      Entry& added = entries.emplace_back();
      added.name = name;
      if (fstatat(fd, name, &added.status, 0) != 0) {
        if (errno != ENOENT) {
          fail("cannot read " + host_path(join(path, added.name)) + ": " +
               std::strerror(errno));
        }
        entries.pop_back();
      }
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
  }

  std::string root_path_;
  const std::vector<std::string>& excludes_;
  const Descriptor root_;
  // Device and inode of each directory above the one being read, DIR first.
  std::vector<std::pair<dev_t, ino_t>> ancestors_;
};

void add_mapping(Node* root, const std::string& mapping) {
  const size_t equals = mapping.find('=');
  if (equals == std::string::npos) {
    fail("expected ARCHIVE_PATH=HOST_FILE, got \"" + mapping + "\"");
  }
  const std::string_view mapped = std::string_view(mapping).substr(0, equals);
  const std::string archive_path(mapped);
  const std::string host_file = mapping.substr(equals + 1);
  // Anything that reads as a file will do, a pipe as well.
  struct stat status;
  if (stat(host_file.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
    fail("\"" + host_file + "\" is not a readable file");
  }
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= archive_path.size()) {
    size_t slash = archive_path.find('/', start);
    if (slash == std::string::npos) {
      slash = archive_path.size();
    }
    if (slash > start) {
      components.push_back(archive_path.substr(start, slash - start));
    }
    start = slash + 1;
  }
  if (components.empty()) {
    fail("empty archive path in \"" + mapping + "\"");
  }
  Node* node = root;
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    check_name(components[i], archive_path);
    node = child_directory(node, components[i], archive_path, mapped);
  }
  check_name(components.back(), archive_path);
  Node* file = add_file(node, components.back(), archive_path);
  file->host_file = host_file;
  file->mapping = mapped;
  file->length =
      S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
}

// Refuses the first entry, in the order the reader walks them, whose name
// does not fit a record or that lies deeper or is longer than the reader
// takes. `path` is the directory's path, "" for the root, at `depth` (0 for
// the root).
void check_limits(const Node& directory, std::string& path, int depth) {
  for (const auto& [name, child] : directory.children) {
    const size_t parent_length = path.size();
    if (!path.empty()) {
      path += '/';
    }
    path += name;
    if (name.size() > kMaxNameLength) {
      const std::string where =
          child->mapping.empty() ? path : std::string(child->mapping);
      fail("name \"" + name + "\" in " + where + " is " +
           std::to_string(name.size()) + " bytes long; at most " +
           std::to_string(kMaxNameLength) + " fit");
    }
    if (path.size() > kMaxPathLength) {
      fail("path \"" + path + "\" is " + std::to_string(path.size()) +
           " bytes long; at most " + std::to_string(kMaxPathLength) + " fit");
    }
    if (child->directory) {
      if (depth >= kMaxDirectoryDepth) {
        fail("directory \"" + path + "\" is nested " +
             std::to_string(depth + 1) + " deep; at most " +
             std::to_string(kMaxDirectoryDepth) + " fit");
      }
      check_limits(*child, path, depth + 1);
    }
    path.resize(parent_length);
  }
}

// Extent indices in depth-first pre-order, the root first.
void number(Node* node, std::vector<Node*>* extents) {
  node->index = static_cast<int32_t>(extents->size());
  extents->push_back(node);
  for (auto& [name, child] : node->children) {
    number(child.get(), extents);
  }
}

void put32(std::string* out, uint64_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  const char bytes[4] = {
      static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
      static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  out->append(bytes, sizeof(bytes));
}

void put_record(std::string* out,
                int32_t extent_index,
                const std::string& name) {
  put32(out, static_cast<uint32_t>(extent_index));
  std::string field(kDirectoryRecordSize - 4, '\0');
  field.replace(0, name.size(), name);
  out->append(field);
}

// The signals whose default action ends the process and that come from
// outside the run: from kill or a terminal, a timer the caller set, or a
// CPU-time limit. The temporary goes with them, as with the real-time
// signals, which end a process too. Faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE,
// SIGABRT, SIGTRAP, SIGSYS) are left alone.
constexpr int kEndingSignals[] = {
    SIGHUP,    SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1,
    SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Ignored, so that passing a file-size limit or writing to a closed pipe
// fails the write (EFBIG, EPIPE) and the run ends as any failed one does.
constexpr int kIgnoredSignals[] = {SIGXFSZ, SIGPIPE};

// Calls `f` with each ending signal.
template <typename F>
void for_each_ending_signal(F f) {
  for (int ending : kEndingSignals) {
    f(ending);
  }
#ifdef SIGRTMIN
  for (int ending = SIGRTMIN; ending <= SIGRTMAX; ++ending) {
    f(ending);
  }
#endif
}

// The temporary's path while it exists, else empty, for the signal handler.
char g_temporary_path[PATH_MAX];

sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for_each_ending_signal([&set](int ending) { sigaddset(&set, ending); });
  return set;
}

// Removes the temporary, then ends the run as the signal would have: the
// handler is reset on entry (SA_RESETHAND), so the raised signal, held
// until the handler returns, takes its default action.
void remove_temporary_and_end(int ending) {
  if (g_temporary_path[0] != '\0') {
    unlink(g_temporary_path);
  }
  raise(ending);
}

// Catches the ending signals and ignores kIgnoredSignals, but leaves alone
// those the caller ignores (as under nohup).
void set_signal_actions() {
  struct sigaction action = {};
  action.sa_handler = remove_temporary_and_end;
  action.sa_mask = ending_signals();
  action.sa_flags = SA_RESETHAND;
  for_each_ending_signal([&action](int ending) {
    struct sigaction previous;
    if (sigaction(ending, nullptr, &previous) == 0 &&
        previous.sa_handler != SIG_IGN) {
      sigaction(ending, &action, nullptr);
    }
  });
  for (int ignored : kIgnoredSignals) {
    signal(ignored, SIG_IGN);
  }
}

// Holds the ending signals back while the temporary comes and goes, so that
// the handler never sees a path being written or a file that is not ours.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    const sigset_t set = ending_signals();
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// A new file beside `output`, under a name of its own, that commit()
// renames to `output`; removed when it is dropped uncommitted or the run
// ends by an ending signal. One at a time.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& output) : output_(output) {
    const std::string pattern = output + ".XXXXXX";
    if (pattern.size() >= sizeof(g_temporary_path)) {
      fail("cannot create " + pattern + ": " + std::strerror(ENAMETOOLONG));
    }
    set_signal_actions();
    const EndingSignalsHeld held;
    pattern.copy(g_temporary_path, pattern.size());
    g_temporary_path[pattern.size()] = '\0';
    fd_ = mkstemp(g_temporary_path);
    path_ = g_temporary_path;
    if (fd_ < 0) {
      const int error = errno;
      g_temporary_path[0] = '\0';
      fail("cannot create " + pattern + ": " + std::strerror(error));
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) {
      close(fd_);
    }
    if (!committed_) {
      const EndingSignalsHeld held;
      unlink(path_.c_str());
      g_temporary_path[0] = '\0';
    }
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Gives the file the mode a new file gets, then renames it to the output.
  void commit() {
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd_, 0666 & ~mask) != 0 || close(fd_) != 0) {
      fd_ = -1;
      fail("cannot write " + path_ + ": " + std::strerror(errno));
    }
    fd_ = -1;
    const EndingSignalsHeld held;
    if (rename(path_.c_str(), output_.c_str()) != 0) {
      fail("cannot rename " + path_ + " to " + output_ + ": " +
           std::strerror(errno));
    }
    g_temporary_path[0] = '\0';
    committed_ = true;
  }

 private:
  std::string output_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

void write_all(int fd, std::string_view bytes, const std::string& path) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      fail("cannot write " + path + ": " + std::strerror(errno));
    }
    written += static_cast<size_t>(n);
  }
}

// `at_least` when more bytes may follow.
std::string too_large(uint64_t size, const char* at_least = "") {
  return "the archive would be " + std::string(at_least) +
         std::to_string(size) + " bytes; at most " +
         std::to_string(kMaxArchiveSize) + " fit";
}

// Appends what is left to read from `from` (named `name`) to `to`; the
// number of bytes. Refuses more than `room` bytes, as the archive's size
// would then pass kMaxArchiveSize.
uint64_t append(int from,
                const std::string& name,
                const TemporaryFile& to,
                uint64_t room,
                std::vector<char>* buffer) {
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = read(from, buffer->data(), buffer->size());
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      fail("cannot read " + name + ": " + std::strerror(errno));
    }
    if (n == 0) {
      return total;
    }
    total += static_cast<uint64_t>(n);
    if (total > room) {
      fail(too_large(kMaxArchiveSize - room + total, "at least "));
    }
    write_all(to.fd(), std::string_view(buffer->data(), n), to.path());
  }
}

void pack(const std::string& output,
          const std::vector<std::string>& excludes,
          const std::string& input_dir,
          const std::vector<std::string>& mappings) {
  HostTree tree(input_dir, excludes);
  Node root;
  root.directory = true;
  tree.add(&root);
  for (const std::string& mapping : mappings) {
    add_mapping(&root, mapping);
  }
  std::string path;
  check_limits(root, path, 0);

  std::vector<Node*> extents;
  number(&root, &extents);

  uint64_t position = kHeaderSize + kExtentRecordSize * extents.size();
  for (Node* node : extents) {
    if (node->directory) {
      node->offset = position;
      node->length = kDirectoryRecordSize * (2 + node->children.size());
      position += node->length;
    }
  }
  const uint64_t data_start = position;
  for (Node* node : extents) {
    if (!node->directory) {
      position += node->length;
    }
  }
  if (position > kMaxArchiveSize) {
    fail(too_large(position));
  }

  // The files' bytes stream in from their host files behind the space the
  // tables take, which are written once every file's length is known.
  TemporaryFile temporary(output);
  if (lseek(temporary.fd(), static_cast<off_t>(data_start), SEEK_SET) < 0) {
    fail("cannot write " + temporary.path() + ": " + std::strerror(errno));
  }
  std::vector<char> buffer(1 << 16);
  position = data_start;
  for (Node* node : extents) {
    if (node->directory) {
      continue;
    }
    const std::string name =
        node->in_tree ? tree.host_path(node->host_file) : node->host_file;
    // A mapped file may be a pipe: its open waits for the writer.
    const Descriptor file(
        node->in_tree ? tree.open_file(node->host_file)
                      : open(node->host_file.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
      fail("cannot open " + name + ": " + std::strerror(errno));
    }
    node->offset = position;
    node->length = append(file.get(), name, temporary,
                          kMaxArchiveSize - position, &buffer);
    position += node->length;
  }

  std::string header_and_tables;
  put32(&header_and_tables, 0);
  put32(&header_and_tables, kHeaderSize);
  put32(&header_and_tables, kExtentRecordSize * extents.size());
  for (Node* node : extents) {
    put32(&header_and_tables,
          static_cast<uint32_t>(node->directory ? kExtentDirectory
                                                : kExtentFile));
    put32(&header_and_tables, static_cast<uint32_t>(node->index));
    put32(&header_and_tables, node->offset);
    put32(&header_and_tables, node->length);
  }
  for (Node* node : extents) {
    if (!node->directory) {
      continue;
    }
    put_record(&header_and_tables, node->index, ".");
    put_record(&header_and_tables,
               node->parent ? node->parent->index : node->index, "..");
    for (auto& [name, child] : node->children) {
      put_record(&header_and_tables, child->index, name);
    }
  }
  if (lseek(temporary.fd(), 0, SEEK_SET) < 0) {
    fail("cannot write " + temporary.path() + ": " + std::strerror(errno));
  }
  write_all(temporary.fd(), header_and_tables, temporary.path());
  temporary.commit();
}

void usage() {
  std::cerr << "usage: qarx_pack -o OUT [--exclude GLOB]... DIR "
               "[ARCHIVE_PATH=HOST_FILE]...\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::string output;
  std::vector<std::string> excludes;
  std::string input_dir;
  std::vector<std::string> mappings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-o" || arg == "--exclude") {
      if (i + 1 >= argc) {
        usage();
        return 2;
      }
      (arg == "-o" ? output : excludes.emplace_back()) = argv[++i];
    } else if (input_dir.empty()) {
      input_dir = arg;
    } else {
      mappings.push_back(arg);
    }
  }
  if (output.empty() || input_dir.empty()) {
    usage();
    return 2;
  }
  try {
    pack(output, excludes, input_dir, mappings);
  } catch (const std::exception& error) {
    // The messages quote host paths and names, whatever bytes they hold.
    std::cerr << "qarx_pack: " << escape_control_bytes(error.what()) << "\n";
    return 1;
  }
  return 0;
}
