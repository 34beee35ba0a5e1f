/*
 * Reads the live host. run_on_one_cpu pins the thread to the lowest-numbered processor in its
 * affinity set while a callback runs. cpuinfo_block picks one processor's block out of
 * /proc/cpuinfo, treating any line without a colon as the end of a block.
 */
#include "support/live_host.h"

#include <sched.h>

#include <fstream>

#include "base/string_util.h"

namespace testing_support {

int run_on_one_cpu(const std::function<void()>& work) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  int cpu = -1;
  if (sched_getaffinity(0, sizeof(allowed), &allowed) == 0) {
    for (int i = 0; i < CPU_SETSIZE && cpu < 0; ++i) {
      if (CPU_ISSET(i, &allowed))
        cpu = i;
    }
  }
  if (cpu >= 0) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof(one), &one) != 0)
      cpu = -1;
  }
  work();
  if (cpu >= 0)
    sched_setaffinity(0, sizeof(allowed), &allowed);
  return cpu;
}

std::map<std::string, std::string> cpuinfo_block(int cpu) {
  std::ifstream in("/proc/cpuinfo");
  std::map<std::string, std::string> first;
  std::map<std::string, std::string> block;
  bool wanted = false;
  bool first_done = false;
  std::string line;
  auto close_block = [&] {
    // Only the first non-empty block is kept, as the fallback when no block matches cpu.
    if (!first_done && !block.empty()) {
      first = block;
      first_done = true;
    }
    block.clear();
  };
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      if (wanted && !block.empty())
        return block;
      close_block();
      continue;
    }
    const std::string key = trim(line.substr(0, colon));
    const std::string value = trim(line.substr(colon + 1));
    if (key == "processor")
      wanted = cpu >= 0 && value == std::to_string(cpu);
    block[key] = value;
  }
  if (wanted && !block.empty())
    return block;
  close_block();
  return first;
}

}  // namespace testing_support
