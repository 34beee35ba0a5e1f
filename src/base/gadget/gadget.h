// The metric catalogue: what the system knows about the machine as numbered
// metrics with localized display names and formatted values. Values of the
// host are read once from the platform system object into a process-wide
// cache; `sysinfo_callback` lets other code supply a metric on demand.
#ifndef BASE_GADGET_GADGET_H_
#define BASE_GADGET_GADGET_H_

#include <functional>
#include <map>
#include <string>

#include "base/gadget/system_metric_list.h"

enum SystemMetricType : int {
#define SYSTEM_METRIC_ENUMERATOR(name, number, key) kMetric##name = number,
  SYSTEM_METRIC_LIST(SYSTEM_METRIC_ENUMERATOR)
#undef SYSTEM_METRIC_ENUMERATOR
};

struct SystemMetric {
  long long integer_value = 0;  // 0 for a text metric
  std::string string_value;     // the display text
};

// The metrics read from the platform system object, ordered by number.
extern std::map<SystemMetricType, SystemMetric> sysinfo_cache;
// Functions that supply a metric the cache lacks; a cached metric hides the
// function registered for the same number. An entry holding no function
// raises std::bad_function_call when looked up.
extern std::map<SystemMetricType, std::function<SystemMetric()>> sysinfo_callback;

// The localized display name; "" for a number without a display key (the
// string table is then not touched) or a key the tables lack.
std::string sysinfo_name(SystemMetricType type);

// Copies the metric into `value`; false, leaving `value` alone, when neither
// the cache nor the callbacks know the number. The first lookup fills the
// cache.
bool sysinfo_value(SystemMetricType type, SystemMetric& value);
// The metric's text, or "" when absent.
std::string sysinfo_value_string(SystemMetricType type);
// The metric's integer, or 0 when absent.
long long sysinfo_value_integer(SystemMetricType type);

#endif  // BASE_GADGET_GADGET_H_
