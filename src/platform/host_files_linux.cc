#include "platform/host_files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "platform/probe.h"

namespace platform {

namespace {

// Larger than any /proc or /sys file the layer reads, and than pci.ids.
constexpr size_t kMaxFileSize = 16u << 20;
// The highest CPU number a list may name; the kernel's own limit
// (CONFIG_NR_CPUS, at most 8192) is far below it.
constexpr uint64_t kMaxCpu = 65535;
// Read sizes: whole files, and the start of a file. A /proc file made record
// by record answers a read with every record that fits, so the short step
// keeps that to about two /proc/cpuinfo records.
constexpr size_t kReadStep = 8192;
constexpr size_t kShortReadStep = 2048;

const std::string* g_root = nullptr;

const std::string& default_root() {
  static const std::string* root = new std::string("/");
  return *root;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0)
      close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

const std::string& host_root() {
  return g_root != nullptr ? *g_root : default_root();
}

std::string host_path(const std::string& path) {
  const std::string& root = host_root();
  if (root == "/")
    return path;
  std::string joined = root;
  while (joined.size() > 1 && joined.back() == '/')
    joined.pop_back();
  if (path.empty() || path.front() != '/')
    joined.push_back('/');
  return joined + path;
}

namespace {

// Reads a regular file under the root `step` bytes at a time until its end
// or until `done(content)`.
template <typename Done>
std::optional<std::string> read_regular_file(const std::string& path,
                                             size_t step,
                                             Done done) {
  // O_NONBLOCK: opening a pipe must not wait for a writer.
  FileDescriptor fd(
      open(host_path(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0)
    return std::nullopt;
  struct stat info {};
  if (fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::nullopt;
  std::string content;
  char buffer[kReadStep];
  for (;;) {
    const ssize_t count =
        read(fd.get(), buffer, std::min(step, sizeof(buffer)));
    if (count < 0) {
      if (errno == EINTR)
        continue;
      return std::nullopt;
    }
    if (count == 0)
      break;
    content.append(buffer, static_cast<size_t>(count));
    if (content.size() > kMaxFileSize)
      return std::nullopt;
    if (done(content))
      break;
  }
  return content;
}

}  // namespace

namespace {

// Within a machine probe, the reading kept under `key`, made by `read` the
// first time; outside every probe, `read()`.
template <typename Read>
std::optional<std::string> shared_reading(const std::string& key, Read read) {
  ScopedMachineProbe* probe = ScopedMachineProbe::current();
  if (probe == nullptr)
    return read();
  auto& files = probe->files();
  auto kept = files.find(key);
  if (kept != files.end())
    return kept->second;
  std::optional<std::string> content = read();
  files.emplace(key, content);
  return content;
}

// Probe keys: the whole file, and its start up to a mark.
std::string whole_key(const std::string& path) {
  return "whole:" + host_path(path);
}

std::string start_key(const std::string& path, std::string_view mark) {
  std::string key = "start:";
  key.append(mark);
  key.push_back('\0');
  return key + host_path(path);
}

}  // namespace

std::optional<std::string> read_host_file(const std::string& path) {
  return shared_reading(whole_key(path), [&] {
    return read_regular_file(path, kReadStep,
                             [](const std::string&) { return false; });
  });
}

std::optional<std::string> read_host_file_until(const std::string& path,
                                                std::string_view mark) {
  // The whole file, when a probe holds it, serves as well as its start.
  if (ScopedMachineProbe* probe = ScopedMachineProbe::current()) {
    auto whole = probe->files().find(whole_key(path));
    if (whole != probe->files().end())
      return whole->second;
  }
  return shared_reading(start_key(path, mark), [&] {
    size_t searched = 0;
    return read_regular_file(
        path, kShortReadStep, [&](const std::string& content) {
          // The mark may straddle two reads.
          const size_t from =
              searched >= mark.size() ? searched - mark.size() + 1 : 0;
          searched = content.size();
          return std::string_view(content).find(mark, from) !=
                 std::string_view::npos;
        });
  });
}

std::optional<std::string> read_host_line(const std::string& path) {
  std::optional<std::string> text = read_host_file(path);
  if (!text)
    return std::nullopt;
  std::string line =
      text->substr(0, text->find_first_of(std::string("\n\0", 2)));
  while (!line.empty() &&
         (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
    line.pop_back();
  return line;
}

bool host_file_exists(const std::string& path) {
  struct stat info {};
  return stat(host_path(path).c_str(), &info) == 0;
}

std::vector<std::string> list_host_directory(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(host_path(path).c_str());
  if (dir == nullptr)
    return names;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names.push_back(std::move(name));
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<uint64_t> parse_decimal(const std::string& text) {
  if (text.empty())
    return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (!is_digit(c))
      return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
      return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<int64_t> parse_signed_decimal(const std::string& text) {
  const bool negative = !text.empty() && text.front() == '-';
  std::optional<uint64_t> magnitude =
      parse_decimal(negative ? text.substr(1) : text);
  if (!magnitude)
    return std::nullopt;
  const uint64_t limit =
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (*magnitude > limit + (negative ? 1 : 0))
    return std::nullopt;
  if (negative)
    return static_cast<int64_t>(0 - *magnitude);
  return static_cast<int64_t>(*magnitude);
}

std::optional<uint64_t> parse_hexadecimal(const std::string& text) {
  size_t start = 0;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    start = 2;
  if (start == text.size())
    return std::nullopt;
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    uint64_t digit = 0;
    if (is_digit(c))
      digit = static_cast<uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<uint64_t>(c - 'A' + 10);
    else
      return std::nullopt;
    if (value >> 60)
      return std::nullopt;
    value = (value << 4) | digit;
  }
  return value;
}

std::optional<std::vector<int>> parse_cpu_list(const std::string& text) {
  std::vector<int> cpus;
  if (text.empty())
    return cpus;
  // The kernel writes its ranges in ascending order without overlap; they
  // are copied out as they come. From the first range that goes back on
  // what came before, each first CPU keeps only the highest last CPU of its
  // ranges and one sweep joins them at the end, so that repeated and
  // overlapping ranges cost no work per CPU: the whole costs the text's
  // length plus the CPU bound.
  std::vector<int32_t> reach;  // per first CPU; -1 where no range starts
  std::string_view rest = text;
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view range = rest.substr(0, comma);
    const size_t dash = range.find('-');
    std::optional<uint64_t> first =
        parse_decimal(std::string(range.substr(0, dash)));
    std::optional<uint64_t> last =
        dash == std::string_view::npos
            ? first
            : parse_decimal(std::string(range.substr(dash + 1)));
    if (!first || !last || *last < *first || *last > kMaxCpu)
      return std::nullopt;
    const int from = static_cast<int>(*first);
    const int to = static_cast<int>(*last);
    if (reach.empty() && (cpus.empty() || from > cpus.back())) {
      for (int cpu = from; cpu <= to; ++cpu)
        cpus.push_back(cpu);
    } else {
      if (reach.empty()) {
        reach.assign(kMaxCpu + 1, -1);
        for (int cpu : cpus)
          reach[cpu] = cpu;
        cpus.clear();
      }
      reach[from] = std::max(reach[from], to);
    }
    if (comma == std::string_view::npos)
      break;
    rest.remove_prefix(comma + 1);
  }
  if (!reach.empty()) {
    int32_t end = -1;
    for (int cpu = 0; cpu <= static_cast<int>(kMaxCpu); ++cpu) {
      end = std::max(end, reach[cpu]);
      if (cpu <= end)
        cpus.push_back(cpu);
    }
  }
  return cpus;
}

ScopedHostRoot::ScopedHostRoot(std::string root)
    : root_(std::move(root)), previous_(g_root) {
  g_root = &root_;
}

ScopedHostRoot::~ScopedHostRoot() {
  g_root = previous_;
}

}  // namespace platform
