/*
 * Turns integer and ratio readings into display strings. Some units print the plain number, hex, a
 * localized true/false word or a fixed suffix, and the rest are scaled by powers of 1000 or 1024
 * into a prefixed figure with two, one or no decimals. Every number goes through a stream in the
 * classic locale, and words come from StringTable lookups. The topology and memory-timing phrases
 * are assembled from the same pieces.
 */
#include "base/gadget/sysinfo_format.h"

#include <cmath>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "base/string_table.h"

namespace {

// The highest prefix index scaling may reach (the tables hold nine entries).
constexpr int kMaxPrefixIndex = 8;

// Magnitudes at or below this are scaled up into the small prefixes.
constexpr double kSmallThreshold = 0.001;

std::string localized(const char* key) {
  return StringTable::instance().get_string(key, "", "", "", "");
}

// A stream that writes numbers the same way whatever the process locale.
class ClassicStream : public std::ostringstream {
 public:
  // The classic locale gives a '.' decimal point and no digit grouping, so 1234.5 never prints as
  // "1.234,50".
  ClassicStream() { imbue(std::locale::classic()); }
};

// Unit text written after the prefix; empty for unitless and unknown units.
const char* unit_text(SystemMetricUnitType unit) {
  switch (unit) {
    case kUnitHertz:
      return "Hz";
    case kUnitBytes:
    case kUnitKilobytes:
    case kUnitMegabytes:
      return "B";
    case kUnitMillivolts:
      return "V";
    case kUnitMicroamps:
      return "Amps";
    case kUnitCelsius:
      return "C";
    default:
      return "";
  }
}

// The singular word when `count` is exactly 1, else the plural; both are
// looked up so that a table miss inserts either key.
std::string counted_word(long long count, const char* singular, const char* plural) {
  std::string one = localized(singular);
  std::string many = localized(plural);
  ClassicStream out;
  out << count << ' ' << (count == 1 ? one : many);
  return out.str();
}

}  // namespace

std::string sysinfo_format(long long value, SystemMetricUnitType unit) {
  static const std::vector<std::string> prefix = {"", "K", "M", "G", "T", "P", "E", "Z", "Y"};
  static const std::vector<std::string> prefix_small = {"", "m", "u", "n", "p",
                                                        "f", "a", "z", "y"};

  ClassicStream out;
  switch (unit) {
    case kUnitCount:
      out << value;
      return out.str();
    case kUnitHex:
      // A negative value prints as its unsigned bit pattern, so -1 gives 0xffffffffffffffff.
      out << "0x" << std::hex << static_cast<unsigned long long>(value);
      return out.str();
    case kUnitBoolean:
      // Any non-zero value counts as true.
      return localized(value != 0 ? "boolean_true" : "boolean_false");
    case kUnitMegahertz:
      out << value << " MHz";
      return out.str();
    case kUnitMegatransfers:
      out << value << " MT/s";
      return out.str();
    default:
      break;
  }

  double d = static_cast<double>(value);
  // Millivolts and microamps are turned into volts and amps first, so 1500 mV becomes 1.5 and
  // prints "1.50 V".
  if (unit == kUnitMillivolts) {
    d *= 0.001;
  } else if (unit == kUnitMicroamps) {
    d *= 0.000001;
  }
  const bool binary = unit == kUnitBytes || unit == kUnitKilobytes || unit == kUnitMegabytes;
  const double base = binary ? 1024.0 : 1000.0;
  // Kilobyte and megabyte values begin at the K or M prefix, so 2048 kilobytes divides once to 2
  // and prints "2.00 MB". The start applies only when the value is at least 1, so 0 kilobytes
  // prints "0.00 B".
  int start = 0;
  if (unit == kUnitKilobytes) {
    start = 1;
  } else if (unit == kUnitMegabytes) {
    start = 2;
  }

  const bool large = std::fabs(d) >= 1.0;
  int index = 0;
  if (large) {
    const double reciprocal = 1.0 / base;
    index = start;
    // Each division moves one prefix up and stops at index 8 however large the value: 2400000000
    // Hz divides three times to 2.4 and takes "G".
    while (index < kMaxPrefixIndex && std::fabs(d) >= base) {
      d *= reciprocal;
      ++index;
    }
  } else {
    // Small values are multiplied up until they exceed 0.001, so 500 microamps (0.0005 A) becomes
    // 0.5 with prefix "m".
    while (index < kMaxPrefixIndex && std::fabs(d) <= kSmallThreshold) {
      d *= base;
      ++index;
    }
    // Zero never rises above the threshold and would leave the loop at index 8; resetting the
    // index gives no prefix.
    if (d == 0.0) {
      index = 0;
    }
  }

  const double magnitude = std::fabs(d);
  // Decimals shrink as the figure grows, keeping about three significant digits: 1.5 prints
  // "1.50", 15 prints "15.0" and 150 prints "150".
  const int digits = magnitude >= 100.0 ? 0 : (magnitude >= 10.0 ? 1 : 2);
  out.setf(std::ios::fixed, std::ios::floatfield);
  out.precision(digits);
  // The table is picked by the same test that chose the loop, so an index reached by division
  // never selects a small prefix.
  out << d << ' ' << (large ? prefix : prefix_small)[index] << unit_text(unit);
  return out.str();
}

std::string sysinfo_format(float value, SystemMetricUnitType unit) {
  if (unit != kUnitRatio) {
    return std::string();
  }
  ClassicStream out;
  out.setf(std::ios::fixed, std::ios::floatfield);
  out.precision(1);
  out << value << 'x';
  return out.str();
}

std::string sysinfo_format_topology(long long processors, long long cores, long long threads) {
  std::string text = counted_word(processors, "sysinfo_processor", "sysinfo_processors");
  text += ", ";
  text += counted_word(cores, "sysinfo_core", "sysinfo_cores");
  if (threads > cores) {
    text += ", ";
    text += counted_word(threads, "sysinfo_thread", "sysinfo_threads");
  }
  return text;
}

std::string sysinfo_format_memory_timings(unsigned long long cas_latency,
                                          unsigned long long ras_to_cas_delay,
                                          unsigned long long ras_precharge,
                                          unsigned long long cycle_time,
                                          unsigned long long bank_cycle_time,
                                          unsigned long long command_rate) {
  ClassicStream out;
  if (cas_latency != 0 && ras_to_cas_delay != 0 && ras_precharge != 0 && cycle_time != 0) {
    out << cas_latency << '-' << ras_to_cas_delay << '-' << ras_precharge << '-' << cycle_time;
    if (command_rate != 0) {
      out << ' ' << command_rate << 'T';
    }
  } else if (cas_latency != 0) {
    out << "CL " << cas_latency;
  }
  return out.str();
}
