// The Linux answers behind the named machine values, read from /proc and
// /sys under the host root (platform/host_files.h) and, for the clock, from
// CPUID (platform/cpu.h). Integers keep the widths of the BSD interface:
// counts and flags 4 bytes, sizes and clocks 8.
// Names with no honest Linux source (translation state, bus clock,
// engineering-sample flag, release type) and the performance levels of a
// host without hybrid core types read as missing, and so does every value
// whose files are missing, unreadable or malformed.
#include "platform/sysctl.h"

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/cpu.h"
#include "platform/host_files.h"

namespace platform {

namespace {

constexpr char kCpuDir[] = "/sys/devices/system/cpu";
constexpr char kMemoryDir[] = "/sys/devices/system/memory";
constexpr char kCpuInfo[] = "/proc/cpuinfo";
constexpr char kMemInfo[] = "/proc/meminfo";
constexpr char kProductName[] = "/sys/class/dmi/id/product_name";
// The kernel's per-type PMU devices of a hybrid processor, fastest first.
constexpr const char* kCoreTypeLists[] = {"/sys/devices/cpu_core/cpus",
                                          "/sys/devices/cpu_atom/cpus"};
// More cache/indexN folders than any processor has.
constexpr int kMaxCacheIndex = 16;

using Cpus = std::vector<int>;

std::string cpu_path(int cpu, const std::string& item) {
  return std::string(kCpuDir) + "/cpu" + std::to_string(cpu) + "/" + item;
}

std::optional<Cpus> read_cpu_list(const std::string& path) {
  std::optional<std::string> line = read_host_line(path);
  if (!line)
    return std::nullopt;
  return parse_cpu_list(*line);
}

// "cpu" followed by digits only.
bool is_cpu_folder(const std::string& name) {
  return name.size() > 3 && name.compare(0, 3, "cpu") == 0 &&
         parse_decimal(name.substr(3)).has_value();
}

// Calls `visit(key, value)` for each line of /proc/cpuinfo text until it
// returns true: keys without their trailing blanks and tabs, values without
// leading blanks and tabs or trailing blanks and carriage returns; lines
// without a colon are skipped. With `first_block`, stops at the first empty
// line, which ends the first processor's lines.
template <typename Visit>
void visit_cpuinfo(std::string_view text, bool first_block, Visit visit) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view()
                                         : text.substr(end + 1);
    if (first_block && line.empty())
      break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos)
      continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t'))
      key.remove_suffix(1);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r'))
      value.remove_suffix(1);
    if (visit(key, value))
      break;
  }
}

// /proc/cpuinfo costs the kernel work for every processor it lists. Most
// names need only a line of the first processor, so its lines are read
// first, the whole file only when a name needs more. Read afresh on every
// call, but within a machine probe.
std::optional<std::string> cpuinfo_text(bool whole) {
  constexpr std::string_view kBlockEnd = "\n\n";
  return whole ? read_host_file(kCpuInfo)
               : read_host_file_until(kCpuInfo, kBlockEnd);
}

std::optional<std::string> find_field(bool whole, std::string_view key) {
  std::optional<std::string> text = cpuinfo_text(whole);
  if (!text)
    return std::nullopt;
  std::optional<std::string> found;
  visit_cpuinfo(*text, !whole, [&](std::string_view name,
                                   std::string_view value) {
    if (name != key)
      return false;
    found = std::string(value);
    return true;
  });
  return found;
}

// The value of the first /proc/cpuinfo line with that key.
std::optional<std::string> cpuinfo_field(const std::string& key) {
  if (std::optional<std::string> value = find_field(false, key))
    return value;
  return find_field(true, key);
}

std::optional<uint64_t> cpuinfo_processor_count() {
  std::optional<std::string> text = cpuinfo_text(true);
  if (!text)
    return std::nullopt;
  uint64_t count = 0;
  visit_cpuinfo(*text, false, [&](std::string_view name, std::string_view) {
    if (name == "processor")
      ++count;
    return false;
  });
  if (count == 0)
    return std::nullopt;
  return count;
}

// True when `word` is one of the blank-separated words of `words`.
bool has_word(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    const size_t start = words.find_first_not_of(" \t");
    if (start == std::string_view::npos)
      break;
    words.remove_prefix(start);
    const size_t end = std::min(words.find_first_of(" \t"), words.size());
    if (words.substr(0, end) == word)
      return true;
    words.remove_prefix(end);
  }
  return false;
}

std::optional<bool> cpuinfo_has_flag(const std::string& flag) {
  std::optional<std::string> flags = cpuinfo_field("flags");
  if (!flags)
    return std::nullopt;
  return has_word(*flags, flag);
}

// The CPUs online now; nullopt when the list is missing or malformed.
std::optional<Cpus> online_cpus() {
  std::optional<Cpus> cpus = read_cpu_list(std::string(kCpuDir) + "/online");
  if (!cpus || cpus->empty())
    return std::nullopt;
  return cpus;
}

// "hw.logicalcpu": the online CPUs, else the processors of /proc/cpuinfo.
std::optional<uint64_t> logical_cpus() {
  if (host_file_exists(std::string(kCpuDir) + "/online")) {
    std::optional<Cpus> cpus = online_cpus();
    if (!cpus)
      return std::nullopt;
    return cpus->size();
  }
  return cpuinfo_processor_count();
}

// "hw.ncpu": the CPUs the kernel has set up, online or not (its cpuN
// folders), else the processors of /proc/cpuinfo.
std::optional<uint64_t> configured_cpus() {
  uint64_t count = 0;
  for (const std::string& name : list_host_directory(kCpuDir)) {
    if (is_cpu_folder(name))
      ++count;
  }
  if (count > 0)
    return count;
  return cpuinfo_processor_count();
}

// The distinct CPU sets that the topology list `item` gives for `cpus`.
// Every CPU of a set has the same set, so a set is read once, through its
// first CPU, and the CPUs it names are not asked again: one read per core
// or package, not per CPU. Nothing when a list read is missing, malformed
// or empty; `fallback` is the list's older name, read when the file is
// absent.
std::optional<uint64_t> count_cpu_sets(const Cpus& cpus,
                                       const char* item,
                                       const char* fallback = nullptr) {
  std::set<Cpus> sets;
  std::set<int> covered;
  for (int cpu : cpus) {
    if (covered.count(cpu))
      continue;
    std::string path = cpu_path(cpu, item);
    std::optional<Cpus> members = read_cpu_list(path);
    if (!members && fallback && !host_file_exists(path))
      members = read_cpu_list(cpu_path(cpu, fallback));
    if (!members || members->empty())
      return std::nullopt;
    covered.insert(members->begin(), members->end());
    sets.insert(std::move(*members));
  }
  if (sets.empty())
    return std::nullopt;
  return sets.size();
}

// "hw.physicalcpu" for a set of CPUs: their distinct thread-sibling sets.
// While the kernel reports that no core has two threads online (smt/active
// "0"), every CPU is a core of its own and no list needs reading.
std::optional<uint64_t> count_cores(const Cpus& cpus) {
  if (!cpus.empty() &&
      read_host_line(std::string(kCpuDir) + "/smt/active") == "0")
    return cpus.size();
  return count_cpu_sets(cpus, "topology/thread_siblings_list");
}

// "hw.packages": the distinct packages of the online CPUs, each the set of
// CPUs that share a package number (core_siblings_list on older kernels).
std::optional<uint64_t> count_packages(const Cpus& cpus) {
  return count_cpu_sets(cpus, "topology/package_cpus_list",
                        "topology/core_siblings_list");
}

// "machdep.cpu.logical_per_package": the "siblings" of /proc/cpuinfo, else
// the size of cpu0's package.
std::optional<uint64_t> logical_per_package() {
  if (std::optional<std::string> siblings = cpuinfo_field("siblings")) {
    std::optional<uint64_t> count = parse_decimal(*siblings);
    if (count && *count > 0)
      return count;
    return std::nullopt;
  }
  std::optional<Cpus> cpus =
      read_cpu_list(cpu_path(0, "topology/package_cpus_list"));
  if (!cpus || cpus->empty())
    return std::nullopt;
  return cpus->size();
}

// A clock in MHz as /proc/cpuinfo writes it ("2596.144"), in Hz.
std::optional<uint64_t> parse_mhz(const std::string& text) {
  const size_t point = text.find('.');
  std::optional<uint64_t> whole = parse_decimal(text.substr(0, point));
  if (!whole || *whole > 1000000)
    return std::nullopt;
  uint64_t hz = *whole * 1000000;
  if (point != std::string::npos) {
    const std::string fraction = text.substr(point + 1);
    if (fraction.empty() ||
        fraction.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    uint64_t scale = 100000;
    for (size_t i = 0; i < fraction.size() && scale > 0; ++i, scale /= 10)
      hz += static_cast<uint64_t>(fraction[i] - '0') * scale;
  }
  if (hz == 0)
    return std::nullopt;
  return hz;
}

// A clock in kHz as cpufreq writes it, in Hz; nothing when the file is
// missing, unreadable, 0 or malformed.
std::optional<uint64_t> read_khz(const std::string& path) {
  std::optional<std::string> text = read_host_line(path);
  std::optional<uint64_t> khz = text ? parse_decimal(*text) : std::nullopt;
  if (!khz || *khz == 0 || *khz > std::numeric_limits<uint64_t>::max() / 1000)
    return std::nullopt;
  return *khz * 1000;
}

// CPUID leaf 0 vendor "GenuineIntel" in ebx, edx, ecx.
constexpr uint32_t kIntelEbx = 0x756E6547;  // "Genu"
constexpr uint32_t kIntelEdx = 0x49656E69;  // "ineI"
constexpr uint32_t kIntelEcx = 0x6C65746E;  // "ntel"
// Leaf 0x16, processor frequency information: eax bits 0-15 hold the base
// clock in MHz, 0 when the processor does not enumerate it.
constexpr uint32_t kFrequencyLeaf = 0x16;
constexpr uint32_t kBaseMhzMask = 0xFFFF;

// The base clock that an Intel processor states in CPUID leaf 0x16, in Hz.
std::optional<uint64_t> cpuid_base_hz() {
  const CpuidRegisters vendor = cpuid(0, 0);
  if (vendor.eax < kFrequencyLeaf || vendor.ebx != kIntelEbx ||
      vendor.edx != kIntelEdx || vendor.ecx != kIntelEcx)
    return std::nullopt;
  const uint32_t mhz = cpuid(kFrequencyLeaf, 0).eax & kBaseMhzMask;
  if (mhz == 0)
    return std::nullopt;
  return uint64_t{mhz} * 1000000;
}

// The nominal clock ("hw.cpufrequency"), never the momentary one, from the
// first of these sources that the machine offers:
// 1. cpu0's cpufreq base_frequency, which intel_pstate reads off the
//    processor.
// 2. CPUID leaf 0x16 of an Intel processor (Skylake on): the base clock the
//    processor states. It comes before the TSC rate because the TSC of
//    these processors need not run at the base clock (2188.8 MHz on a
//    1.9 GHz i7-1370P).
// 3. On a processor without APERF/MPERF and without a cpufreq driver for
//    cpu0 (a virtual machine), cpuinfo's "cpu MHz": the kernel then shows
//    the clock it measured at boot, the TSC rate. Beside APERF/MPERF it is
//    the average clock of the last moments, beside a driver its last
//    setting.
// 4. The invariant TSC rate ("constant_tsc" and "nonstop_tsc"): half of
//    cpuinfo's "bogomips", which the kernel derives from the TSC rate. Such
//    a TSC runs at the nominal clock, whatever the boost, on AMD processors
//    since family 10h and on Intel processors since Nehalem, except recent
//    client parts that have leaf 0x16; measured at boot, it is within a few
//    tenths of a percent.
// 5. acpi-cpufreq's cpuinfo_max_freq on a processor without boost (neither
//    "ida" nor "cpb") where the kernel offers no boost switch
//    (cpufreq/boost): the top of the firmware's P-state table, then the
//    nominal clock. Elsewhere it counts boost: acpi-cpufreq lists Intel's
//    turbo as the nominal clock plus 1 MHz and newer kernels add AMD's boost
//    clock, and intel_pstate, amd-pstate and cppc_cpufreq give the highest
//    boost clock.
// A source that applies but is unreadable, 0 or malformed gives nothing
// rather than a later source's answer.
std::optional<uint64_t> nominal_frequency_hz() {
  const std::string cpufreq = cpu_path(0, "cpufreq/");
  if (host_file_exists(cpufreq + "base_frequency"))
    return read_khz(cpufreq + "base_frequency");
  if (std::optional<uint64_t> hz = cpuid_base_hz())
    return hz;
  const std::optional<std::string> flags = cpuinfo_field("flags");
  if (!flags)
    return std::nullopt;
  if (!has_word(*flags, "aperfmperf") &&
      !host_file_exists(cpufreq + "scaling_driver")) {
    std::optional<std::string> mhz = cpuinfo_field("cpu MHz");
    return mhz ? parse_mhz(*mhz) : std::nullopt;
  }
  if (has_word(*flags, "constant_tsc") && has_word(*flags, "nonstop_tsc")) {
    std::optional<std::string> bogomips = cpuinfo_field("bogomips");
    std::optional<uint64_t> twice =
        bogomips ? parse_mhz(*bogomips) : std::nullopt;
    if (!twice || *twice < 2)
      return std::nullopt;
    return *twice / 2;
  }
  if (!has_word(*flags, "ida") && !has_word(*flags, "cpb") &&
      !host_file_exists(std::string(kCpuDir) + "/cpufreq/boost") &&
      read_host_line(cpufreq + "scaling_driver") == "acpi-cpufreq")
    return read_khz(cpufreq + "cpuinfo_max_freq");
  return std::nullopt;
}

// A cache size as the kernel writes it ("48K"; "M" and "G" are taken too),
// in bytes; a number without its unit is malformed.
std::optional<uint64_t> parse_cache_size(const std::string& text) {
  if (text.size() < 2)
    return std::nullopt;
  std::optional<uint64_t> number =
      parse_decimal(text.substr(0, text.size() - 1));
  if (!number)
    return std::nullopt;
  int shift = 0;
  switch (text.back()) {
    case 'K':
      shift = 10;
      break;
    case 'M':
      shift = 20;
      break;
    case 'G':
      shift = 30;
      break;
    default:
      return std::nullopt;
  }
  if (*number > (std::numeric_limits<uint64_t>::max() >> shift))
    return std::nullopt;
  return *number << shift;
}

// Size in bytes of the cache of `cpu` with that level and type ("Data",
// "Instruction", "Unified"); nothing when there is none or its files are
// malformed.
std::optional<uint64_t> cache_size(int cpu,
                                   int level,
                                   const std::string& type) {
  for (int index = 0; index < kMaxCacheIndex; ++index) {
    const std::string dir =
        cpu_path(cpu, "cache/index" + std::to_string(index));
    std::optional<std::string> level_text = read_host_line(dir + "/level");
    if (!level_text)
      break;
    std::optional<std::string> type_text = read_host_line(dir + "/type");
    if (parse_decimal(*level_text) != static_cast<uint64_t>(level) ||
        type_text != type)
      continue;
    std::optional<std::string> size_text = read_host_line(dir + "/size");
    if (!size_text)
      return std::nullopt;
    return parse_cache_size(*size_text);
  }
  return std::nullopt;
}

// The online CPUs of each core type of a hybrid processor, fastest first;
// empty on a host with one core type or when a list is malformed.
std::vector<Cpus> performance_levels() {
  std::optional<Cpus> online = online_cpus();
  if (!online)
    return {};
  const std::set<int> online_set(online->begin(), online->end());
  std::vector<Cpus> levels;
  for (const char* device : kCoreTypeLists) {
    std::optional<Cpus> cpus = read_cpu_list(device);
    if (!cpus)
      return {};
    Cpus level;
    for (int cpu : *cpus) {
      if (online_set.count(cpu))
        level.push_back(cpu);
    }
    if (level.empty())
      return {};
    levels.push_back(level);
  }
  return levels;
}

std::optional<uint64_t> perflevel_value(size_t level,
                                        const std::string& field) {
  std::vector<Cpus> levels = performance_levels();
  if (level >= levels.size())
    return std::nullopt;
  const Cpus& cpus = levels[level];
  if (field == "logicalcpu")
    return cpus.size();
  if (field == "physicalcpu")
    return count_cores(cpus);
  if (field == "l1icachesize")
    return cache_size(cpus.front(), 1, "Instruction");
  if (field == "l1dcachesize")
    return cache_size(cpus.front(), 1, "Data");
  if (field == "l2cachesize")
    return cache_size(cpus.front(), 2, "Unified");
  if (field == "l3cachesize")
    return cache_size(cpus.front(), 3, "Unified");
  return std::nullopt;
}

// What the memory-block folder tells of the installed memory.
struct MemoryBlocks {
  // False when the kernel publishes no blocks, or publishes them without
  // an answer: the block size missing or unreadable, or no block's state
  // readable.
  bool answers = false;
  // The memory of the online blocks; nothing when the answer is malformed
  // (a bad block size, no block online, an overflow).
  std::optional<uint64_t> bytes;
};

MemoryBlocks online_memory_blocks() {
  const std::string dir = kMemoryDir;
  std::optional<std::string> size_text =
      read_host_line(dir + "/block_size_bytes");
  if (!size_text)
    return {};
  uint64_t readable = 0;
  uint64_t online = 0;
  for (const std::string& name : list_host_directory(dir)) {
    if (name.size() <= 6 || name.compare(0, 6, "memory") != 0 ||
        !parse_decimal(name.substr(6)))
      continue;
    std::optional<std::string> state =
        read_host_line(dir + "/" + name + "/online");
    if (!state)
      continue;
    ++readable;
    if (*state == "1")
      ++online;
  }
  if (readable == 0)
    return {};
  MemoryBlocks blocks;
  blocks.answers = true;
  // The kernel writes the block size in hexadecimal without "0x".
  std::optional<uint64_t> block_size = parse_hexadecimal(*size_text);
  uint64_t total = 0;
  if (block_size && *block_size != 0 && online != 0 &&
      !__builtin_mul_overflow(*block_size, online, &total))
    blocks.bytes = total;
  return blocks;
}

// "MemTotal:       24682172 kB" of /proc/meminfo, in bytes.
std::optional<uint64_t> meminfo_total() {
  std::optional<std::string> text = read_host_file(kMemInfo);
  if (!text)
    return std::nullopt;
  std::istringstream in(*text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 9, "MemTotal:") != 0)
      continue;
    std::istringstream fields(line.substr(9));
    std::string number;
    std::string unit;
    std::string rest;
    if (!(fields >> number >> unit) || fields >> rest || unit != "kB")
      return std::nullopt;
    std::optional<uint64_t> kib = parse_decimal(number);
    uint64_t bytes = 0;
    if (!kib || *kib == 0 ||
        __builtin_mul_overflow(*kib, uint64_t{1024}, &bytes))
      return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

// "hw.memsize": the installed memory that Linux knows, its online memory
// blocks; the usable total where the blocks give no answer.
std::optional<uint64_t> memory_size_bytes() {
  MemoryBlocks blocks = online_memory_blocks();
  if (blocks.answers)
    return blocks.bytes;
  return meminfo_total();
}

// "hw.model": the firmware's product name, a text as the firmware table's
// strings are read: each byte outside 0x20-0x7E becomes '?'. Trailing blanks
// are dropped; an empty name is missing.
std::optional<std::string> product_name() {
  std::optional<std::string> name = read_host_line(kProductName);
  if (!name || name->empty())
    return std::nullopt;
  for (char& c : *name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E)
      c = '?';
  }
  return name;
}

std::optional<std::string> u32(std::optional<uint64_t> value) {
  if (!value || *value > std::numeric_limits<uint32_t>::max())
    return std::nullopt;
  return sysctl_bytes_u32(static_cast<unsigned int>(*value));
}

std::optional<std::string> u64(std::optional<uint64_t> value) {
  if (!value)
    return std::nullopt;
  return sysctl_bytes_u64(*value);
}

std::optional<std::string> text(std::optional<std::string> value) {
  if (!value)
    return std::nullopt;
  return sysctl_bytes_text(*value);
}

std::optional<uint64_t> page_size() {
  long value = sysconf(_SC_PAGESIZE);
  if (value <= 0)
    return std::nullopt;
  return static_cast<uint64_t>(value);
}

std::optional<std::string> flag_value(const std::string& flag) {
  std::optional<bool> present = cpuinfo_has_flag(flag);
  if (!present)
    return std::nullopt;
  return sysctl_bytes_u32(*present ? 1 : 0);
}

// "hw.perflevel<N>.<field>"
std::optional<std::string> perflevel_sysctl(const std::string& name) {
  const std::string prefix = "hw.perflevel";
  if (name.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  size_t dot = name.find('.', prefix.size());
  if (dot == std::string::npos)
    return std::nullopt;
  std::string digits = name.substr(prefix.size(), dot - prefix.size());
  std::optional<uint64_t> level =
      digits.size() <= 3 ? parse_decimal(digits) : std::nullopt;
  if (!level)
    return std::nullopt;
  return u32(perflevel_value(*level, name.substr(dot + 1)));
}

using Reader = std::function<std::optional<std::string>()>;

const std::map<std::string, Reader>& readers() {
  static const auto* kReaders = new std::map<std::string, Reader>{
      {"hw.logicalcpu", [] { return u32(logical_cpus()); }},
      {"hw.ncpu", [] { return u32(configured_cpus()); }},
      {"hw.physicalcpu",
       [] {
         std::optional<Cpus> cpus = online_cpus();
         return u32(cpus ? count_cores(*cpus) : std::nullopt);
       }},
      {"hw.packages",
       [] {
         std::optional<Cpus> cpus = online_cpus();
         return u32(cpus ? count_packages(*cpus) : std::nullopt);
       }},
      {"hw.cpufrequency", [] { return u64(nominal_frequency_hz()); }},
      {"hw.memsize", [] { return u64(memory_size_bytes()); }},
      {"hw.pagesize", [] { return u64(page_size()); }},
      {"hw.optional.avx512f", [] { return flag_value("avx512f"); }},
      {"hw.optional.avx512vnni", [] { return flag_value("avx512_vnni"); }},
      {"machdep.cpu.logical_per_package",
       [] { return u32(logical_per_package()); }},
      {"hw.model", [] { return text(product_name()); }},
      {"hw.nperflevels",
       [] {
         size_t levels = performance_levels().size();
         return u32(levels == 0 ? std::nullopt
                                : std::optional<uint64_t>(levels));
       }},
  };
  return *kReaders;
}

}  // namespace

std::optional<std::string> host_sysctl(const std::string& name) {
  const std::map<std::string, Reader>& table = readers();
  auto it = table.find(name);
  if (it != table.end())
    return it->second();
  return perflevel_sysctl(name);
}

}  // namespace platform
