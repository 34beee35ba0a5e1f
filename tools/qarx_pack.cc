// qarx_pack: packs a directory tree, plus extra files mapped to archive
// paths, into a resource archive.
//
//   qarx_pack -o OUT [--exclude GLOB]... DIR [ARCHIVE_PATH=HOST_FILE]...
//
// Every regular file under DIR is packed under its path relative to DIR,
// except files whose base name matches an --exclude glob. A mapping adds
// HOST_FILE under ARCHIVE_PATH, creating its directories and replacing a
// file of DIR with the same path. Names are sorted bytewise, so the output
// depends only on the inputs. A tree the archive reader would refuse (names,
// nesting or paths beyond its limits) is refused here, naming the first
// path at fault; the output is written under a temporary name and renamed
// into place, so a failed run leaves no new file behind.
//
// Layout: a 12-byte header (reserved word, extent table offset, extent table
// length), the extent table (16-byte records: flags, idx, offset, length),
// the directory data (64-byte records: extent index, NUL-terminated name),
// then the file data. All integers are 32-bit little-endian. Extent 0 is
// the root; each directory begins with its "." and ".." records.
#include <fnmatch.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "base/archive/archive.h"
#include "base/archive/archive_file.h"

namespace {

namespace fs = std::filesystem;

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

struct Node {
  bool directory = false;
  std::string host_file;                                  // files only
  std::map<std::string, std::unique_ptr<Node>> children;  // directories only
  Node* parent = nullptr;
  int32_t index = 0;
  uint64_t offset = 0;
  uint64_t length = 0;
};

[[noreturn]] void fail(const std::string& message) {
  throw std::runtime_error(message);
}

void check_name(const std::string& name, const std::string& where) {
  if (name.empty() || name == "." || name == "..") {
    fail("invalid name \"" + name + "\" in " + where);
  }
  if (name.size() > kMaxNameLength) {
    fail("name \"" + name + "\" in " + where + " is " +
         std::to_string(name.size()) + " bytes long; at most " +
         std::to_string(kMaxNameLength) + " fit");
  }
}

Node* child_directory(Node* parent,
                      const std::string& name,
                      const std::string& where) {
  check_name(name, where);
  std::unique_ptr<Node>& slot = parent->children[name];
  if (!slot) {
    slot = std::make_unique<Node>();
    slot->directory = true;
    slot->parent = parent;
  } else if (!slot->directory) {
    fail("\"" + where + "\" needs \"" + name +
         "\" as a directory, but it is a file");
  }
  return slot.get();
}

void add_file(Node* parent,
              const std::string& name,
              const std::string& host_file,
              const std::string& where) {
  check_name(name, where);
  std::unique_ptr<Node>& slot = parent->children[name];
  if (slot && slot->directory) {
    fail("\"" + where + "\" is a directory in the archive, not a file");
  }
  slot = std::make_unique<Node>();
  slot->host_file = host_file;
  slot->parent = parent;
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

void add_tree(Node* node,
              const fs::path& host_dir,
              const std::string& archive_dir,
              const std::vector<std::string>& excludes) {
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(host_dir, error), end; !error && it != end;
       it.increment(error)) {
    entries.push_back(it->path());
  }
  if (error) {
    fail("cannot list " + host_dir.string() + ": " + error.message());
  }
  for (const fs::path& entry : entries) {
    const std::string name = entry.filename().string();
    const std::string where =
        archive_dir.empty() ? name : archive_dir + "/" + name;
    if (fs::is_directory(entry)) {
      add_tree(child_directory(node, name, where), entry, where, excludes);
    } else if (fs::is_regular_file(entry)) {
      if (!excluded(name, excludes)) {
        add_file(node, name, entry.string(), where);
      }
    }
  }
}

void add_mapping(Node* root, const std::string& mapping) {
  const size_t equals = mapping.find('=');
  if (equals == std::string::npos) {
    fail("expected ARCHIVE_PATH=HOST_FILE, got \"" + mapping + "\"");
  }
  const std::string archive_path = mapping.substr(0, equals);
  const std::string host_file = mapping.substr(equals + 1);
  if (!fs::is_regular_file(host_file)) {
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
    node = child_directory(node, components[i], archive_path);
  }
  add_file(node, components.back(), host_file, archive_path);
}

// Refuses the first path, in the order the reader walks them, that lies
// deeper or is longer than the reader takes. `path` is the directory's
// path, "" for the root, at `depth` (0 for the root).
void check_limits(const Node& directory, std::string& path, int depth) {
  for (const auto& [name, child] : directory.children) {
    const size_t parent_length = path.size();
    if (!path.empty()) {
      path += '/';
    }
    path += name;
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

// A new file beside `output`, under a name of its own, that commit()
// renames to `output`; removed when it is dropped uncommitted.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& output)
      : output_(output), path_(output + ".XXXXXX") {
    fd_ = mkstemp(path_.data());
    if (fd_ < 0) {
      fail("cannot create " + path_ + ": " + std::strerror(errno));
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (fd_ >= 0) {
      close(fd_);
    }
    if (!committed_) {
      unlink(path_.c_str());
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
    if (rename(path_.c_str(), output_.c_str()) != 0) {
      fail("cannot rename " + path_ + " to " + output_ + ": " +
           std::strerror(errno));
    }
    committed_ = true;
  }

 private:
  std::string output_;
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

void write_all(int fd, const std::string& bytes, const std::string& path) {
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

std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail("cannot open " + path + ": " + std::strerror(errno));
  }
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  if (in.bad()) {
    fail("cannot read " + path);
  }
  return bytes;
}

void pack(const std::string& output,
          const std::vector<std::string>& excludes,
          const std::string& input_dir,
          const std::vector<std::string>& mappings) {
  if (!fs::is_directory(input_dir)) {
    fail("\"" + input_dir + "\" is not a directory");
  }
  Node root;
  root.directory = true;
  add_tree(&root, input_dir, "", excludes);
  for (const std::string& mapping : mappings) {
    add_mapping(&root, mapping);
  }
  std::string path;
  check_limits(root, path, 0);

  std::vector<Node*> extents;
  number(&root, &extents);

  std::vector<std::string> contents(extents.size());
  uint64_t position = kHeaderSize + kExtentRecordSize * extents.size();
  for (Node* node : extents) {
    if (node->directory) {
      node->offset = position;
      node->length = kDirectoryRecordSize * (2 + node->children.size());
      position += node->length;
    }
  }
  for (size_t i = 0; i < extents.size(); ++i) {
    Node* node = extents[i];
    if (!node->directory) {
      contents[i] = read_host_file(node->host_file);
      node->offset = position;
      node->length = contents[i].size();
      position += node->length;
    }
  }
  if (position > kMaxArchiveSize) {
    fail("the archive would be " + std::to_string(position) +
         " bytes; at most " + std::to_string(kMaxArchiveSize) + " fit");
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

  TemporaryFile temporary(output);
  write_all(temporary.fd(), header_and_tables, temporary.path());
  for (const std::string& bytes : contents) {
    write_all(temporary.fd(), bytes, temporary.path());
  }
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
    std::cerr << "qarx_pack: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
