// One probe of the machine. Every machine read of this layer (host files,
// CPUID) asks the machine afresh, except while a ScopedMachineProbe is alive
// on the calling thread: then the first reading of each host file and of
// each CPUID leaf that describes the processor model answers every later
// read of it on that thread, so that one construction which asks many
// questions at once (the processor description, the feature flags) reads
// each source once. Other threads, and the same thread outside every probe,
// read afresh.
#ifndef PLATFORM_PROBE_H_
#define PLATFORM_PROBE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>

#include "platform/cpu.h"

namespace platform {

// Probes nest: an inner one shares the outer one's readings, which last
// until the outermost probe ends. Not for passing between threads.
class ScopedMachineProbe {
 public:
  // CPUID readings: the processor that answered (the real one as null, or a
  // fake), the leaf and the sub-leaf.
  using LeafKey = std::tuple<const void*, uint32_t, uint32_t>;

  ScopedMachineProbe();
  ~ScopedMachineProbe();
  ScopedMachineProbe(const ScopedMachineProbe&) = delete;
  ScopedMachineProbe& operator=(const ScopedMachineProbe&) = delete;

  // The outermost probe alive on this thread, whose readings are shared;
  // null outside every probe.
  static ScopedMachineProbe* current();

  // The readings kept so far, for the layer's readers: file contents by a
  // key of the reader's making, CPUID answers by LeafKey.
  std::map<std::string, std::optional<std::string>>& files() { return files_; }
  std::map<LeafKey, CpuidRegisters>& leaves() { return leaves_; }

 private:
  bool outermost_;
  std::map<std::string, std::optional<std::string>> files_;
  std::map<LeafKey, CpuidRegisters> leaves_;
};

}  // namespace platform

#endif  // PLATFORM_PROBE_H_
