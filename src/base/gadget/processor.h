// The x86 processor the system runs on: vendor, signature text, brand
// string, marketing name, clock, logical/physical/package counts and the
// cache sizes with their sharing, probed once by the constructor from
// CPUID, sysctl values and the device database.
#ifndef BASE_GADGET_PROCESSOR_H_
#define BASE_GADGET_PROCESSOR_H_

#include <cstdint>
#include <string>

// The processor vendor, from the vendor text of CPUID leaf 0.
enum ProcessorVendor : uint32_t {
  kProcessorVendorAMD = 0,      // "AuthenticAMD"
  kProcessorVendorIntel = 2,    // "GenuineIntel"
  kProcessorVendorCentaur = 4,  // "CentaurHauls"
  kProcessorVendorOther = 5,    // any other text
};

// The result of one cache probe. Sizes are in bytes; a sharing count is the
// number of logical processors sharing one instance, 0 when not found.
struct X86Cache {
  X86Cache();

  uint32_t l1i_size;
  uint32_t l1i_sharing;
  uint32_t l1d_size;
  uint32_t l1d_sharing;
  uint32_t l2_size;
  uint32_t l2_sharing;
  uint32_t l3_size;
  uint32_t l3_sharing;
  uint32_t l4_size;
  uint32_t l4_sharing;
};

class Processor {
 public:
  // Probes the processor (gather_information()). Throws what the device
  // database's brand lookup throws.
  Processor();
  ~Processor();

  // The whole probe: vendor, signature, brand, name, counts, clock, caches.
  void gather_information();
  // threads_ ("hw.logicalcpu", else "hw.ncpu", else 1), cores_
  // ("hw.physicalcpu", else threads_) and packages_ ("hw.packages", else
  // "hw.ncpu" / "machdep.cpu.logical_per_package", else 1; never 0).
  void gather_processor_count();
  // frequency_ from "hw.cpufrequency"; 0 when not reported.
  void gather_clock();
  // Repeats the cache probe and copies its sizes and sharing counts.
  void gather_cache();

  // `sharing` when not 0, else the logical processors per package.
  uint32_t calculate_cache_sharing(unsigned int sharing) const;
  // Instances of a cache shared by `sharing` logical processors in one
  // package: per-package threads / sharing, or 1 when that would be below 1.
  uint32_t calculate_cache_count(unsigned int sharing) const;

  uint32_t l1i_cache_sharing() const;
  uint32_t l1d_cache_sharing() const;
  uint32_t l2_cache_sharing() const;
  uint32_t l3_cache_sharing() const;
  uint32_t l4_cache_sharing() const;
  uint32_t l1i_cache_count() const;
  uint32_t l1d_cache_count() const;
  uint32_t l2_cache_count() const;
  uint32_t l3_cache_count() const;
  uint32_t l4_cache_count() const;

  // The probe's results, read directly by the platform system object.
  ProcessorVendor vendor_ = kProcessorVendorOther;
  // "<vendor text> Family <f> Model <m> Stepping <s>".
  std::string cpu_id_;
  // CPUID leaves 0x80000002-0x80000004, untrimmed; "" when not offered.
  std::string brand_;
  // The device database's name for the brand, else the brand itself.
  std::string name_;
  uint64_t frequency_ = 0;
  uint32_t threads_ = 0;
  uint32_t cores_ = 0;
  uint32_t packages_ = 0;
  uint32_t l1i_size_ = 0;
  uint32_t l1d_size_ = 0;
  uint32_t l2_size_ = 0;
  uint32_t l3_size_ = 0;
  uint32_t l4_size_ = 0;
  uint32_t l1i_sharing_ = 0;
  uint32_t l1d_sharing_ = 0;
  uint32_t l2_sharing_ = 0;
  uint32_t l3_sharing_ = 0;
  uint32_t l4_sharing_ = 0;

 private:
  // Logical processors per package, at least 1.
  uint32_t per_package() const;
  void copy_cache(const X86Cache& cache);
};

// Decode a CPUID leaf-1 signature into family, model and stepping by the
// AMD rule (extensions from family 15 up) or the Intel rule (extended model
// for families 6 and 15, extended family for 15 only).
void x86_amd_processor_id(unsigned int signature, unsigned int* family, unsigned int* model,
                          unsigned int* stepping);
void x86_intel_processor_id(unsigned int signature, unsigned int* family, unsigned int* model,
                            unsigned int* stepping);

// Cache probes filling a zeroed X86Cache; each writes only the fields its
// method yields. The AMD probe takes the package and thread counts for its
// level-3 sharing and per-instance size.
void x86_amd_cache(unsigned int packages, unsigned int threads, X86Cache* cache);
void x86_intel_cache(X86Cache* cache);
// Applies one leaf-2 cache descriptor; unknown descriptors change nothing.
void x86_intel_cache_lut(unsigned int descriptor, X86Cache* cache);

#endif  // BASE_GADGET_PROCESSOR_H_
