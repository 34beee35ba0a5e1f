/*
 * Answers the shared ProcessInfo's questions from the running system unless a
 * ScopedProcessInfoOverride has installed fixed answers, which every method checks first. The
 * version comes from uname's release text, split into numbers by parse_kernel_release. The thermal
 * state is the worst state across the thermal zones, each judged by comparing its current
 * temperature with its trip points.
 */
#include "platform/process_info.h"

#include <sys/utsname.h>

#include <cctype>
#include <string>

#include "platform/host_files.h"

namespace platform {

namespace {

// Points at the innermost live override's answers; overrides stack, so each must end in the
// reverse order of creation.
const FakeProcessInfo* g_fake = nullptr;

std::string kernel_release() {
  utsname name{};
  // A failed uname gives an empty release, which parses as 0.0.0.
  if (uname(&name) != 0)
    return "";
  return name.release;
}

constexpr char kThermalDir[] = "/sys/class/thermal";
// More trip points than any zone has.
constexpr int kMaxTripPoints = 32;

// A temperature in millidegrees Celsius, nullopt when malformed.
std::optional<int64_t> parse_millidegrees(
    const std::optional<std::string>& line) {
  return line ? parse_signed_decimal(*line) : std::nullopt;
}

// The state one zone has reached by its trip points.
ProcessInfoThermalState zone_state(const std::string& zone) {
  // A failed sensor's temperature reads as an error.
  std::optional<int64_t> temperature =
      parse_millidegrees(read_host_line(zone + "/temp"));
  // A zone whose temperature is missing or malformed counts as nominal, whatever its trip points
  // say.
  if (!temperature)
    return kProcessInfoThermalStateNominal;
  ProcessInfoThermalState state = kProcessInfoThermalStateNominal;
  for (int trip = 0; trip < kMaxTripPoints; ++trip) {
    const std::string prefix = zone + "/trip_point_" + std::to_string(trip);
    std::optional<std::string> limit_text = read_host_line(prefix + "_temp");
    // Trip points are numbered from 0, and the first missing one ends the scan.
    if (!limit_text)
      break;
    std::optional<int64_t> limit = parse_millidegrees(limit_text);
    // Limits of zero or below, and limits not yet reached, are skipped. Example: at 85000 with
    // trip 0 passive at 80000 and trip 1 hot at 95000, only trip 0 counts, so the zone is fair.
    if (!limit || *limit <= 0 || *temperature < *limit)
      continue;
    const std::string type = read_host_line(prefix + "_type").value_or("");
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
  // A function-local static, built once on first use.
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
  for (const std::string& name : list_host_directory(kThermalDir)) {
    // A prefix test: only entries whose names begin with "thermal_zone" are judged.
    if (name.rfind("thermal_zone", 0) != 0)
      continue;
    ProcessInfoThermalState zone =
        zone_state(std::string(kThermalDir) + "/" + name);
    if (zone > state)
      state = zone;
  }
  return state;
}

// Reads up to three dot-separated runs of digits and stops at the first other character.
// "6.1.0-18-amd64" gives 6, 1, 0; "5.15" gives 5, 15, 0; "" gives 0, 0, 0.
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
      // Once a value reaches 100000000 it stops growing, but its remaining digits are still
      // consumed, so a long run cannot overflow.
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
  // The previous pointer is kept so that the destructor can restore an enclosing override.
  g_fake = &info_;
}

ScopedProcessInfoOverride::~ScopedProcessInfoOverride() {
  g_fake = previous_;
}

}  // namespace platform
