#include "platform/cpu.h"

#include <cpuid.h>

#include <optional>

#include "platform/probe.h"

namespace platform {

namespace {

ScopedFakeCpu* g_fake_cpu = nullptr;

CpuidRegisters execute(uint32_t leaf, uint32_t subleaf) {
  CpuidRegisters r;
  __cpuid_count(leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

// The leaves that describe the processor model and answer alike on every
// CPU but for leaf 1's initial APIC ID. A virtual machine traps every CPUID,
// and one probe asks some of them many times over. Leaves 0, 1 and the
// extended ones ignore the sub-leaf.
std::optional<uint32_t> model_leaf_subleaf(uint32_t leaf, uint32_t subleaf) {
  switch (leaf) {
    case 0x0:
    case 0x1:
    case 0x80000000:
    case 0x80000002:
    case 0x80000003:
    case 0x80000004:
      return 0;
    case 0x7:
      if (subleaf <= 1)
        return subleaf;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

CpuidRegisters answer(uint32_t leaf, uint32_t subleaf) {
  if (g_fake_cpu)
    return g_fake_cpu->query(leaf, subleaf);
  return execute(leaf, subleaf);
}

}  // namespace

CpuidRegisters cpuid(uint32_t leaf, uint32_t subleaf) {
  ScopedMachineProbe* probe = ScopedMachineProbe::current();
  std::optional<uint32_t> shared = model_leaf_subleaf(leaf, subleaf);
  if (probe == nullptr || !shared)
    return answer(leaf, subleaf);
  auto [it, added] =
      probe->leaves().try_emplace({g_fake_cpu, leaf, *shared});
  if (added)
    it->second = answer(leaf, subleaf);
  return it->second;
}

uint64_t read_xcr0() {
  if (g_fake_cpu) return g_fake_cpu->xcr0();
  uint32_t eax = 0;
  uint32_t edx = 0;
  // XGETBV with ECX = 0 selects XCR0; encoded by hand so that no -mxsave
  // is needed.
  __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

ScopedFakeCpu::ScopedFakeCpu(Table leaves, uint64_t xcr0)
    : leaves_(std::move(leaves)), xcr0_(xcr0), previous_(g_fake_cpu) {
  g_fake_cpu = this;
}

ScopedFakeCpu::~ScopedFakeCpu() { g_fake_cpu = previous_; }

void ScopedFakeCpu::set_leaf(uint32_t leaf, uint32_t subleaf, const CpuidRegisters& registers) {
  leaves_[{leaf, subleaf}] = registers;
}

void ScopedFakeCpu::remove_leaf(uint32_t leaf, uint32_t subleaf) {
  leaves_.erase({leaf, subleaf});
  sequences_.erase({leaf, subleaf});
}

void ScopedFakeCpu::set_leaf_sequence(uint32_t leaf, uint32_t subleaf,
                                      std::vector<CpuidRegisters> answers) {
  if (answers.empty()) {
    sequences_.erase({leaf, subleaf});
    return;
  }
  sequences_[{leaf, subleaf}] = {std::move(answers), 0};
}

CpuidRegisters ScopedFakeCpu::query(uint32_t leaf, uint32_t subleaf) {
  ++cpuid_calls_;
  auto sequence = sequences_.find({leaf, subleaf});
  if (sequence != sequences_.end()) {
    auto& [answers, next] = sequence->second;
    const CpuidRegisters& answer = answers[next < answers.size() ? next : answers.size() - 1];
    if (next < answers.size()) ++next;
    return answer;
  }
  auto it = leaves_.find({leaf, subleaf});
  return it == leaves_.end() ? CpuidRegisters{} : it->second;
}

uint64_t ScopedFakeCpu::xcr0() {
  ++xgetbv_calls_;
  return xcr0_;
}

}  // namespace platform
