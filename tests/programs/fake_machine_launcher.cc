// The launcher's entry on a fake machine: `fake_machine_launcher PROFILE
// [launcher arguments]` installs the named profile (fake_machine_profiles.h)
// and runs the launcher with the remaining arguments, its own argv[0] kept.
// An error escaping the launcher ends the run with 101.
//
// The profile "unprobeable" is the "avx2" machine on which any read of CPUID
// or XCR0 ends the run with 102 in place of the launcher's status.
#include <cstdio>
#include <string>
#include <vector>

#include "fake_machine_profiles.h"
#include "launcher/launcher.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROFILE [ARGS...]\n", argc > 0 ? argv[0] : "fake_machine_launcher");
    return 100;
  }
  const bool unprobeable = std::string(argv[1]) == "unprobeable";
  auto machine = fake_machine::install(unprobeable ? "avx2" : argv[1]);
  if (!machine) {
    std::fprintf(stderr, "unknown profile %s\n", argv[1]);
    return 100;
  }
  std::vector<char*> args;
  args.push_back(argv[0]);
  for (int i = 2; i < argc; ++i) {
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  int status;
  try {
    status = launcher_main(static_cast<int>(args.size() - 1), args.data());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "uncaught: %s\n", e.what());
    return 101;
  }
  if (unprobeable && (machine->cpu.cpuid_calls() > 0 || machine->cpu.xgetbv_calls() > 0)) {
    std::fprintf(stderr, "CPUID or XCR0 was read\n");
    return 102;
  }
  return status;
}
