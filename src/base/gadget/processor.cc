/*
 * Probes the x86 processor once, at construction. gather_information reads the vendor text from
 * CPUID leaf 0, decodes the leaf-1 signature with the AMD or Intel rule, and reads the extended
 * brand string. It asks the device database for a name for that brand, then fills counts, clock
 * and caches. The thread and package counts must come before the cache probe, because the AMD
 * probe uses them. Each cache probe fills a zeroed X86Cache that is copied into the Processor. The
 * sharing and count accessors replace a sharing of 0 with the logical processors per package.
 */
#include "base/gadget/processor.h"

#include <cstring>
#include <memory>

#include "base/gadget/cpu_model.h"
#include "base/gadget/cpuid.h"
#include "base/gadget/sysctl.h"
#include "platform/cpu.h"
#include "platform/probe.h"
#include "platform/sysctl.h"

namespace {

// CPUID leaves (Intel SDM vol. 2A, CPUID; AMD APM vol. 3, appendix E).
constexpr unsigned int kLeafVendor = 0x0;
constexpr unsigned int kLeafSignature = 0x1;
constexpr unsigned int kLeafCacheDescriptors = 0x2;
constexpr unsigned int kLeafDeterministicCache = 0x4;
constexpr unsigned int kLeafExtendedMax = 0x80000000;
constexpr unsigned int kLeafBrandFirst = 0x80000002;
constexpr unsigned int kLeafBrandLast = 0x80000004;
constexpr unsigned int kLeafAmdL1Cache = 0x80000005;
constexpr unsigned int kLeafAmdL2L3Cache = 0x80000006;
// Extended leaf that gives AMD cache sharing, walked like leaf 4.
constexpr unsigned int kLeafAmdCacheTopology = 0x8000001D;

// Leaf 4 and leaf 0x8000001D, eax: bits 0-4 the cache type (0 = no more
// caches), bits 0-7 type and level together, bits 14-24 the sharing count
// minus one.
constexpr uint32_t kCacheTypeMask = 0x1F;
// Bits 0-4 hold the type and bits 5-7 the level. For example, 0x21 is level 1 type 1 (data), 0x22
// is level 1 type 2 (instruction), and 0x43 is level 2 type 3 (unified).
constexpr uint32_t kCacheTypeLevelMask = 0xFF;
constexpr uint32_t kCacheTypeL1Data = 0x21;
constexpr uint32_t kCacheTypeL1Instruction = 0x22;
constexpr uint32_t kCacheTypeL2 = 0x43;
constexpr uint32_t kCacheTypeL3 = 0x63;
constexpr uint32_t kCacheTypeL4 = 0x83;
constexpr int kSharingShift = 14;
constexpr uint32_t kSharingMask = 0x7FF;

// Deterministic cache walks stop here even if the processor never reports
// the closing type-0 sub-leaf; real processors list fewer than ten caches.
constexpr unsigned int kMaxCacheSubleaves = 64;

// Leaf 2: a register whose bit 31 is set holds no descriptors.
constexpr uint32_t kDescriptorRegisterInvalid = 1u << 31;

// Binary units: K is 1024 bytes and M is 1048576.
constexpr uint32_t K = 1024;
constexpr uint32_t M = 1024 * K;

// Compared with the full twelve-character vendor text.
constexpr char kVendorAMD[] = "AuthenticAMD";
constexpr char kVendorIntel[] = "GenuineIntel";
constexpr char kVendorCentaur[] = "CentaurHauls";

platform::CpuidRegisters execute_cpuid(unsigned int leaf, unsigned int subleaf) {
  return platform::cpuid(leaf, subleaf);
}

// Up to `size` bytes of `registers` (little-endian, in order), ending at the
// first NUL.
std::string registers_text(const uint32_t* registers, size_t count) {
  // Holds four registers of four bytes each, so `count` must be at most 4.
  char bytes[16] = {};
  size_t size = count * 4;
  for (size_t i = 0; i < count; ++i) {
    // Byte b of a register is taken from bits 8b to 8b+7, lowest first. For example, 0x00004241
    // gives 0x41, 0x42, 0, 0, and the first NUL ends the text at length 2.
    for (size_t b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((registers[i] >> (8 * b)) & 0xFF);
  }
  size_t length = 0;
  while (length < size && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

// The twelve vendor bytes of leaf 0: ebx, edx, ecx.
std::string get_vendor_text() {
  CPUIDResult r = cpuid(kLeafVendor);
  const uint32_t registers[] = {r.ebx, r.edx, r.ecx};
  return registers_text(registers, 3);
}

std::string get_processor_brand() {
  // Needs extended leaves up to 0x80000004. A maximum of 0x80000003 or less, including any value
  // below 0x80000000, gives "".
  if (cpuid(kLeafExtendedMax).eax <= kLeafBrandFirst + 1) return std::string();
  std::string brand;
  // Three leaves of 16 bytes each, up to 48 characters. Each leaf's text stops at its own first
  // NUL before being appended.
  for (unsigned int leaf = kLeafBrandFirst; leaf <= kLeafBrandLast; ++leaf) {
    CPUIDResult r = cpuid(leaf);
    const uint32_t registers[] = {r.eax, r.ebx, r.ecx, r.edx};
    brand += registers_text(registers, 4);
  }
  return brand;
}

// An unsigned count read with a 4-byte buffer; narrower results are
// zero-extended.
bool read_count(const char* name, uint32_t* value) {
  // Zeroed so that a 1- or 2-byte result leaves the upper bytes clear. On failure `*value` is left
  // unchanged.
  uint32_t raw = 0;
  size_t length = sizeof(raw);
  if (platform::sysctlbyname(name, &raw, &length) == -1) return false;
  // The sysctl rewrites `length` to the size it wrote. For example, a length of 2 keeps raw &
  // 0xFFFF.
  switch (length) {
    case 1:
      *value = raw & 0xFF;
      break;
    case 2:
      *value = raw & 0xFFFF;
      break;
    default:
      *value = raw;
      break;
  }
  return true;
}

// The field stores the count minus one. For example, a field value of 15 means 16 logical
// processors share the cache.
uint32_t sharing_count(uint32_t eax) { return ((eax >> kSharingShift) & kSharingMask) + 1; }

// The deterministic cache walk shared by leaf 4 and leaf 0x8000001D: calls
// `visit(type_and_level, registers)` for each sub-leaf until the first one of
// type 0.
template <typename Visit>
void walk_cache_leaf(unsigned int leaf, Visit visit) {
  // The limit stops the walk even if the closing type-0 sub-leaf never arrives.
  for (unsigned int subleaf = 0; subleaf < kMaxCacheSubleaves; ++subleaf) {
    platform::CpuidRegisters r = execute_cpuid(leaf, subleaf);
    if ((r.eax & kCacheTypeMask) == 0) break;
    // Passes the type-and-level byte, so callers switch on values such as 0x43.
    visit(r.eax & kCacheTypeLevelMask, r);
  }
}

}  // namespace

// Every field starts at 0. A probe that finds no cache leaves its size 0 and its sharing 0, and
// the accessors treat that sharing as the per-package count.
X86Cache::X86Cache()
    : l1i_size(0),
      l1i_sharing(0),
      l1d_size(0),
      l1d_sharing(0),
      l2_size(0),
      l2_sharing(0),
      l3_size(0),
      l3_sharing(0),
      l4_size(0),
      l4_sharing(0) {}

// The probe object lives until gather_information returns, which covers every CPUID and sysctl
// read below.
Processor::Processor() {
  // One probe of the machine: the steps share the CPUID leaves and the host
  // files they read.
  platform::ScopedMachineProbe probe;
  gather_information();
}

Processor::~Processor() = default;

void Processor::gather_information() {
  std::string vendor = get_vendor_text();
  if (vendor == kVendorAMD)
    vendor_ = kProcessorVendorAMD;
  else if (vendor == kVendorIntel)
    vendor_ = kProcessorVendorIntel;
  else if (vendor == kVendorCentaur)
    vendor_ = kProcessorVendorCentaur;
  else
    vendor_ = kProcessorVendorOther;

  unsigned int signature = cpuid(kLeafSignature).eax;
  unsigned int family = 0;
  unsigned int model = 0;
  unsigned int stepping = 0;
  // Only "AuthenticAMD" uses the AMD rule; Centaur and unknown vendors are decoded by the Intel
  // rule.
  if (vendor == kVendorAMD)
    x86_amd_processor_id(signature, &family, &model, &stepping);
  else
    x86_intel_processor_id(signature, &family, &model, &stepping);
  // For example, signature 0x000906EA under the Intel rule gives stepping 10, family 6 and model
  // 14 + (9 << 4) = 158. The text is then "GenuineIntel Family 6 Model 158 Stepping 10".
  cpu_id_ = get_vendor_text() + " Family " + std::to_string(family) + " Model " +
            std::to_string(model) + " Stepping " + std::to_string(stepping);

  brand_ = get_processor_brand();
  // The brand is read again and passed untrimmed. If no row matches, name_ becomes the untrimmed
  // brand.
  std::shared_ptr<gadget::CPUModel> cpu_model = gadget::CPUModel::lookup(get_processor_brand());
  name_ = cpu_model ? cpu_model->name : brand_;

  // The count step must come before gather_cache, which passes packages_ and threads_ to the AMD
  // probe.
  gather_processor_count();
  gather_clock();
  gather_cache();
}

void Processor::gather_processor_count() {
  // A failed read leaves threads_ unchanged, so each fallback is tried in turn before settling on
  // 1.
  if (!read_count("hw.logicalcpu", &threads_) && !read_count("hw.ncpu", &threads_)) threads_ = 1;
  if (!read_count("hw.physicalcpu", &cores_)) cores_ = threads_;
  if (!read_count("hw.packages", &packages_)) {
    uint64_t ncpu = 0;
    uint64_t per_package = 0;
    // For example, hw.ncpu 16 with 8 logical per package gives 2 packages. With 4 and 8 the
    // division gives 0, which the clamp below turns into 1.
    if (read_sysctl_integer("hw.ncpu", &ncpu) &&
        read_sysctl_integer("machdep.cpu.logical_per_package", &per_package) && per_package != 0)
      packages_ = static_cast<uint32_t>(ncpu / per_package);
    else
      packages_ = 1;
  }
  // A package count of 0 (reported, or more logical processors per package
  // than in the machine) would divide by zero later; the machine has one.
  if (packages_ == 0) packages_ = 1;
}

void Processor::gather_clock() { frequency_ = static_cast<uint64_t>(call_sysctl("hw.cpufrequency")); }

void Processor::gather_cache() {
  // A fresh zeroed result on each call, so nothing from an earlier probe carries over.
  X86Cache cache;
  // vendor_ must already be set. Centaur and unknown vendors take the Intel probe.
  if (vendor_ == kProcessorVendorAMD)
    x86_amd_cache(packages_, threads_, &cache);
  else
    x86_intel_cache(&cache);
  copy_cache(cache);
}

// All ten fields are replaced, including those the probe left at 0.
void Processor::copy_cache(const X86Cache& cache) {
  l1i_size_ = cache.l1i_size;
  l1d_size_ = cache.l1d_size;
  l2_size_ = cache.l2_size;
  l3_size_ = cache.l3_size;
  l4_size_ = cache.l4_size;
  l1i_sharing_ = cache.l1i_sharing;
  l1d_sharing_ = cache.l1d_sharing;
  l2_sharing_ = cache.l2_sharing;
  l3_sharing_ = cache.l3_sharing;
  l4_sharing_ = cache.l4_sharing;
}

uint32_t Processor::per_package() const {
  // For example, 8 threads in 2 packages give 4. One thread in 2 packages gives 0, which becomes
  // 1.
  uint32_t packages = packages_ ? packages_ : 1;
  uint32_t threads = threads_ / packages;
  return threads ? threads : 1;
}

uint32_t Processor::calculate_cache_sharing(unsigned int sharing) const {
  // For example, a stored sharing of 0 with 8 logical processors per package gives 8.
  return sharing != 0 ? sharing : per_package();
}

uint32_t Processor::calculate_cache_count(unsigned int sharing) const {
  uint32_t threads = per_package();
  // For example, 16 per package with a sharing of 2 gives 8 instances. A sharing of 32 exceeds 16
  // and gives 1.
  if (sharing == 0 || threads < sharing) return 1;
  return threads / sharing;
}

uint32_t Processor::l1i_cache_sharing() const { return calculate_cache_sharing(l1i_sharing_); }
uint32_t Processor::l1d_cache_sharing() const { return calculate_cache_sharing(l1d_sharing_); }
uint32_t Processor::l2_cache_sharing() const { return calculate_cache_sharing(l2_sharing_); }
uint32_t Processor::l3_cache_sharing() const { return calculate_cache_sharing(l3_sharing_); }
uint32_t Processor::l4_cache_sharing() const { return calculate_cache_sharing(l4_sharing_); }
// Counts use the resolved sharing, so a stored 0 first becomes the per-package count and then
// gives a count of 1.
uint32_t Processor::l1i_cache_count() const { return calculate_cache_count(l1i_cache_sharing()); }
uint32_t Processor::l1d_cache_count() const { return calculate_cache_count(l1d_cache_sharing()); }
uint32_t Processor::l2_cache_count() const { return calculate_cache_count(l2_cache_sharing()); }
uint32_t Processor::l3_cache_count() const { return calculate_cache_count(l3_cache_sharing()); }
uint32_t Processor::l4_cache_count() const { return calculate_cache_count(l4_cache_sharing()); }

// Signature (leaf 1 eax): stepping bits 0-3, model 4-7, family 8-11,
// extended model 16-19, extended family 20-27.
namespace {

struct SignatureFields {
  unsigned int stepping, model, family, extended_model, extended_family;
};

SignatureFields split_signature(unsigned int signature) {
  // Each field is masked to its width; the extended family is 8 bits and the others are 4.
  return {signature & 0xF, (signature >> 4) & 0xF, (signature >> 8) & 0xF, (signature >> 16) & 0xF,
          (signature >> 20) & 0xFF};
}

}  // namespace

void x86_amd_processor_id(unsigned int signature, unsigned int* family, unsigned int* model,
                          unsigned int* stepping) {
  SignatureFields f = split_signature(signature);
  *family = f.family;
  *model = f.model;
  *stepping = f.stepping;
  // The extended fields count only when the base family is 15. For example, 0x00A20F10 gives
  // family 15 + 10 = 25, model 1 + (2 << 4) = 33 and stepping 0.
  if (f.family >= 15) {
    *family += f.extended_family;
    *model += f.extended_model << 4;
  }
}

void x86_intel_processor_id(unsigned int signature, unsigned int* family, unsigned int* model,
                            unsigned int* stepping) {
  SignatureFields f = split_signature(signature);
  *family = f.family;
  *model = f.model;
  *stepping = f.stepping;
  if (f.family == 6 || f.family == 15) *model += f.extended_model << 4;
  // The base family is 15 here, so this equals the base plus the extended family.
  if (f.family == 15) *family = f.extended_family + 15;
}

void x86_intel_cache(X86Cache* cache) {
  // Leaf 0's eax is the highest standard leaf, and leaf 4 is read only when it is at least 4.
  if (cpuid(kLeafVendor).eax >= kLeafDeterministicCache) {
    walk_cache_leaf(kLeafDeterministicCache, [cache](uint32_t type, const platform::CpuidRegisters& r) {
      // ways x partitions x line size x sets (leaf 4 ebx 22-31, 12-21, 0-11,
      // ecx), each stored minus one.
      uint32_t size = (r.ecx + 1) * (((r.ebx >> 22) & 0x3FF) + 1) * (((r.ebx >> 12) & 0x3FF) + 1) *
                      ((r.ebx & 0xFFF) + 1);
      // For example, an ebx with ways field 7, partitions 0 and line field 63, plus an ecx of 63,
      // gives 8 × 1 × 64 × 64 = 32768 bytes (32 K).
      uint32_t sharing = sharing_count(r.eax);
      // Levels or types not listed are ignored. A repeated type overwrites the earlier sub-leaf's
      // values.
      switch (type) {
        case kCacheTypeL1Data:
          cache->l1d_size = size;
          cache->l1d_sharing = sharing;
          break;
        case kCacheTypeL1Instruction:
          cache->l1i_size = size;
          cache->l1i_sharing = sharing;
          break;
        case kCacheTypeL2:
          cache->l2_size = size;
          cache->l2_sharing = sharing;
          break;
        case kCacheTypeL3:
          cache->l3_size = size;
          cache->l3_sharing = sharing;
          break;
        case kCacheTypeL4:
          cache->l4_size = size;
          cache->l4_sharing = sharing;
          break;
        default:
          break;
      }
    });
    // The descriptor path runs only when leaf 4 is unavailable, even if the walk found no caches.
    return;
  }

  platform::CpuidRegisters r = execute_cpuid(kLeafCacheDescriptors, 0);
  // The low byte of eax is how many times leaf 2 must run to return all descriptors.
  unsigned int passes = r.eax & 0xFF;
  for (unsigned int pass = 0; pass < passes; ++pass) {
    const uint32_t registers[] = {r.eax, r.ebx, r.ecx, r.edx};
    for (size_t i = 0; i < 4; ++i) {
      // A register is skipped whole when bit 31 marks it invalid.
      if (registers[i] & kDescriptorRegisterInvalid) continue;
      // The low byte of eax is the pass count, not a descriptor.
      for (int byte = (i == 0 ? 1 : 0); byte < 4; ++byte)
        x86_intel_cache_lut((registers[i] >> (8 * byte)) & 0xFF, cache);
    }
    // Leaf 2 is run again for the next pass. The first pass uses the result read before the loop.
    r = execute_cpuid(kLeafCacheDescriptors, 0);
  }
}

// Only sizes are written, because descriptors give no sharing. Sharing therefore stays 0 and
// resolves to the per-package count. A later descriptor for the same level overwrites an earlier
// one.
void x86_intel_cache_lut(unsigned int descriptor, X86Cache* cache) {
  // Intel SDM vol. 2A, table 3-12 (CPUID leaf 2 cache descriptors).
  switch (descriptor) {
    case 0x06: cache->l1i_size = 8 * K; break;
    case 0x08: cache->l1i_size = 16 * K; break;
    case 0x09:
    case 0x30: cache->l1i_size = 32 * K; break;

    case 0x0A:
    case 0x66: cache->l1d_size = 8 * K; break;
    case 0x0C:
    case 0x0D:
    case 0x60:
    case 0x67:
    case 0x68: cache->l1d_size = 16 * K; break;
    case 0x0E: cache->l1d_size = 24 * K; break;
    case 0x2C: cache->l1d_size = 32 * K; break;

    case 0x41:
    case 0x79: cache->l2_size = 128 * K; break;
    case 0x21:
    case 0x42:
    case 0x7A:
    case 0x82: cache->l2_size = 256 * K; break;
    case 0x43:
    case 0x7B:
    case 0x7F:
    case 0x80:
    case 0x83:
    case 0x86: cache->l2_size = 512 * K; break;
    case 0x44:
    case 0x76:
    case 0x78:
    case 0x7C:
    case 0x84:
    case 0x87: cache->l2_size = 1 * M; break;
    case 0x45:
    case 0x7D:
    case 0x85: cache->l2_size = 2 * M; break;
    case 0x48: cache->l2_size = 3 * M; break;
    case 0x49: cache->l2_size = 4 * M; break;
    case 0x4E: cache->l2_size = 6 * M; break;

    case 0x22:
    case 0xD0: cache->l3_size = 512 * K; break;
    case 0x23:
    case 0xD1:
    case 0xD6: cache->l3_size = 1 * M; break;
    case 0xDC: cache->l3_size = 1536 * K; break;
    case 0x25:
    case 0xD2:
    case 0xD7:
    case 0xE2: cache->l3_size = 2 * M; break;
    case 0xDD: cache->l3_size = 3 * M; break;
    case 0x29:
    case 0x46:
    case 0xD8:
    case 0xE3: cache->l3_size = 4 * M; break;
    case 0x4A:
    case 0xDE: cache->l3_size = 6 * M; break;
    case 0x47:
    case 0x4B:
    case 0xE4: cache->l3_size = 8 * M; break;
    case 0x4C:
    case 0xEA: cache->l3_size = 12 * M; break;
    case 0x4D: cache->l3_size = 16 * M; break;
    case 0xEB: cache->l3_size = 18 * M; break;
    case 0xEC: cache->l3_size = 24 * M; break;

    default: break;
  }
}

void x86_amd_cache(unsigned int packages, unsigned int threads, X86Cache* cache) {
  uint32_t max_leaf = cpuid(kLeafExtendedMax).eax;
  // Without bit 31 there are no extended leaves, so the maximum is set to 0 and every extended
  // probe below is skipped.
  if ((max_leaf & 0x80000000u) == 0) max_leaf = 0;

  if (max_leaf >= kLeafAmdL1Cache) {
    // 0x80000005 edx / ecx bits 24-31: L1 instruction / data size in K.
    CPUIDResult r = cpuid(kLeafAmdL1Cache);
    // For example, a top byte of 64 gives 65536 bytes (64 K).
    cache->l1i_size = (r.edx >> 24) * 1024;
    cache->l1d_size = (r.ecx >> 24) * 1024;
  }
  if (max_leaf >= kLeafAmdL2L3Cache) {
    // 0x80000006 ecx bits 16-31: L2 size in K; edx bits 18-31: L3 size in
    // units of 512 K.
    CPUIDResult r = cpuid(kLeafAmdL2L3Cache);
    cache->l2_size = (r.ecx >> 16) * 1024;
    // For example, edx >> 18 of 32 gives 32 × 524288 = 16 M.
    cache->l3_size = (r.edx >> 18) * 524288u;
  }

  if (max_leaf < kLeafAmdCacheTopology) {
    // Without the topology leaf, L1 and L2 are taken as private to one logical processor. L3 is
    // taken as shared by every thread of a package, so 16 threads in 2 packages give 8.
    cache->l1i_sharing = 1;
    cache->l1d_sharing = 1;
    cache->l2_sharing = 1;
    // A package count of 0 is taken as one package.
    cache->l3_sharing = threads / (packages ? packages : 1);
  } else {
    // This walk sets only sharing counts; sizes stay those of the legacy leaves, and L4 is never
    // set.
    walk_cache_leaf(kLeafAmdCacheTopology, [cache](uint32_t type, const platform::CpuidRegisters& r) {
      uint32_t sharing = sharing_count(r.eax);
      switch (type) {
        case kCacheTypeL1Data: cache->l1d_sharing = sharing; break;
        case kCacheTypeL1Instruction: cache->l1i_sharing = sharing; break;
        case kCacheTypeL2: cache->l2_sharing = sharing; break;
        case kCacheTypeL3: cache->l3_sharing = sharing; break;
        default: break;
      }
    });
  }

  // The legacy leaf reports the level-3 size of the whole package; keep the
  // size of one instance.
  if (cache->l3_sharing >= 2) {
    // For example, 16 threads with an L3 sharing of 8 give a divisor of 2, so 32 M becomes 16 M.
    // The divisor is at least 1, because sharing is at least 2 and at most `threads` on this
    // branch.
    uint32_t divisor = cache->l3_sharing > threads ? 1 : threads / cache->l3_sharing;
    cache->l3_size /= divisor;
  }
}
