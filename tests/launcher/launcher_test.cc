// Runs the built launcher as a child process from a temporary directory that
// holds a copy of it, the sample archive and recording workers (see
// tests/programs/recording_worker.cc), and checks what the workers received,
// what the launcher printed and its exit status.
#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <stddef.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/string_util.h"
#include "support/build_paths.h"
#include "support/forbid_processes.h"

namespace {

namespace fs = std::filesystem;

using Args = std::vector<std::string>;

constexpr char kDefaultVariants[][8] = {"aarch64", "avx2", "x86_64"};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

struct RunResult {
  int status = 0;  // the raw wait status
  std::string out;
  std::string err;

  bool exited() const { return WIFEXITED(status); }
  int exit_code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// The English text of `key` with its first argument put in, wrapped at 78
// columns and ended by a newline, as the launcher prints it.
std::string expected_message(const std::string& key,
                             const std::string& variant) {
  const json::Value table =
      json::parse(read_file(fs::path(testing_support::source_dir()) /
                            "resources" / "l10n" / "en.json"));
  json::Value member = table[key];
  std::string text = member.get<std::string>();
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '$' && i + 1 < text.size() && text[i + 1] == '1') {
      result += variant;
      ++i;
    } else {
      result += text[i];
    }
  }
  return wrap_string(result + "\n", 78);
}

class LauncherTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/launcher_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    const fs::path build = testing_support::build_dir();
    // A copy, not a link: the launcher looks for its workers and archive
    // beside its real path.
    fs::copy_file(build / "vantorell", launcher(),
                  fs::copy_options::overwrite_existing);
    fs::copy_file(build / "vantorell.qarx", dir_ / "vantorell.qarx");
  }

  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  fs::path launcher() const { return dir_ / "vantorell"; }

  // Puts a recording worker for `variant` into `dir` (the test directory by
  // default).
  void add_worker(const std::string& variant, const fs::path& dir = {}) {
    const fs::path where =
        (dir.empty() ? dir_ : dir) / ("vantorell_" + variant);
    fs::create_symlink(
        fs::path(testing_support::programs_dir()) / "recording_worker", where);
  }

  void add_default_workers() {
    for (const char* variant : kDefaultVariants)
      add_worker(variant);
  }

  // "exit N" or "signal N" for the worker of `variant`.
  void set_worker_status(const std::string& variant,
                         const std::string& status) {
    write_file(dir_ / ("vantorell_" + variant + ".status"), status);
  }

  // The argument vector the worker of `variant` recorded; nothing when it
  // did not run.
  std::optional<Args> worker_args(const std::string& variant) const {
    const fs::path path = dir_ / ("vantorell_" + variant + ".args");
    if (!fs::exists(path))
      return std::nullopt;
    Args args;
    std::string data = read_file(path);
    size_t start = 0;
    for (size_t end; (end = data.find('\0', start)) != std::string::npos;
         start = end + 1)
      args.push_back(data.substr(start, end - start));
    return args;
  }

  // True when no worker in the test directory recorded a run.
  bool no_worker_ran() const {
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".args")
        return false;
    return true;
  }

  // Runs `program` with exactly `argv` (argv[0] included; an empty vector
  // gives the program no argv[0]), its output captured.
  // `child_setup` runs in the child just before the exec.
  RunResult run_program(const fs::path& program,
                        const Args& argv,
                        const std::function<void()>& child_setup = {}) const {
    RunResult result;
    const fs::path out = dir_ / "stdout.txt";
    const fs::path err = dir_ / "stderr.txt";
    std::vector<char*> pointers;
    for (const std::string& arg : argv)
      pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out_fd < 0 || err_fd < 0)
        _exit(120);
      dup2(out_fd, 1);
      dup2(err_fd, 2);
      if (chdir(dir_.c_str()) != 0)
        _exit(121);
      if (child_setup)
        child_setup();
      execve(program.c_str(), pointers.data(), environ);
      _exit(122);
    }
    EXPECT_GT(pid, 0);
    while (waitpid(pid, &result.status, 0) < 0 && errno == EINTR) {
    }
    result.out = read_file(out);
    result.err = read_file(err);
    return result;
  }

  // Runs the launcher copy with the launcher name "vantorell" and `args`.
  RunResult run(const Args& args,
                const std::function<void()>& child_setup = {}) const {
    Args argv = {"vantorell"};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(launcher(), argv, child_setup);
  }

  // The one default variant's worker that ran; "" when none or several did.
  std::string default_worker_that_ran() const {
    std::string ran;
    for (const char* variant : kDefaultVariants) {
      if (!worker_args(variant))
        continue;
      if (!ran.empty())
        return "";
      ran = variant;
    }
    return ran;
  }

  // Replaces the launcher's archive with one packed from `root`.
  void pack_archive(const fs::path& root) const {
    fs::remove(dir_ / "vantorell.qarx");
    const std::string command = "'" + testing_support::packer_path() +
                                "' -o '" + (dir_ / "vantorell.qarx").string() +
                                "' '" + root.string() + "' >/dev/null";
    ASSERT_EQ(0, std::system(command.c_str()));
  }

  std::string worker_path(const std::string& variant) const {
    return (dir_ / ("vantorell_" + variant)).string();
  }

  fs::path dir_;
};

TEST_F(LauncherTest, NoArgumentsRunsDefaultVariant) {
  add_default_workers();
  const RunResult result = run({});
  EXPECT_EQ(0, result.exit_code()) << result.err;
  const std::string variant = default_worker_that_ran();
  ASSERT_NE("", variant);
  EXPECT_EQ((Args{worker_path(variant), "--argv0", "vantorell"}),
            *worker_args(variant));
  EXPECT_EQ("", result.out);
  EXPECT_EQ("", result.err);
}

TEST_F(LauncherTest, ArgumentVectorLayout) {
  struct Case {
    Args args;
    const char* variant;
    Args passed;  // after "--argv0", argv[0]
  };
  const Case kCases[] = {
      {{"x", "--arch", "avx2", "y"}, "avx2", {"x", "y"}},
      {{"--arch", "x86_64", "--arch", "avx2"}, "avx2", {}},
      {{"--arch", "avx2", "--arch", "x86_64", "z"}, "x86_64", {"z"}},
      {{"--arch", "aarch64"}, "aarch64", {}},
      {{"--ARCH", "x", "--arch", "avx2", "-arch", "", "a b"},
       "avx2",
       {"--ARCH", "x", "-arch", "", "a b"}},
      {{"--arch", "--arch", "q"}, "--arch", {"q"}},
      {{"--argv0", "other", "--arch", "avx2"}, "avx2", {"--argv0", "other"}},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const Case& c = kCases[i];
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir_))
      if (entry.path().extension() == ".args")
        fs::remove(entry.path(), ignored);
    if (!fs::exists(fs::symlink_status(worker_path(c.variant))))
      add_worker(c.variant);

    const RunResult result = run(c.args);
    EXPECT_EQ(0, result.exit_code()) << result.err;
    Args expected = {worker_path(c.variant), "--argv0", "vantorell"};
    expected.insert(expected.end(), c.passed.begin(), c.passed.end());
    ASSERT_TRUE(worker_args(c.variant).has_value());
    EXPECT_EQ(expected, *worker_args(c.variant));
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().extension() == ".args") {
        EXPECT_EQ(worker_path(c.variant) + ".args", entry.path().string());
      }
    }
  }
}

TEST_F(LauncherTest, ArchWithEqualsSignIsPassedOn) {
  add_default_workers();
  const RunResult result = run({"--arch=avx2", "tail"});
  EXPECT_EQ(0, result.exit_code()) << result.err;
  const std::string variant = default_worker_that_ran();
  ASSERT_NE("", variant);
  EXPECT_EQ((Args{worker_path(variant), "--argv0", "vantorell", "--arch=avx2",
                  "tail"}),
            *worker_args(variant));
}

TEST_F(LauncherTest, ArchAsLastArgumentPrintsMessageAndFails) {
  add_default_workers();
  const Args kCases[] = {
      {"--arch"}, {"--arch", "avx2", "--arch"}, {"x", "--arch"}};
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const RunResult result = run(kCases[i]);
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(255, result.exit_code());
    EXPECT_EQ(expected_message("console_error_missing_arch_argument", ""),
              result.out);
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(no_worker_ran());
  }
}

TEST_F(LauncherTest, MissingWorkerPrintsMessageAndFails) {
  struct Case {
    Args args;
    const char* variant;
  };
  const Case kCases[] = {
      {{"--arch", "riscv64"}, "riscv64"},
      // A value that looks like a switch is still the variant name.
      {{"--arch", "--verbose"}, "--verbose"},
      {{"--arch", "avx2", "--arch", "missing variant"}, "missing variant"},
  };
  add_worker("avx2");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    const RunResult result = run(kCases[i].args);
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(255, result.exit_code());
    EXPECT_EQ("", result.out);
    EXPECT_EQ(expected_message("error_console_arch", kCases[i].variant),
              result.err);
    EXPECT_NE(std::string::npos, result.err.find(kCases[i].variant));
    EXPECT_TRUE(no_worker_ran());
  }
}

TEST_F(LauncherTest, SwitchLikeVariantRunsItsWorker) {
  add_worker("--verbose");
  const RunResult result = run({"--arch", "--verbose", "-v"});
  EXPECT_EQ(0, result.exit_code()) << result.err;
  EXPECT_EQ((Args{worker_path("--verbose"), "--argv0", "vantorell", "-v"}),
            *worker_args("--verbose"));
}

TEST_F(LauncherTest, EmptyVariantNamesThePrefixAlone) {
  const RunResult missing = run({"--arch", ""});
  EXPECT_EQ(255, missing.exit_code());
  EXPECT_EQ(expected_message("error_console_arch", ""), missing.err);

  add_worker("");
  const RunResult result = run({"--arch", "", "arg"});
  EXPECT_EQ(0, result.exit_code()) << result.err;
  EXPECT_EQ((Args{worker_path(""), "--argv0", "vantorell", "arg"}),
            *worker_args(""));
}

TEST_F(LauncherTest, WorkerStatusIsPassedThrough) {
  struct Case {
    const char* status_file;
    int status;
  };
  const Case kCases[] = {
      {"exit 0", 0},      {"exit 3", 3},     {"exit 127", 127},
      {"exit 254", 254},  {"exit 255", 255}, {"signal 9", 255},
      {"signal 15", 255}, {"signal 6", 255},
  };
  add_worker("avx2");
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": " << kCases[i].status_file);
    set_worker_status("avx2", kCases[i].status_file);
    const RunResult result = run({"--arch", "avx2"});
    ASSERT_TRUE(result.exited()) << "launcher ended by a signal";
    EXPECT_EQ(kCases[i].status, result.exit_code());
    EXPECT_EQ("", result.out);
    EXPECT_EQ("", result.err);
    EXPECT_TRUE(worker_args("avx2").has_value());
  }
}

TEST_F(LauncherTest, WorkerThatIsADirectoryEndsWith127) {
  fs::create_directory(dir_ / "vantorell_avx2");
  const RunResult result = run({"--arch", "avx2"});
  ASSERT_TRUE(result.exited());
  EXPECT_EQ(127, result.exit_code());
  EXPECT_EQ("", result.out);
}

TEST_F(LauncherTest, WorkerWithoutExecutePermissionEndsWith127) {
  write_file(dir_ / "vantorell_avx2", "#!/bin/sh\nexit 0\n");
  fs::permissions(dir_ / "vantorell_avx2",
                  fs::perms::owner_read | fs::perms::owner_write);
  const RunResult result = run({"--arch", "avx2"});
  EXPECT_EQ(127, result.exit_code());
}

// A worker the kernel cannot execute (an interrupted install leaves an empty
// file, or a text without "#!") ends the launcher with 127 and never runs
// through a shell; a "#!" worker runs as the kernel runs it.
TEST_F(LauncherTest, OnlyTheKernelRunsTheWorker) {
  struct Case {
    const char* name;
    std::string contents;
    int status;
  };
  const Case kCases[] = {
      {"empty", "", 127},
      {"text without interpreter", "touch ran_by_shell\nexit 0\n", 127},
      {"interpreter", "#!/bin/sh\ntouch ran_by_shell\nexit 9\n", 9},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(dir_ / "ran_by_shell", ignored);
    write_file(dir_ / "vantorell_avx2", c.contents);
    fs::permissions(dir_ / "vantorell_avx2", fs::perms::owner_all);
    const RunResult result = run({"--arch", "avx2"});
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(c.status, result.exit_code()) << result.err;
    EXPECT_EQ(c.status == 9, fs::exists(dir_ / "ran_by_shell"));
    EXPECT_EQ("", result.out);
  }
}

// A launcher that cannot create a process logs "fork" and prints the
// start-failed message. The process filter binds root as well, and the
// launcher runs as the test's own user, so the test holds wherever the
// checkout lies.
TEST_F(LauncherTest, NoChildProcessPrintsMessageAndFails) {
  add_worker("avx2");
  const RunResult result = run({"--arch", "avx2"}, [] {
    // The sanitizers' leak check needs a thread of its own at exit.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    if (!testing_support::forbid_process_creation())
      _exit(123);
  });
  ASSERT_NE(123, result.exit_code()) << "could not install the process filter";
  ASSERT_TRUE(result.exited());
  EXPECT_EQ(255, result.exit_code()) << result.err;
  EXPECT_EQ("", result.out);
  const std::string message = expected_message("error_console_launch", "avx2");
  ASSERT_GE(result.err.size(), message.size()) << result.err;
  EXPECT_EQ(message, result.err.substr(result.err.size() - message.size()));
  EXPECT_NE(std::string::npos,
            result.err.find("ERROR:process_posix(36)] fork\n"))
      << result.err;
  EXPECT_TRUE(no_worker_ran());
}

TEST_F(LauncherTest, ReachedThroughSymbolicLinkUsesTargetDirectory) {
  add_worker("avx2");
  const fs::path other = dir_ / "elsewhere";
  fs::create_directory(other);
  // A worker beside the link must not be the one started.
  add_worker("avx2", other);
  fs::create_symlink(launcher(), other / "link");
  const RunResult result =
      run_program(other / "link", {"link-name", "--arch", "avx2"});
  EXPECT_EQ(0, result.exit_code()) << result.err;
  EXPECT_EQ((Args{worker_path("avx2"), "--argv0", "link-name"}),
            *worker_args("avx2"));
  EXPECT_FALSE(fs::exists(other / "vantorell_avx2.args"));
}

// A launcher whose own path cannot be resolved (its file was removed after
// it was opened for the exec, or its path is longer than the path service
// resolves) would find "." as its directory. It then opens no archive and
// starts no worker, although both lie in its working directory.
TEST_F(LauncherTest, UnresolvableOwnPathStartsNothing) {
  const fs::path bin = dir_ / "bin";
  fs::create_directory(bin);
  // Beside the launcher's real path: must not be used either.
  add_worker("avx2", bin);
  add_default_workers();
  fs::path deep = dir_;
  for (int i = 0; i < 5; ++i)
    deep /= std::string(240, 'd');
  fs::create_directories(deep);
  fs::copy_file(launcher(), deep / "vantorell");
  ASSERT_GE(fs::absolute(deep / "vantorell").string().size(), 1024u);

  auto run_removed = [&](const Args& argv) {
    fs::copy_file(launcher(), bin / "vantorell",
                  fs::copy_options::overwrite_existing);
    const int fd = open((bin / "vantorell").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    fs::remove(bin / "vantorell");
    const RunResult result =
        run_program("/proc/self/fd/" + std::to_string(fd), argv);
    close(fd);
    return result;
  };
  auto run_deep = [&](const Args& argv) {
    return run_program(deep / "vantorell", argv);
  };
  const struct {
    const char* name;
    std::function<RunResult(const Args&)> run;
  } kRoads[] = {{"removed", run_removed}, {"deep", run_deep}};
  const Args kArgs[] = {{"vantorell", "--arch", "avx2", "x"}, {"vantorell"}};
  for (const auto& road : kRoads) {
    for (const Args& args : kArgs) {
      SCOPED_TRACE(testing::Message()
                   << road.name << ", " << args.size() << " arguments");
      const RunResult result = road.run(args);
      ASSERT_TRUE(result.exited());
      EXPECT_EQ(255, result.exit_code());
      EXPECT_EQ("", result.out);
      EXPECT_TRUE(
          result.err.ends_with("] cannot find the launcher's own directory\n"))
          << result.err;
      EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n'))
          << result.err;
      EXPECT_NE(std::string::npos, result.err.find("ERROR:launcher("))
          << result.err;
      EXPECT_TRUE(no_worker_ran());
      EXPECT_FALSE(fs::exists(bin / "vantorell_avx2.args"));
    }
  }
}

// A parent that ignores SIGCHLD (which children inherit) would have the
// worker reaped by the kernel; its status still comes through, and the
// worker starts with SIGCHLD's default disposition.
TEST_F(LauncherTest, WorkerStatusComesThroughWhenParentIgnoresChildSignal) {
  add_worker("avx2");
  const auto ignore_children = [] { signal(SIGCHLD, SIG_IGN); };
  struct Case {
    const char* status_file;
    int status;
  };
  const Case kCases[] = {{"exit 0", 0}, {"exit 3", 3}, {"sigchld", 10}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status_file);
    set_worker_status("avx2", c.status_file);
    const RunResult result = run({"--arch", "avx2"}, ignore_children);
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(c.status, result.exit_code()) << result.err;
    EXPECT_EQ("", result.err);
  }
}

TEST_F(LauncherTest, LauncherNameIsPassedUnchanged) {
  add_worker("avx2");
  const RunResult result =
      run_program(launcher(), {"../some dir/odd name", "--arch", "avx2"});
  EXPECT_EQ(0, result.exit_code()) << result.err;
  EXPECT_EQ((Args{worker_path("avx2"), "--argv0", "../some dir/odd name"}),
            *worker_args("avx2"));
}

TEST_F(LauncherTest, NoArgv0) {
  add_default_workers();
  const RunResult result = run_program(launcher(), {});
  ASSERT_TRUE(result.exited());
  EXPECT_EQ(0, result.exit_code()) << result.err;
  const std::string variant = default_worker_that_ran();
  ASSERT_NE("", variant);
  EXPECT_EQ((Args{worker_path(variant), "--argv0", ""}), *worker_args(variant));
}

TEST_F(LauncherTest, MessagesAreWrappedAt78Columns) {
  // A long variant name forces a line of its own.
  const std::string long_variant(90, 'v');
  const RunResult missing = run({"--arch", long_variant});
  const RunResult no_value = run({"--arch"});
  for (const std::string& text : {missing.err, no_value.out}) {
    SCOPED_TRACE(text);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ('\n', text.back());
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.find(long_variant) == std::string::npos) {
        EXPECT_LE(line.size(), 78u) << line;
      }
    }
  }
  EXPECT_EQ(expected_message("error_console_arch", long_variant), missing.err);
  EXPECT_NE(std::string::npos, missing.err.find("\n" + long_variant));
  // The sample texts are long enough to need wrapping.
  EXPECT_NE(std::string::npos,
            no_value.out.substr(0, no_value.out.size() - 1).find('\n'));
}

TEST_F(LauncherTest, MissingArchiveFailsBeforeAnything) {
  add_default_workers();
  fs::remove(dir_ / "vantorell.qarx");
  for (const Args& args : {Args{}, Args{"--arch", "avx2"}, Args{"--arch"}}) {
    const RunResult result = run(args);
    ASSERT_TRUE(result.exited())
        << "ended by signal " << WTERMSIG(result.status);
    EXPECT_EQ(255, result.exit_code());
    EXPECT_NE(std::string::npos,
              result.err.find("Unable to open archive \"vantorell.qarx\""))
        << result.err;
    EXPECT_EQ(std::string::npos, result.err.find("terminate")) << result.err;
    EXPECT_EQ("", result.out);
    EXPECT_TRUE(no_worker_ran());
  }
}

TEST_F(LauncherTest, MalformedArchiveFailsWithoutWorker) {
  add_default_workers();
  // The real archive with byte 63 of the root's first directory record set:
  // names must end in a NUL there.
  std::string bad_record = read_file(dir_ / "vantorell.qarx");
  ASSERT_GE(bad_record.size(), 12u);
  auto field = [&](size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
      value = (value << 8) | static_cast<unsigned char>(bad_record[at + i]);
    return static_cast<size_t>(value);
  };
  const size_t root_offset = field(field(4) + 8);
  ASSERT_LT(root_offset + 63, bad_record.size());
  bad_record[root_offset + 63] = 'x';
  // A header whose extent table lies past the end of the file.
  const std::string table_past_end("\0\0\0\0\0\0\0\x70\x10\0\0\0", 12);
  const std::string kBad[] = {
      std::string(),
      std::string("not an archive at all"),
      std::string(4096, '\xff'),
      table_past_end,
      bad_record,
  };
  for (size_t i = 0; i < std::size(kBad); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i);
    write_file(dir_ / "vantorell.qarx", kBad[i]);
    const RunResult result = run({"--arch", "avx2"});
    ASSERT_TRUE(result.exited())
        << "ended by signal " << WTERMSIG(result.status);
    EXPECT_EQ(255, result.exit_code());
    EXPECT_TRUE(no_worker_ran());
    // Every failure leaves one line saying why, logged once.
    std::vector<std::string> lines;
    std::istringstream err(result.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
      EXPECT_NE(std::string::npos, line.find(":ERROR:")) << line;
    }
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines.end(), std::adjacent_find(lines.begin(), lines.end())) << result.err;
  }
}

TEST_F(LauncherTest, UnloggedArchiveErrorIsLoggedOnce) {
  add_default_workers();
  std::string archive = read_file(dir_ / "vantorell.qarx");
  // Byte 63 of the root's first directory record must be NUL.
  auto field = [&](size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
      value = (value << 8) | static_cast<unsigned char>(archive[at + i]);
    return static_cast<size_t>(value);
  };
  archive[field(field(4) + 8) + 63] = 'x';
  write_file(dir_ / "vantorell.qarx", archive);
  const RunResult result = run({"--arch", "avx2"});
  EXPECT_EQ(255, result.exit_code());
  EXPECT_NE(std::string::npos, result.err.find(":ERROR:main(18)] bad archive\n"))
      << result.err;
}

TEST_F(LauncherTest, ArchiveWithoutEnglishGivesEmptyMessages) {
  const fs::path root = dir_ / "root";
  fs::create_directories(root / "data");
  write_file(root / "data" / "readme.txt", "nothing to say");
  ASSERT_NO_FATAL_FAILURE(pack_archive(root));

  const RunResult missing = run({"--arch", "riscv64"});
  EXPECT_EQ(255, missing.exit_code());
  EXPECT_EQ("\n", missing.err);
  const RunResult no_value = run({"--arch"});
  EXPECT_EQ(255, no_value.exit_code());
  EXPECT_EQ("\n", no_value.out);
}

// An English table that cannot be read ends a message road with 255 and one
// log line that says why, on standard error, and no message. Each text takes
// one road, the missing worker's or the missing value's; a text whose bad
// value is one road's own message takes that road.
TEST_F(LauncherTest, UnreadableEnglishTableFailsWithOneLine) {
  const Args kMissingWorker = {"--arch", "riscv64"};
  const Args kMissingValue = {"--arch"};
  struct Case {
    const char* text;
    const char* error;
    const Args& args;
  };
  const Case kCases[] = {
      {"{\"error_console_arch\": \"no end", "json_loads() error: ",
       kMissingWorker},
      {"", "json_loads() error: ", kMissingValue},
      {"[\"error_console_arch\"]", "JSON value is not an object",
       kMissingWorker},
      {"\"error_console_arch\"", "json_loads() error: ", kMissingValue},
      {"{\"error_console_arch\": 3}", "JSON value is not a string",
       kMissingWorker},
      {"{\"a\": \"x\", \"error_console_arch\": {\"b\": \"c\"}}",
       "JSON value is not a string", kMissingWorker},
      {"{\"console_error_missing_arch_argument\": [\"x\"]}",
       "JSON value is not a string", kMissingValue},
      {"{\"b\": true}", "JSON value is not a string", kMissingValue},
  };
  add_default_workers();
  const fs::path root = dir_ / "root";
  fs::create_directories(root / "l10n");
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.text << " with " << c.args.size()
                                    << " arguments");
    write_file(root / "l10n" / "en.json", c.text);
    ASSERT_NO_FATAL_FAILURE(pack_archive(root));
    const RunResult result = run(c.args);
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(255, result.exit_code());
    EXPECT_EQ("", result.out);
    EXPECT_EQ(1, std::count(result.err.begin(), result.err.end(), '\n'))
        << result.err;
    EXPECT_NE(std::string::npos, result.err.find(":ERROR:")) << result.err;
    EXPECT_NE(std::string::npos, result.err.find(c.error)) << result.err;
    EXPECT_EQ('\n', result.err.empty() ? 0 : result.err.back());
    EXPECT_TRUE(no_worker_ran());
  }
}

// Names and texts read from the archive reach standard error with their
// control bytes escaped: they cannot clear the screen, retitle the window or
// recolour the text.
TEST_F(LauncherTest, OutsideBytesReachStandardErrorEscaped) {
  add_default_workers();
  const std::string name = "\x1b[2J\x1b]0;owned\x07\x1b[31mRED";
  const std::string shown = "\\x1b[2J\\x1b]0;owned\\x07\\x1b[31mRED";
  // A root whose one record, named `name`, names extent 99 of a table of 2.
  std::string archive(108, '\0');
  const auto put32 = [&archive](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      archive[at + i] = static_cast<char>(value >> (8 * i));
  };
  put32(4, 12);
  put32(8, 32);
  put32(12 + 8, 44);   // the root's records
  put32(12 + 12, 64);
  put32(28, 1);        // an empty file
  put32(28 + 4, 1);
  put32(28 + 8, 108);
  put32(44, 99);
  archive.replace(48, name.size(), name);

  const fs::path root = dir_ / "root";
  fs::create_directories(root / "l10n");
  write_file(root / "l10n" / "en.json", "{\"a\": " + name + "}");
  ASSERT_NO_FATAL_FAILURE(pack_archive(root));
  const std::string json_archive = read_file(dir_ / "vantorell.qarx");

  struct Case {
    const char* what;
    const std::string& archive;
    Args args;
    std::string error;
  };
  const Case cases[] = {
      {"a record's name", archive, {"--arch", "avx2"},
       "bad archive: \"" + shown + "\" names extent 99 of a table of 2"},
      {"the English table's text", json_archive, {"--arch", "riscv64"},
       "json_loads() error: invalid token near '\\x1b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir_ / "vantorell.qarx", c.archive);
    const RunResult result = run(c.args);
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(255, result.exit_code());
    EXPECT_TRUE(no_worker_ran());
    EXPECT_NE(std::string::npos, result.err.find(c.error + "\n"))
        << result.err;
    EXPECT_EQ(result.err.find_first_of(
                  std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0b\x0c\r"
                              "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17\x18"
                              "\x19\x1a\x1b\x1c\x1d\x1e\x1f\x7f\0", 32)),
              std::string::npos)
        << result.err;
  }
}

// The texts of the launcher's messages come from the archive and their
// variant from the command line: control bytes in either are shown escaped,
// and the only real newline is the one that ends the message.
TEST_F(LauncherTest, MessagesShowControlBytesEscaped) {
  const std::string shipped = read_file(dir_ / "vantorell.qarx");
  const fs::path root = dir_ / "root";
  fs::create_directories(root / "l10n");
  // ESC [2J clears the screen, ESC ] ... BEL retitles the window, C2 9B is
  // the 8-bit CSI.
  write_file(root / "l10n" / "en.json",
             R"({"error_console_arch": )"
             R"("\u001b[2J\u001b]0;owned\u0007 no $1\u009b31m here\nend", )"
             R"("console_error_missing_arch_argument": )"
             R"("\u001b[2J\u001b]2;t\u0007 give\u009b?25l a value\n!"})");
  ASSERT_NO_FATAL_FAILURE(pack_archive(root));
  const std::string hostile = read_file(dir_ / "vantorell.qarx");

  // Well-formed UTF-8 and '\' are kept.
  const std::string plain_variant = "z\xc3\xa9\\x41";
  struct Case {
    const char* what;
    const std::string& archive;
    Args args;
    bool on_stdout;
    std::string expected;
  };
  const Case kCases[] = {
      {"archive text, missing worker",
       hostile,
       {"--arch", "nosuch"},
       false,
       "\\x1b[2J\\x1b]0;owned\\x07 no nosuch\\xc2\\x9b31m here\\x0aend\n"},
      {"archive text, missing value",
       hostile,
       {"--arch"},
       true,
       "\\x1b[2J\\x1b]2;t\\x07 give\\xc2\\x9b?25l a value\\x0a!\n"},
      {"variant",
       shipped,
       {"--arch",
        "\x1b[2J\x1b]0;t\x07\xc2\x9b"
        "q\nr\xff"},
       false,
       expected_message("error_console_arch",
                        "\\x1b[2J\\x1b]0;t\\x07\\xc2\\x9bq\\x0ar\\xff")},
      // The shipped texts hold no control byte and print as they always did.
      {"shipped text, missing worker",
       shipped,
       {"--arch", plain_variant},
       false,
       expected_message("error_console_arch", plain_variant)},
      {"shipped text, missing value",
       shipped,
       {"--arch"},
       true,
       expected_message("console_error_missing_arch_argument", "")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    write_file(dir_ / "vantorell.qarx", c.archive);
    const RunResult result = run(c.args);
    ASSERT_TRUE(result.exited());
    EXPECT_EQ(255, result.exit_code());
    EXPECT_EQ(c.expected, c.on_stdout ? result.out : result.err);
    EXPECT_EQ("", c.on_stdout ? result.err : result.out);
    EXPECT_TRUE(no_worker_ran());
  }
}

// The launcher starts without the dynamic loader: a static executable at a
// fixed address, with no interpreter, no dynamic section and so no symbol
// binding or relocation at start. The sanitizers need their shared runtime.
TEST(LauncherBuildTest, StaticExecutableWithoutLoader) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "sanitizer builds link the launcher dynamically";
#endif
  const std::string image =
      read_file(fs::path(testing_support::build_dir()) / "vantorell");
  ASSERT_GE(image.size(), sizeof(Elf64_Ehdr));
  Elf64_Ehdr header;
  std::memcpy(&header, image.data(), sizeof(header));
  ASSERT_EQ(0, std::memcmp(header.e_ident, ELFMAG, SELFMAG));
  EXPECT_EQ(ET_EXEC, header.e_type) << "position-independent";
  ASSERT_EQ(sizeof(Elf64_Phdr), header.e_phentsize);
  ASSERT_LE(header.e_phoff + header.e_phnum * sizeof(Elf64_Phdr), image.size());
  for (size_t i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr segment;
    std::memcpy(&segment, image.data() + header.e_phoff + i * sizeof(segment),
                sizeof(segment));
    EXPECT_NE(static_cast<Elf64_Word>(PT_INTERP), segment.p_type) << "segment " << i;
    EXPECT_NE(static_cast<Elf64_Word>(PT_DYNAMIC), segment.p_type) << "segment " << i;
  }
}

}  // namespace
