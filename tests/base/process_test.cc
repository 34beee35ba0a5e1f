/*
 * Tests launch child programs through Process and CommandLine and check the exit code that wait()
 * stores. The run helper launches, checks that pid_ is positive and waits; exit statuses pass
 * through, death by a signal gives -1, and any program the kernel will not execute ends with 127,
 * with the PATH search done for names without a slash. ProbeTest uses a helper program that writes
 * its argument count and vector, NUL-separated, to the file named by PROCESS_PROBE_OUT, which
 * checks that arguments arrive exactly as appended. Other tests cover inherited environment and
 * directory, the pid() accessor, waits interrupted by signals, waits with nothing to reap and a
 * fork refused by a filter. Tests that change PATH, the working directory or signal handling
 * collect their results first and restore the state before checking.
 */
#include "base/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scoped_temp_dir.h"

#include "base/command_line.h"
#include "support/build_paths.h"
#include "support/forbid_processes.h"

namespace {

using testing_support::ScopedTempDir;

// A helper program built alongside the tests.
std::string probe_path() { return testing_support::programs_dir() + "/process_probe"; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `command_line` to its end; returns the exit code.
int run(const CommandLine& command_line) {
  // Value-initialised, so pid_ and exit_code_ start at 0 (PidIsAlwaysZero checks this).
  Process process{};
  EXPECT_TRUE(process.launch(command_line));
  EXPECT_GT(process.pid_, 0);
  process.wait();
  return process.exit_code_;
}

CommandLine shell(const std::string& script) {
  // The script travels as one argument after "-c", so the shell, not CommandLine, parses it.
  CommandLine command_line(FilePath("/bin/sh"));
  command_line.append_argument("-c");
  command_line.append_argument(script);
  return command_line;
}

TEST(ProcessTest, ExitStatusIsPassedThrough) {
  // Statuses of 128 and above come back unchanged and are not taken as signals.
  constexpr int kStatuses[] = {0, 1, 3, 127, 128, 200, 255};
  for (int status : kStatuses) {
    EXPECT_EQ(run(shell("exit " + std::to_string(status))), status) << "sh exit " << status;
  }
  CommandLine probe{FilePath(probe_path())};
  probe.append_switch("exit", "255");
  EXPECT_EQ(run(probe), 255);
  EXPECT_EQ(run(CommandLine(FilePath("/bin/true"))), 0);
  EXPECT_EQ(run(CommandLine(FilePath("/bin/false"))), 1);
}

TEST(ProcessTest, DeathBySignalIsMinusOne) {
  constexpr int kSignals[] = {SIGKILL, SIGTERM, SIGSEGV, SIGABRT, SIGINT};
  for (int signal_number : kSignals) {
    CommandLine probe{FilePath(probe_path())};
    probe.append_switch("signal", std::to_string(signal_number));
    EXPECT_EQ(run(probe), -1) << "signal " << signal_number;
  }
  // The shell sends SIGKILL to itself, so it dies by a signal rather than exiting.
  EXPECT_EQ(run(shell("kill -9 $$")), -1);
}

TEST(ProcessTest, UnrunnableProgramsEndWith127) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string not_executable = dir.path() + "/data";
  std::ofstream(not_executable) << "plain text\n";
  chmod(not_executable.c_str(), 0644);
  const std::string bad_format = dir.path() + "/garbage";
  // The literal is split because "\x7fE" would be read as one hex escape, 'E' being a hex digit.
  // The file starts like an ELF image but is not one, so the kernel refuses it.
  std::ofstream(bad_format) << "\x7f" "ELF garbage";
  chmod(bad_format.c_str(), 0755);

  // A directory, a missing file, a malformed binary, a name found on no PATH entry and an empty
  // name each end with 127.
  const std::string kPrograms[] = {dir.path(), dir.path() + "/missing", bad_format,
                                   "no_such_program_anywhere_at_all", ""};
  for (size_t i = 0; i < std::size(kPrograms); ++i) {
    EXPECT_EQ(run(CommandLine(FilePath(kPrograms[i]))), 127) << i << ": " << kPrograms[i];
  }
  // The plain file without execute permission is checked only when not running as root.
  if (geteuid() != 0) {
    EXPECT_EQ(run(CommandLine(FilePath(not_executable))), 127);
  }
}

// Files the kernel refuses as no executable format end the child with 127
// and are never handed to a shell; a "#!" line still runs its interpreter.
TEST(ProcessTest, OnlyTheKernelRunsPrograms) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string marker = dir.path() + "/ran_by_shell";
  struct Case {
    const char* name;
    std::string contents;
    int status;
  };
  // A file without "#!" is refused by the kernel and must not be retried through /bin/sh; the
  // marker file shows whether a shell ran it.
  const Case kCases[] = {
      {"empty", "", 127},
      {"no_interpreter", "touch '" + marker + "'\nexit 0\n", 127},
      {"interpreter", "#!/bin/sh\ntouch '" + marker + "'\nexit 7\n", 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/" + c.name;
    std::ofstream(path, std::ios::binary) << c.contents;
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    // Removed before each run so the marker can only come from that case.
    unlink(marker.c_str());
    EXPECT_EQ(run(CommandLine(FilePath(path))), c.status);
    EXPECT_EQ(access(marker.c_str(), F_OK) == 0, c.status == 7);
  }

  // The same through the search of PATH.
  const char* old_path = getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  // PATH holds a missing folder, an empty entry, the test folder and /bin; the names below contain
  // no slash, so they are searched.
  ASSERT_EQ(setenv("PATH", ("/nonexistent::" + dir.path() + ":/bin").c_str(), 1), 0);
  const int searched_empty = run(CommandLine(FilePath("empty")));
  unlink(marker.c_str());
  const int searched_text = run(CommandLine(FilePath("no_interpreter")));
  const bool text_ran = access(marker.c_str(), F_OK) == 0;
  const int searched_script = run(CommandLine(FilePath("interpreter")));
  if (old_path) {
    setenv("PATH", saved.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
  EXPECT_EQ(searched_empty, 127);
  EXPECT_EQ(searched_text, 127);
  EXPECT_FALSE(text_ran);
  EXPECT_EQ(searched_script, 7);
}

// The search goes on past folders that lack the program or may not run it,
// and an empty PATH entry is the current folder.
TEST(ProcessTest, SearchSkipsFoldersWithoutTheProgram) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_EQ(mkdir((dir.path() + "/first").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.path() + "/second").c_str(), 0755), 0);
  // A folder named like the program: its exec fails with EACCES.
  ASSERT_EQ(mkdir((dir.path() + "/first/prog").c_str(), 0755), 0);
  const std::string script = dir.path() + "/second/prog";
  std::ofstream(script) << "#!/bin/sh\nexit 6\n";
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  const std::string here = dir.path() + "/here";
  std::ofstream(here) << "#!/bin/sh\nexit 8\n";
  ASSERT_EQ(chmod(here.c_str(), 0755), 0);

  const char* old_path = getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // Missing folder, then the EACCES folder, then the script, which exits 6.
  setenv("PATH", (dir.path() + "/missing:" + dir.path() + "/first:" + dir.path() + "/second").c_str(), 1);
  const int from_second = run(CommandLine(FilePath("prog")));
  // The empty entry between the colons is the current directory, which holds "here", which exits
  // 8.
  setenv("PATH", (dir.path() + "/missing::/bin").c_str(), 1);
  const int from_current = run(CommandLine(FilePath("here")));
  // Every folder lacks the program, so the result is 127.
  setenv("PATH", (dir.path() + "/missing").c_str(), 1);
  const int nowhere = run(CommandLine(FilePath("prog")));
  ASSERT_EQ(chdir(cwd), 0);
  if (old_path) {
    setenv("PATH", saved.c_str(), 1);
  } else {
    unsetenv("PATH");
  }
  EXPECT_EQ(from_second, 6);
  EXPECT_EQ(from_current, 8);
  EXPECT_EQ(nowhere, 127);
}

TEST(ProcessTest, ProgramWithoutSlashIsSearched) {
  CommandLine command_line(FilePath("sh"));
  // The switch name and value arrive as two arguments, "-c" and "exit 4".
  command_line.append_switch("-c", "exit 4");
  EXPECT_EQ(run(command_line), 4);
}

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    out_ = dir_.path() + "/argv";
    // Children inherit this variable, telling the probe where to write what it received.
    ASSERT_EQ(setenv("PROCESS_PROBE_OUT", out_.c_str(), 1), 0);
  }
  void TearDown() override { unsetenv("PROCESS_PROBE_OUT"); }

  // The argument vector the probe received.
  std::vector<std::string> received() {
    // Each entry ends in a NUL: the first is argc in decimal, then argv. A leftover tail without a
    // NUL fails the start check.
    const std::string text = read_file(out_);
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
      fields.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "unterminated entry";
    EXPECT_FALSE(fields.empty());
    if (fields.empty()) {
      return {};
    }
    EXPECT_EQ(std::to_string(fields.size() - 1), fields[0]) << "argc disagrees with the entries";
    return std::vector<std::string>(fields.begin() + 1, fields.end());
  }

  ScopedTempDir dir_;
  std::string out_;
};

TEST_F(ProbeTest, NoArgumentsGivesProgramAlone) {
  EXPECT_EQ(run(CommandLine(FilePath(probe_path()))), 0);
  // argv[0] is the program path as given.
  EXPECT_EQ(received(), std::vector<std::string>{probe_path()});
}

TEST_F(ProbeTest, ArgumentsArriveExactlyAsAppended) {
  CommandLine command_line{FilePath(probe_path())};
  command_line.append_switch("--argv0", "/some where/vantorell");
  command_line.append_argument("");
  command_line.append_argument("two words");
  // A switch without a value is one argument; spaces, quotes and "$" arrive with no quoting or
  // expansion.
  command_line.append_switch("--arch=avx2");
  command_line.append_argument("$HOME 'quoted' \"x\"");
  EXPECT_EQ(run(command_line), 0);
  const std::vector<std::string> expected = {
      probe_path(), "--argv0", "/some where/vantorell", "", "two words", "--arch=avx2",
      "$HOME 'quoted' \"x\""};
  EXPECT_EQ(received(), expected);
}

TEST_F(ProbeTest, ChildInheritsEnvironmentAndDirectory) {
  ASSERT_EQ(setenv("PROCESS_TEST_VALUE", "inherited", 1), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  std::ofstream(dir_.path() + "/marker") << "here";
  // The shell succeeds only if it sees the variable and runs in the changed directory.
  const int status = run(shell("test \"$PROCESS_TEST_VALUE\" = inherited && test -f marker"));
  ASSERT_EQ(chdir(cwd), 0);
  unsetenv("PROCESS_TEST_VALUE");
  EXPECT_EQ(status, 0);
}

TEST(ProcessTest, PidIsAlwaysZero) {
  Process process{};
  // pid() reports 0 before launch, while running and after wait, whatever pid_ holds.
  EXPECT_EQ(process.pid(), 0);
  EXPECT_EQ(process.exit_code_, 0);
  ASSERT_TRUE(process.launch(shell("exit 0")));
  // The child's id is held in pid_, never reported by pid().
  EXPECT_GT(process.pid_, 0);
  EXPECT_NE(process.pid_, getpid());
  EXPECT_EQ(process.pid(), 0);
  process.wait();
  EXPECT_EQ(process.pid(), 0);
  EXPECT_EQ(process.exit_code_, 0);

  Process failed{};
  failed.pid_ = -1;
  EXPECT_EQ(failed.pid(), 0);
}

TEST(ProcessTest, ChildDoesNotFlushParentBuffers) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = dir.path() + "/buffered";
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // Full buffering keeps "once" in the parent's buffer across the fork; a child that flushed stdio
  // on its way out would write a second copy.
  ASSERT_EQ(setvbuf(file, nullptr, _IOFBF, 4096), 0);
  fputs("once\n", file);
  // The exec fails, so the child ends on its own; the pending "once" must
  // not be written by it.
  EXPECT_EQ(run(CommandLine(FilePath(dir.path() + "/missing"))), 127);
  fclose(file);
  EXPECT_EQ(read_file(path), "once\n");
}

// Does nothing; it exists so SIGALRM interrupts waitpid instead of killing the process.
void on_alarm(int) {}

TEST(ProcessTest, InterruptedWaitIsResumed) {
  struct sigaction action {};
  action.sa_handler = on_alarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: waitpid sees EINTR
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval timer{};
  // Fires every 5 ms, so the 0.3 s child interrupts the wait many times.
  timer.it_interval.tv_usec = 5000;
  timer.it_value.tv_usec = 5000;
  ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

  const int status = run(shell("sleep 0.3; exit 9"));

  itimerval off{};
  // Stops the timer and puts the old handler back before checking.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(status, 9);
}

TEST(ProcessTest, WaitWithoutChildIsMinusOneAndReapsNothing) {
  // An unrelated child of this process, which wait() must not reap.
  const pid_t other = fork();
  ASSERT_GE(other, 0);
  if (other == 0) {
    // _exit, so the child runs no test framework teardown and flushes no inherited buffers.
    _exit(5);
  }
  Process never_launched{};
  // Neither pid_ 0 nor -1 may reach waitpid, where they would mean a child of the group or any
  // child; the status becomes -1 and the final waitpid proves the other child was left alone.
  never_launched.wait();
  EXPECT_EQ(never_launched.exit_code_, -1);

  Process failed_launch{};
  failed_launch.pid_ = -1;
  failed_launch.wait();
  EXPECT_EQ(failed_launch.exit_code_, -1);

  int status = 0;
  ASSERT_EQ(waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 5);
}

TEST(ProcessTest, DiscardedChildStatusIsMinusOne) {
  // With SIGCHLD ignored the kernel reaps children itself, so waitpid fails
  // with ECHILD once the child is gone.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &previous), 0);
  Process process{};
  const bool launched = process.launch(shell("exit 3"));
  // Waits only after a successful launch, so the handler is restored on either path before the
  // assertions.
  if (launched) {
    process.wait();
  }
  sigaction(SIGCHLD, &previous, nullptr);
  ASSERT_TRUE(launched);
  EXPECT_EQ(process.exit_code_, -1);
}

TEST(ProcessTest, FailedForkIsLoggedAndReported) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string log = dir.path() + "/stderr";
  // The filter cannot be lifted, so the attempt runs in a child of its own.
  const pid_t tester = fork();
  ASSERT_GE(tester, 0);
  if (tester == 0) {
    // In the child, stderr goes to the log file before process creation is forbidden; 10 marks a
    // failed setup.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDERR_FILENO) < 0 ||
        !testing_support::forbid_process_creation()) {
      _exit(10);
    }
    Process process{};
    const bool launched = process.launch(CommandLine(FilePath("/bin/true")));
    // 0 means the launch was refused and pid_ set to -1; 11 and 12 name the two failures.
    _exit(launched ? 11 : process.pid_ != -1 ? 12 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(tester, &status, 0), tester);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 10) << "could not set up the test";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "11: launch succeeded, 12: pid_ not -1";
  const std::string text = read_file(log);
  EXPECT_NE(text.find(":ERROR:process_posix(36)] fork\n"), std::string::npos) << text;
}

}  // namespace
