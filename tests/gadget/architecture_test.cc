#include "base/gadget/architecture.h"

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/build_paths.h"

namespace {

TEST(ArchitectureTest, NamesOfTheVariants) {
  const struct {
    int value;
    const char* name;
  } cases[] = {
      {1, "aarch64"}, {2, "x86_64"}, {3, "avx2"}, {4, "riscv64"}, {5, "rv64gcv"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(architecture_name(static_cast<Architecture>(c.value)), c.name) << c.value;
  }
  EXPECT_EQ(kArchitectureAarch64, 1);
  EXPECT_EQ(kArchitectureX86_64, 2);
  EXPECT_EQ(kArchitectureAVX2, 3);
  EXPECT_EQ(kArchitectureRISCV64, 4);
  EXPECT_EQ(kArchitectureRV64GCV, 5);
}

TEST(ArchitectureTest, UnknownValueIsAFailedCheck) {
  for (int value : {0, 6, -1, 100, -2147483647 - 1}) {
    try {
      architecture_name(static_cast<Architecture>(value));
      ADD_FAILURE() << "no exception for " << value;
    } catch (const base::CheckException& e) {
      EXPECT_STREQ(e.what(), "src/base/gadget/architecture:89 false check failed") << value;
    }
  }
}

// Runs `command` and returns its standard output; `status` gets its exit
// status (-1 when it did not exit normally).
std::string run(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    *status = -1;
    return output;
  }
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    output.append(buffer, n);
  }
  const int raw = pclose(pipe);
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return output;
}

std::string probe(const std::string& arguments) {
  int status = 0;
  const std::string output =
      run(testing_support::programs_dir() + "/variant_probe " + arguments + " 2>&1", &status);
  EXPECT_EQ(status, 0) << arguments << ": " << output;
  return output;
}

// Each case runs in a fresh process, so that the platform system object and
// the feature flags are made on that fake machine.
TEST(ArchitectureTest, DefaultAndSupportedVariantsOnFakeMachines) {
  const struct {
    const char* profile;
    const char* output;
  } cases[] = {
      {"avx2", "default=avx2\nsupported=avx2,x86_64\n"},
      {"not-translated", "default=avx2\nsupported=avx2,x86_64\n"},
      // Translated on Arm wins even when AVX2 is reported.
      {"translated", "default=aarch64\nsupported=aarch64\n"},
      {"translated-no-avx2", "default=aarch64\nsupported=aarch64\n"},
      // AVX2 in CPUID without the operating system's register state.
      {"no-avx-state", "default=x86_64\nsupported=avx2,x86_64\n"},
      {"no-osxsave", "default=x86_64\nsupported=avx2,x86_64\n"},
      {"low-leaf", "default=x86_64\nsupported=avx2,x86_64\n"},
      // Without AVX2 the list still names avx2 first.
      {"no-avx2", "default=x86_64\nsupported=avx2,x86_64\n"},
  };
  const std::string archive_dir = testing_support::build_dir();
  for (const auto& c : cases) {
    EXPECT_EQ(probe("variant " + archive_dir + " " + c.profile), c.output) << c.profile;
  }
}

TEST(ArchitectureTest, ConstantQueriesLeaveTheFlagsUnmade) {
  // The ten constant queries execute no CPUID; is_armv8_sme_available()
  // answers false but runs the detection; later queries reuse it.
  const std::string output = probe("instance avx2");
  int constant = -1, constant_calls = -1, sme = -1, sme_calls = -1, avx2 = -1, again_calls = -1;
  ASSERT_EQ(std::sscanf(output.c_str(),
                        "constant=%d constant_calls=%d\nsme=%d sme_calls=%d\navx2=%d again_calls=%d",
                        &constant, &constant_calls, &sme, &sme_calls, &avx2, &again_calls),
            6)
      << output;
  EXPECT_EQ(constant, 0);
  EXPECT_EQ(constant_calls, 0);
  EXPECT_EQ(sme, 0);
  EXPECT_GT(sme_calls, 0);
  EXPECT_EQ(avx2, 1);
  EXPECT_EQ(again_calls, 0);
}

TEST(ArchitectureTest, ConcurrentFirstQueriesDetectOnce) {
  const std::string once = probe("instance avx2");
  int sme_calls = -1;
  ASSERT_EQ(std::sscanf(once.c_str(), "constant=%*d constant_calls=%*d\nsme=%*d sme_calls=%d",
                        &sme_calls),
            1)
      << once;
  const std::string output = probe("threads avx2");
  EXPECT_EQ(output, "threads_calls=" + std::to_string(sme_calls) +
                        "\navx2=1\navx2=1\navx2=1\navx2=1\navx2=1\navx2=1\navx2=1\navx2=1\n");
}

}  // namespace
