#include "platform/process_info.h"

#include <dirent.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <string>

namespace platform {

namespace {

const FakeProcessInfo* g_fake = nullptr;

std::string kernel_release() {
  utsname name{};
  if (uname(&name) != 0)
    return "";
  return name.release;
}

bool read_number(const std::string& path, long long* value) {
  std::ifstream in(path);
  return static_cast<bool>(in >> *value);
}

std::string read_word(const std::string& path) {
  std::ifstream in(path);
  std::string word;
  in >> word;
  return word;
}

// The state one zone has reached by its trip points.
ProcessInfoThermalState zone_state(const std::string& zone) {
  long long temperature = 0;
  if (!read_number(zone + "/temp", &temperature))
    return kProcessInfoThermalStateNominal;
  ProcessInfoThermalState state = kProcessInfoThermalStateNominal;
  for (int trip = 0; trip < 32; ++trip) {
    const std::string prefix = zone + "/trip_point_" + std::to_string(trip);
    long long limit = 0;
    if (!read_number(prefix + "_temp", &limit))
      break;
    if (limit <= 0 || temperature < limit)
      continue;
    const std::string type = read_word(prefix + "_type");
    ProcessInfoThermalState reached = kProcessInfoThermalStateNominal;
    if (type == "critical")
      reached = kProcessInfoThermalStateCritical;
    else if (type == "hot")
      reached = kProcessInfoThermalStateSerious;
    else if (type == "passive")
      reached = kProcessInfoThermalStateFair;
    if (reached > state)
      state = reached;
  }
  return state;
}

}  // namespace

ProcessInfo* ProcessInfo::processInfo() {
  static ProcessInfo info;
  return &info;
}

std::string ProcessInfo::operatingSystemVersionString() const {
  if (g_fake != nullptr)
    return g_fake->version_string;
  const std::string release = kernel_release();
  const OperatingSystemVersion version = parse_kernel_release(release);
  return "Version " + std::to_string(version.majorVersion) + "." +
         std::to_string(version.minorVersion) + "." +
         std::to_string(version.patchVersion) + " (Build " + release + ")";
}

OperatingSystemVersion ProcessInfo::operatingSystemVersion() const {
  if (g_fake != nullptr)
    return g_fake->version;
  return parse_kernel_release(kernel_release());
}

ProcessInfoThermalState ProcessInfo::thermalState() const {
  if (g_fake != nullptr)
    return g_fake->thermal_state;
  ProcessInfoThermalState state = kProcessInfoThermalStateNominal;
  const std::string root = "/sys/class/thermal";
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr)
    return state;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.rfind("thermal_zone", 0) != 0)
      continue;
    ProcessInfoThermalState zone = zone_state(root + "/" + name);
    if (zone > state)
      state = zone;
  }
  closedir(dir);
  return state;
}

OperatingSystemVersion parse_kernel_release(const std::string& release) {
  OperatingSystemVersion version;
  long* parts[] = {&version.majorVersion, &version.minorVersion,
                   &version.patchVersion};
  size_t pos = 0;
  for (long* part : parts) {
    if (pos >= release.size() ||
        !std::isdigit(static_cast<unsigned char>(release[pos])))
      break;
    long value = 0;
    while (pos < release.size() &&
           std::isdigit(static_cast<unsigned char>(release[pos]))) {
      if (value < 100000000)
        value = value * 10 + (release[pos] - '0');
      ++pos;
    }
    *part = value;
    if (pos >= release.size() || release[pos] != '.')
      break;
    ++pos;
  }
  return version;
}

ScopedProcessInfoOverride::ScopedProcessInfoOverride(FakeProcessInfo info)
    : info_(std::move(info)), previous_(g_fake) {
  g_fake = &info_;
}

ScopedProcessInfoOverride::~ScopedProcessInfoOverride() {
  g_fake = previous_;
}

}  // namespace platform
