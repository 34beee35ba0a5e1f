// The launcher without "--arch" starts the worker its machine calls for: the
// entry linked with a fake machine (tests/programs/fake_machine_launcher) and
// the real launcher on this host, each run from a temporary directory that
// holds the archive and recording workers.
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/gadget/cpuid.h"
#include "support/build_paths.h"
#include "support/fixture_archive.h"

namespace {

namespace fs = std::filesystem;

const char* const kVariants[] = {"aarch64", "x86_64", "avx2"};

class DefaultVariantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/default_variant_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    fs::copy_file(testing_support::build_dir() + "/vantorell.qarx", dir_ / "vantorell.qarx");
    for (const char* variant : kVariants) {
      add_worker(variant);
    }
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void add_worker(const std::string& variant) {
    fs::copy_file(testing_support::programs_dir() + "/variant_recorder",
                  dir_ / ("vantorell_" + variant), fs::copy_options::overwrite_existing);
  }

  void remove_worker(const std::string& variant) { fs::remove(dir_ / ("vantorell_" + variant)); }

  // Copies `program` into the directory as `name` (once: each name stands
  // for one program) and runs it there with `arguments`; returns its exit
  // status, its combined output in `output`.
  // Each run is held to ten seconds of processor time, far above what it
  // needs, so that a launcher that never ends fails the test.
  int run(const std::string& program, const std::string& name, const std::string& arguments,
          std::string* output) {
    fs::copy_file(program, dir_ / name, fs::copy_options::skip_existing);
    const std::string command =
        "cd '" + dir_.string() + "' && ulimit -t 10 && ./" + name + " " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
      return -1000;
    }
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
      output->append(buffer, n);
    }
    const int raw = pclose(pipe);
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1000;
  }

  int run_fake(const std::string& profile, std::string* output, const std::string& extra = "") {
    return run(testing_support::programs_dir() + "/fake_machine_launcher", "launcher",
               profile + (extra.empty() ? "" : " " + extra), output);
  }

  // The workers that ran, one base name per line.
  std::string ran() {
    std::ifstream in(dir_ / "ran.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(DefaultVariantTest, TranslatedMachineStartsAarch64) {
  std::string output;
  EXPECT_EQ(run_fake("translated", &output), 0) << output;
  EXPECT_EQ(ran(), "vantorell_aarch64\n") << output;
}

TEST_F(DefaultVariantTest, MachineWithoutAvxStateStartsX86_64) {
  std::string output;
  EXPECT_EQ(run_fake("no-avx-state", &output), 0) << output;
  EXPECT_EQ(ran(), "vantorell_x86_64\n") << output;
}

TEST_F(DefaultVariantTest, EveryFakeMachine) {
  const struct {
    const char* profile;
    const char* worker;
  } cases[] = {
      {"avx2", "vantorell_avx2"},
      {"not-translated", "vantorell_avx2"},
      {"translated-no-avx2", "vantorell_aarch64"},
      {"no-osxsave", "vantorell_x86_64"},
      {"no-avx2", "vantorell_x86_64"},
      {"low-leaf", "vantorell_x86_64"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "ran.txt");
    std::string output;
    EXPECT_EQ(run_fake(c.profile, &output), 0) << c.profile << ": " << output;
    EXPECT_EQ(ran(), std::string(c.worker) + "\n") << c.profile << ": " << output;
  }
}

TEST_F(DefaultVariantTest, ExplicitArchSkipsTheMachine) {
  std::string output;
  EXPECT_EQ(run_fake("translated", &output, "--arch x86_64"), 0) << output;
  EXPECT_EQ(ran(), "vantorell_x86_64\n") << output;
}

// An explicit "--arch" asks the machine nothing. In an archive without the
// device database every probe fails (the platform object cannot name the
// processor), and the fake launcher counts CPUID and XCR0 reads besides: runs
// with "--arch" succeed all the same, only runs without it fail.
TEST_F(DefaultVariantTest, ExplicitArchNeverProbes) {
  const fs::path root = dir_ / "root";
  fs::create_directories(root / "l10n");
  fs::copy_file(testing_support::source_dir() + "/resources/l10n/en.json", root / "l10n" / "en.json");
  fs::remove(dir_ / "vantorell.qarx");
  const std::string pack = "'" + testing_support::packer_path() + "' -o '" +
                           (dir_ / "vantorell.qarx").string() + "' '" + root.string() + "' >/dev/null";
  ASSERT_EQ(std::system(pack.c_str()), 0);
  add_worker("custom");

  const struct {
    const char* arguments;
    const char* worker;
  } cases[] = {
      {"--arch x86_64", "vantorell_x86_64"},
      {"--arch avx2 x", "vantorell_avx2"},
      {"--arch aarch64", "vantorell_aarch64"},
      {"--arch custom", "vantorell_custom"},
      {"--arch riscv64 --arch avx2", "vantorell_avx2"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "ran.txt");
    std::string output;
    EXPECT_EQ(run_fake("unprobeable", &output, c.arguments), 0) << c.arguments << ": " << output;
    EXPECT_EQ(ran(), std::string(c.worker) + "\n") << c.arguments << ": " << output;
    fs::remove(dir_ / "ran.txt");
    output.clear();
    EXPECT_EQ(run(testing_support::build_dir() + "/vantorell", "vantorell", c.arguments, &output), 0)
        << c.arguments << ": " << output;
    EXPECT_EQ(ran(), std::string(c.worker) + "\n") << c.arguments << ": " << output;
  }

  // Without "--arch" the probe fails and nothing runs.
  fs::remove(dir_ / "ran.txt");
  std::string output;
  EXPECT_EQ(run_fake("unprobeable", &output), 101) << output;
  EXPECT_EQ(ran(), "");
  output.clear();
  EXPECT_EQ(run(testing_support::build_dir() + "/vantorell", "vantorell", "", &output), 255) << output;
  EXPECT_EQ(ran(), "");
}

TEST_F(DefaultVariantTest, MissingDefaultWorkerIsReported) {
  remove_worker("aarch64");
  std::string output;
  EXPECT_EQ(run_fake("translated", &output), 255) << output;
  EXPECT_EQ(ran(), "");
  EXPECT_NE(output.find("aarch64"), std::string::npos) << output;
}

// What this host's CPUID and XCR0 call for; Linux never runs the launcher
// translated.
std::string host_variant() {
  const bool leaf7 = cpuid(0).eax >= 7;
  const bool avx2_bit = leaf7 && (cpuid(7, 0).ebx & (1u << 5)) != 0;
  return xcr0_bitcheck(kXCR0SSEState | kXCR0AVXState) && avx2_bit ? "avx2" : "x86_64";
}

TEST_F(DefaultVariantTest, RealLauncherStartsTheHostVariant) {
  std::string output;
  EXPECT_EQ(run(testing_support::build_dir() + "/vantorell", "vantorell", "", &output), 0)
      << output;
  EXPECT_EQ(ran(), "vantorell_" + host_variant() + "\n") << output;
}

// A device database that would run its own SQL, or that lacks the table the
// processor-brand lookup reads, ends the launcher without "--arch" at once
// with 255 (the fake machine's launcher: 101, its uncaught exception) and no
// worker: the lookup fails with one line naming the fault. With "--arch" the
// database is never opened.
TEST_F(DefaultVariantTest, UnusableDeviceDatabaseEndsTheLauncher) {
  const std::string source = testing_support::source_dir();
  const std::string sample =
      testing_support::read_file(source + "/resources/gadget/schema.sql") +
      testing_support::read_file(source + "/resources/gadget/seed.sql");
  // Each of 16 brands would take seconds to compare: a GLOB of 16 KB
  // against a 16 KB character class, one instruction for the engine.
  std::string slow_brands = "INSERT INTO processor_identifiers (processor_id) VALUES (1)";
  for (int n = 1; n < 16; ++n) {
    slow_brands += ", (1)";
  }
  const struct {
    const char* what;
    std::string sql;
    std::string line;
  } cases[] = {
      {"a view over a count to 10^12",
       "DROP TABLE processor_identifiers;"
       "CREATE VIEW processor_identifiers (processor_id, cpu_brand) AS "
       "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
       "WHERE x < 1000000000000) SELECT count(*), 'brand' FROM c;",
       "] unsupported database schema: expression in processor_identifiers\n"},
      {"a generated brand",
       "DROP TABLE processor_identifiers;"
       "CREATE TABLE processor_identifiers (processor_id INTEGER, cpu_brand TEXT "
       "GENERATED ALWAYS AS (printf('%.*c', 16384, 'a') GLOB "
       "'[' || printf('%.*c', 16384, 'b') || ']') VIRTUAL);" +
           slow_brands + ";",
       "] unsupported database schema: expression in "
       "processor_identifiers\n"},
      {"no identifier table", "DROP TABLE processor_identifiers;",
       "] no such table: processor_identifiers\n"},
      {"no identifier table, a view elsewhere",
       "DROP TABLE processor_identifiers; CREATE VIEW unrelated AS SELECT 1;",
       "] unsupported database schema: view unrelated\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "vantorell.qarx");
    testing_support::pack_archive(
        {{"l10n/en.json", testing_support::read_file(source + "/resources/l10n/en.json")},
         {"gadget/gadget.db", testing_support::make_database(sample + c.sql)}},
        (dir_ / "vantorell.qarx").string());
    for (const bool fake : {false, true}) {
      fs::remove(dir_ / "ran.txt");
      std::string output;
      EXPECT_EQ(fake ? run_fake("no-avx2", &output)
                     : run(testing_support::build_dir() + "/vantorell", "vantorell", "", &output),
                fake ? 101 : 255)
          << output;
      EXPECT_EQ(ran(), "") << output;
      EXPECT_NE(output.find(c.line), std::string::npos) << output;
    }
    fs::remove(dir_ / "ran.txt");
    std::string output;
    EXPECT_EQ(run(testing_support::build_dir() + "/vantorell", "vantorell", "--arch x86_64", &output),
              0)
        << output;
    EXPECT_EQ(ran(), "vantorell_x86_64\n") << output;
  }
}

}  // namespace
