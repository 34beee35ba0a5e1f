// Display text for the numbers the system reports about the machine: one value
// in a unit (scaled with SI or binary prefixes), the processor topology phrase
// and memory timings. Localized words come from the string table.
#ifndef BASE_GADGET_SYSINFO_FORMAT_H_
#define BASE_GADGET_SYSINFO_FORMAT_H_

#include <string>

// How a metric's integer value is rendered. Values outside 0..14 render like
// kUnitNone.
enum SystemMetricUnitType : int {
  kUnitNone = 0,
  kUnitCount = 1,
  kUnitHertz = 2,
  kUnitBytes = 3,
  kUnitMillivolts = 4,
  kUnitMicroamps = 5,
  kUnitCelsius = 6,
  kUnitHex = 7,
  kUnitBoolean = 8,
  kUnitMegahertz = 9,
  kUnitKilobytes = 10,
  kUnitMegabytes = 11,
  kUnitRatio = 12,
  kUnitScaled = 13,
  kUnitMegatransfers = 14,
};

// Renders `value` in `unit`: 1536 bytes give "1.50 KB", 2400000000 Hz give
// "2.40 GHz", 255 in kUnitHex gives "0xff". Scaled units always end the number
// with one blank, even without prefix or unit text ("5.00 ").
std::string sysinfo_format(long long value, SystemMetricUnitType unit);

// For kUnitRatio the value with one decimal and "x" ("1.5x"); empty for every
// other unit.
std::string sysinfo_format(float value, SystemMetricUnitType unit);

// "1 processor, 4 cores, 8 threads" (localized words); the thread part only
// when there are more threads than cores.
std::string sysinfo_format_topology(long long processors, long long cores, long long threads);

// "16-18-18-38 2T" when the first four timings are non-zero (" 2T" only with a
// command rate), else "CL 16" with a CAS latency alone, else "". The bank
// cycle time is not shown.
std::string sysinfo_format_memory_timings(unsigned long long cas_latency,
                                          unsigned long long ras_to_cas_delay,
                                          unsigned long long ras_precharge,
                                          unsigned long long cycle_time,
                                          unsigned long long bank_cycle_time,
                                          unsigned long long command_rate);

#endif  // BASE_GADGET_SYSINFO_FORMAT_H_
