// Reports what a fresh process on a fake machine gets from the variant and
// feature queries, for tests that need the process-wide objects new:
//   variant_probe variant ARCHIVE_DIR PROFILE
//     loads vantorell.qarx from ARCHIVE_DIR, then prints
//     "default=<name>" and "supported=<name>,<name>..."
//   variant_probe instance PROFILE
//     prints the CPUID executions the constant-false queries cost
//     ("constant_calls=N"), then those of is_armv8_sme_available()
//     ("sme=<0|1> sme_calls=N"), then of a later is_avx2_available()
//     ("avx2=<0|1> again_calls=N")
//   variant_probe threads PROFILE
//     eight threads make the first query at once; prints
//     "threads_calls=N" and "avx2=<0|1>" per thread
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/gadget/architecture.h"
#include "base/gadget/cpu_features.h"
#include "base/path_service.h"
#include "fake_machine_profiles.h"

namespace {

int run_variant(const std::string& archive_dir, const std::string& profile) {
  PathService::override(kPathExecutableDirectory, FilePath(archive_dir));
  AssetManager::instance().load_archive("vantorell.qarx");
  auto machine = fake_machine::install(profile);
  if (!machine) {
    return 100;
  }
  const std::string name = architecture_name(default_architecture());
  std::printf("default=%s\n", name.c_str());
  std::string supported;
  for (Architecture a : supported_architectures()) {
    supported += (supported.empty() ? "" : ",") + architecture_name(a);
  }
  std::printf("supported=%s\n", supported.c_str());
  return 0;
}

int run_instance(const std::string& profile) {
  auto machine = fake_machine::install(profile);
  if (!machine) {
    return 100;
  }
  bool (*const constant_false[])() = {
      is_armv8_neon_available,      is_armv8_dotprod_available,    is_armv8_i8mm_available,
      is_armv8_neon_fp16_available, is_armv8_sve_available,        is_armv8_sme1_i8i32_available,
      is_armv8_sme1_f32_available,  is_armv8_sme2_i8i32_available, is_armv8_sme2_f32_available,
      is_riscv_xsfvqdotq_available,
  };
  bool any = false;
  for (auto query : constant_false) {
    any = any || query();
  }
  std::printf("constant=%d constant_calls=%d\n", any ? 1 : 0, machine->cpu.cpuid_calls());
  const int before = machine->cpu.cpuid_calls();
  const bool sme = is_armv8_sme_available();
  std::printf("sme=%d sme_calls=%d\n", sme ? 1 : 0, machine->cpu.cpuid_calls() - before);
  const int after = machine->cpu.cpuid_calls();
  const bool avx2 = is_avx2_available();
  std::printf("avx2=%d again_calls=%d\n", avx2 ? 1 : 0, machine->cpu.cpuid_calls() - after);
  return 0;
}

int run_threads(const std::string& profile) {
  auto machine = fake_machine::install(profile);
  if (!machine) {
    return 100;
  }
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
      }
      results[i] = is_avx2_available() ? 1 : 0;
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  std::printf("threads_calls=%d\n", machine->cpu.cpuid_calls());
  for (int r : results) {
    std::printf("avx2=%d\n", r);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "variant" && argc == 4) {
    return run_variant(argv[2], argv[3]);
  }
  if (mode == "instance" && argc == 3) {
    return run_instance(argv[2]);
  }
  if (mode == "threads" && argc == 3) {
    return run_threads(argv[2]);
  }
  std::fprintf(stderr, "usage: variant_probe variant ARCHIVE_DIR PROFILE | instance PROFILE | threads PROFILE\n");
  return 100;
}
