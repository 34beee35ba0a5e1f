#ifndef SUPPORT_LIVE_HOST_H_
#define SUPPORT_LIVE_HOST_H_

#include <functional>
#include <map>
#include <string>

namespace testing_support {

// Runs `work` with this thread held on one processor of its affinity set, so
// that CPUID and the kernel's files describe the same core (the cores of a
// hybrid processor differ), then restores the set. Returns that processor's
// number, -1 when the thread could not be moved (`work` runs anyway).
int run_on_one_cpu(const std::function<void()>& work);

// The "key : value" lines of processor `cpu` in the live /proc/cpuinfo, else
// of the first processor listed; empty when the file cannot be read.
std::map<std::string, std::string> cpuinfo_block(int cpu);

}  // namespace testing_support

#endif  // SUPPORT_LIVE_HOST_H_
