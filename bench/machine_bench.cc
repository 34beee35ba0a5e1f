// Cost of the machine reads: sysctl values answered from this Linux host
// (the page size every decoded image asks for, the topology walk behind the
// core count), the feature probe, CPU lists, and the cache probes over a
// fake processor, which keeps the real CPUID and its hypervisor traps out
// of the loop.
#include <benchmark/benchmark.h>

#include <string>

#include "base/gadget/cpu_features.h"
#include "base/gadget/processor.h"
#include "base/gadget/sysctl.h"
#include "platform/cpu.h"
#include "platform/host_files.h"

namespace {

void BM_PageSize(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(page_size());
}
BENCHMARK(BM_PageSize);

void BM_HostSysctl(benchmark::State& state, const char* name) {
  for (auto _ : state) benchmark::DoNotOptimize(call_sysctl(name));
}
BENCHMARK_CAPTURE(BM_HostSysctl, logicalcpu, "hw.logicalcpu");
BENCHMARK_CAPTURE(BM_HostSysctl, physicalcpu, "hw.physicalcpu");
BENCHMARK_CAPTURE(BM_HostSysctl, cpufrequency, "hw.cpufrequency");
BENCHMARK_CAPTURE(BM_HostSysctl, missing, "sysctl.proc_translated");

// The feature flags' detection on this host: one machine probe, whose
// CPUID leaves and /proc/cpuinfo reading its tests share.
void BM_FeatureProbe(benchmark::State& state) {
  for (auto _ : state) {
    CPUFeatures features;
    benchmark::DoNotOptimize(features.avx2());
  }
}
BENCHMARK(BM_FeatureProbe);

// A CPU list as the kernel writes it, and the worst that the bound still
// allows: 8 KB of whole-range repeats, each naming all 65,536 CPUs.
void BM_CpuList(benchmark::State& state, std::string text) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::parse_cpu_list(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(BM_CpuList, kernel, std::string("0-3,8-11"));
BENCHMARK_CAPTURE(BM_CpuList, repeated_whole_range, [] {
  std::string text;
  while (text.size() < 8192) text += "0-65535,";
  return text + "0";
}());

// Leaf 4 of a Nehalem-EP (four caches).
void BM_IntelCacheLeaf4(benchmark::State& state) {
  platform::ScopedFakeCpu cpu({{{0, 0}, {0xB, 0, 0, 0}},
                               {{4, 0}, {0x1C004121, 0x01C0003F, 0x0000003F, 0}},
                               {{4, 1}, {0x1C004122, 0x00C0003F, 0x0000007F, 0}},
                               {{4, 2}, {0x1C004143, 0x01C0003F, 0x000001FF, 0}},
                               {{4, 3}, {0x1C03C163, 0x03C0003F, 0x00001FFF, 2}}});
  for (auto _ : state) {
    X86Cache cache;
    x86_intel_cache(&cache);
    benchmark::DoNotOptimize(cache);
  }
}
BENCHMARK(BM_IntelCacheLeaf4);

// Leaf 2 of the same processor.
void BM_IntelCacheLeaf2(benchmark::State& state) {
  platform::ScopedFakeCpu cpu(
      {{{0, 0}, {0x2, 0, 0, 0}}, {{2, 0}, {0x55035A01, 0x00F0B2E4, 0x00000000, 0x09CA212C}}});
  for (auto _ : state) {
    X86Cache cache;
    x86_intel_cache(&cache);
    benchmark::DoNotOptimize(cache);
  }
}
BENCHMARK(BM_IntelCacheLeaf2);

}  // namespace

BENCHMARK_MAIN();
