// The Linux answers behind the named machine values. Integers keep the
// widths of the BSD interface: counts and flags 4 bytes, sizes and clocks 8.
// Names with no honest Linux source (translation state, bus clock,
// engineering-sample flag, release type) and the performance levels of a
// host without hybrid core types read as missing.
#include "platform/sysctl.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

namespace platform {

namespace {

constexpr char kCpuDir[] = "/sys/devices/system/cpu";

std::optional<std::string> read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

// The first line of a small /sys or /proc file, without its line feed.
std::optional<std::string> read_line(const std::string& path) {
  std::optional<std::string> text = read_text_file(path);
  if (!text) return std::nullopt;
  std::string line = text->substr(0, text->find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<uint64_t> parse_unsigned(const std::string& text) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  char* end = nullptr;
  unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  return value;
}

// A CPU list such as "0-3,8,10-11".
std::vector<int> parse_cpu_list(const std::string& text) {
  std::vector<int> cpus;
  std::stringstream in(text);
  std::string range;
  while (std::getline(in, range, ',')) {
    size_t dash = range.find('-');
    std::optional<uint64_t> first = parse_unsigned(range.substr(0, dash));
    std::optional<uint64_t> last =
        dash == std::string::npos ? first : parse_unsigned(range.substr(dash + 1));
    if (!first || !last || *last < *first || *last > 65535) continue;
    for (uint64_t cpu = *first; cpu <= *last; ++cpu) cpus.push_back(static_cast<int>(cpu));
  }
  return cpus;
}

std::vector<int> online_cpus() {
  std::optional<std::string> list = read_line(std::string(kCpuDir) + "/online");
  return list ? parse_cpu_list(*list) : std::vector<int>();
}

std::string topology_path(int cpu, const char* item) {
  return std::string(kCpuDir) + "/cpu" + std::to_string(cpu) + "/topology/" + item;
}

// "hw.physicalcpu" and "hw.packages" for a set of CPUs: distinct cores
// (their thread-sibling sets) and distinct packages. Nothing when the
// topology is not published.
std::optional<uint64_t> count_cores(const std::vector<int>& cpus) {
  std::set<std::string> cores;
  for (int cpu : cpus) {
    std::optional<std::string> siblings = read_line(topology_path(cpu, "thread_siblings_list"));
    if (!siblings) return std::nullopt;
    cores.insert(*siblings);
  }
  if (cores.empty()) return std::nullopt;
  return cores.size();
}

std::optional<uint64_t> count_packages(const std::vector<int>& cpus) {
  std::set<std::string> packages;
  for (int cpu : cpus) {
    std::optional<std::string> id = read_line(topology_path(cpu, "physical_package_id"));
    if (!id) return std::nullopt;
    packages.insert(*id);
  }
  if (packages.empty()) return std::nullopt;
  return packages.size();
}

// The value of the first "key : value" line of /proc/cpuinfo with that key.
std::optional<std::string> cpuinfo_field(const std::string& key) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    if (name != key) continue;
    size_t start = line.find_first_not_of(' ', colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return std::nullopt;
}

std::optional<bool> cpuinfo_has_flag(const std::string& flag) {
  std::optional<std::string> flags = cpuinfo_field("flags");
  if (!flags) return std::nullopt;
  std::stringstream in(*flags);
  std::string word;
  while (in >> word) {
    if (word == flag) return true;
  }
  return false;
}

// The nominal clock: the frequency driver's base frequency, else, on a
// processor without APERF/MPERF (a virtual machine), the kernel's reported
// clock, which is then the constant TSC rate.
std::optional<uint64_t> nominal_frequency_hz() {
  std::optional<std::string> base =
      read_line(std::string(kCpuDir) + "/cpu0/cpufreq/base_frequency");
  if (base) {
    if (std::optional<uint64_t> khz = parse_unsigned(*base); khz && *khz) return *khz * 1000;
  }
  std::optional<bool> aperfmperf = cpuinfo_has_flag("aperfmperf");
  if (!aperfmperf || *aperfmperf) return std::nullopt;
  std::optional<std::string> mhz = cpuinfo_field("cpu MHz");
  if (!mhz || mhz->empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(mhz->c_str(), &end);
  if (end == mhz->c_str() || !(value > 0) || value > 1e6) return std::nullopt;
  return static_cast<uint64_t>(value * 1e6 + 0.5);
}

// Size in bytes of one cache of `cpu` ("32K", "8192K", "1M").
std::optional<uint64_t> cache_size(int cpu, int level, const std::string& type) {
  for (int index = 0; index < 16; ++index) {
    std::string dir =
        std::string(kCpuDir) + "/cpu" + std::to_string(cpu) + "/cache/index" + std::to_string(index);
    std::optional<std::string> level_text = read_line(dir + "/level");
    if (!level_text) break;
    std::optional<std::string> type_text = read_line(dir + "/type");
    if (parse_unsigned(*level_text) != static_cast<uint64_t>(level) || type_text != type) continue;
    std::optional<std::string> size_text = read_line(dir + "/size");
    if (!size_text) return std::nullopt;
    std::optional<uint64_t> size = parse_unsigned(*size_text);
    if (!size) return std::nullopt;
    switch (size_text->back()) {
      case 'K': return *size << 10;
      case 'M': return *size << 20;
      case 'G': return *size << 30;
      default: return *size;
    }
  }
  return std::nullopt;
}

// The core types of a hybrid processor, fastest first, as the kernel's
// per-type PMU devices list them; empty on a host with one core type.
std::vector<std::vector<int>> performance_levels() {
  std::vector<std::vector<int>> levels;
  for (const char* device : {"/sys/devices/cpu_core/cpus", "/sys/devices/cpu_atom/cpus"}) {
    std::optional<std::string> list = read_line(device);
    if (!list) return {};
    std::vector<int> cpus = parse_cpu_list(*list);
    if (cpus.empty()) return {};
    levels.push_back(cpus);
  }
  return levels;
}

std::optional<uint64_t> perflevel_value(size_t level, const std::string& field) {
  std::vector<std::vector<int>> levels = performance_levels();
  if (level >= levels.size()) return std::nullopt;
  const std::vector<int>& cpus = levels[level];
  if (field == "logicalcpu") return cpus.size();
  if (field == "physicalcpu") return count_cores(cpus);
  if (field == "l1icachesize") return cache_size(cpus.front(), 1, "Instruction");
  if (field == "l1dcachesize") return cache_size(cpus.front(), 1, "Data");
  if (field == "l2cachesize") return cache_size(cpus.front(), 2, "Unified");
  if (field == "l3cachesize") return cache_size(cpus.front(), 3, "Unified");
  return std::nullopt;
}

std::optional<std::string> u32(std::optional<uint64_t> value) {
  if (!value) return std::nullopt;
  return sysctl_bytes_u32(static_cast<unsigned int>(*value));
}

std::optional<std::string> u64(std::optional<uint64_t> value) {
  if (!value) return std::nullopt;
  return sysctl_bytes_u64(*value);
}

std::optional<uint64_t> positive_sysconf(int name) {
  long value = sysconf(name);
  if (value <= 0) return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::optional<std::string> flag_value(const std::string& flag) {
  std::optional<bool> present = cpuinfo_has_flag(flag);
  if (!present) return std::nullopt;
  return sysctl_bytes_u32(*present ? 1 : 0);
}

// "hw.perflevel<N>.<field>"
std::optional<std::string> perflevel_sysctl(const std::string& name) {
  const std::string prefix = "hw.perflevel";
  if (name.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
  size_t dot = name.find('.', prefix.size());
  std::string digits = name.substr(prefix.size(), dot - prefix.size());
  if (dot == std::string::npos || digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return u32(perflevel_value(std::stoul(digits), name.substr(dot + 1)));
}

using Reader = std::function<std::optional<std::string>()>;

const std::map<std::string, Reader>& readers() {
  static const std::map<std::string, Reader> kReaders = {
      {"hw.logicalcpu", [] { return u32(positive_sysconf(_SC_NPROCESSORS_ONLN)); }},
      {"hw.ncpu", [] { return u32(positive_sysconf(_SC_NPROCESSORS_CONF)); }},
      {"hw.physicalcpu", [] { return u32(count_cores(online_cpus())); }},
      {"hw.packages", [] { return u32(count_packages(online_cpus())); }},
      {"hw.cpufrequency", [] { return u64(nominal_frequency_hz()); }},
      {"hw.memsize",
       [] {
         std::optional<uint64_t> pages = positive_sysconf(_SC_PHYS_PAGES);
         std::optional<uint64_t> page = positive_sysconf(_SC_PAGESIZE);
         if (!pages || !page) return std::optional<std::string>();
         return u64(*pages * *page);
       }},
      {"hw.pagesize", [] { return u64(positive_sysconf(_SC_PAGESIZE)); }},
      {"hw.optional.avx512f", [] { return flag_value("avx512f"); }},
      {"hw.optional.avx512vnni", [] { return flag_value("avx512_vnni"); }},
      {"machdep.cpu.logical_per_package",
       [] {
         if (std::optional<std::string> siblings = cpuinfo_field("siblings"))
           if (std::optional<uint64_t> n = parse_unsigned(*siblings); n && *n) return u32(n);
         std::optional<std::string> list = read_line(topology_path(0, "package_cpus_list"));
         if (!list) return std::optional<std::string>();
         std::vector<int> cpus = parse_cpu_list(*list);
         if (cpus.empty()) return std::optional<std::string>();
         return u32(cpus.size());
       }},
      {"hw.model",
       [] {
         std::optional<std::string> product = read_line("/sys/class/dmi/id/product_name");
         if (!product || product->empty()) return std::optional<std::string>();
         return std::optional<std::string>(sysctl_bytes_text(*product));
       }},
      {"hw.nperflevels",
       [] {
         size_t levels = performance_levels().size();
         if (levels == 0) return std::optional<std::string>();
         return std::optional<std::string>(sysctl_bytes_u32(static_cast<unsigned int>(levels)));
       }},
  };
  return kReaders;
}

}  // namespace

std::optional<std::string> host_sysctl(const std::string& name) {
  const std::map<std::string, Reader>& table = readers();
  auto it = table.find(name);
  if (it != table.end()) return it->second();
  return perflevel_sysctl(name);
}

}  // namespace platform
