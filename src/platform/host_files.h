// Reads of the host's own files (/proc, /sys, the PCI name database) for the
// platform layer, all under one root folder: "/" on the live system, another
// folder while a ScopedHostRoot is alive, so that tests run the real readers
// against a recorded machine. Every read goes to the file again, except
// within a machine probe (platform/probe.h), where the first reading of a
// file serves the later ones. Answers that come from calls rather than files
// (uname, CPUID, sysconf's page size, the executable's path) have their own
// fakes and do not look at the root.
#ifndef PLATFORM_HOST_FILES_H_
#define PLATFORM_HOST_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The folder that stands for "/" now.
const std::string& host_root();

// `path`, an absolute path as on the live host ("/proc/cpuinfo"), under the
// current root.
std::string host_path(const std::string& path);

// The whole content of a regular file under the root; nullopt when it is
// missing, not a regular file (a folder, a pipe), unreadable or larger than
// 16 MiB. Never blocks on a pipe.
std::optional<std::string> read_host_file(const std::string& path);

// The start of a regular file under the root: its content up to the first
// `mark` and maybe some bytes past it, or the whole content when the mark is
// missing; nullopt as read_host_file. Reads in small steps, so that a /proc
// file made record by record (/proc/cpuinfo) costs the kernel only the first
// records.
std::optional<std::string> read_host_file_until(const std::string& path,
                                                std::string_view mark);

// The first line of a small /sys or /proc file: up to its line feed or
// first NUL, without trailing blanks, tabs or carriage returns; nullopt as
// read_host_file.
std::optional<std::string> read_host_line(const std::string& path);

// True when something (a file, folder, pipe) is at `path` under the root,
// readable or not; tells a missing file from an unreadable one.
bool host_file_exists(const std::string& path);

// The entry names of a folder under the root, sorted, without "." and "..";
// empty when it is missing or unreadable.
std::vector<std::string> list_host_directory(const std::string& path);

// Strict number texts as the kernel writes them. Decimal digits only (no
// sign, blank or suffix), nullopt on overflow or anything else.
std::optional<uint64_t> parse_decimal(const std::string& text);
// Like parse_decimal with one optional leading '-'.
std::optional<int64_t> parse_signed_decimal(const std::string& text);
// Hexadecimal digits with an optional "0x"; nullopt as parse_decimal.
std::optional<uint64_t> parse_hexadecimal(const std::string& text);

// A kernel CPU list such as "0-3,8,10-11", in ascending order without
// repeats; nullopt when any part is malformed ("0-", "3-1", "x", ",") or
// names a CPU above 65535. The empty text is the empty list. Costs time in
// proportion to the text's length plus the CPU bound, however often its
// ranges repeat or overlap.
std::optional<std::vector<int>> parse_cpu_list(const std::string& text);

// While alive, every host file read above looks under `root` instead of
// "/". Restores the previous root on destruction. Not for use across
// threads.
class ScopedHostRoot {
 public:
  explicit ScopedHostRoot(std::string root);
  ~ScopedHostRoot();
  ScopedHostRoot(const ScopedHostRoot&) = delete;
  ScopedHostRoot& operator=(const ScopedHostRoot&) = delete;

 private:
  std::string root_;
  const std::string* previous_;
};

}  // namespace platform

#endif  // PLATFORM_HOST_FILES_H_
