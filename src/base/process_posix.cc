#include "base/process.h"

#include <errno.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/logging.h"

bool Process::launch(const CommandLine& command_line) {
  // Everything the child touches is prepared before the fork, so the child
  // allocates nothing before execvp.
  const std::string program = command_line.program_.path_;
  const std::vector<std::string> args = command_line.args_;
  std::vector<char*> argv(args.size() + 2, nullptr);
  argv[0] = const_cast<char*>(program.c_str());
  for (size_t i = 0; i < args.size(); ++i) {
    argv[i + 1] = const_cast<char*>(args[i].c_str());
  }

  pid_ = fork();
  if (pid_ < 0) {
    logging::LogMessage("src/base/process_posix", 36, logging::kLogError).stream() << "fork";
    return false;
  }
  if (pid_ == 0) {
    execvp(program.c_str(), argv.data());
    // _exit, not exit: exit handlers and stdio buffers belong to the parent
    // and would otherwise run or be flushed a second time.
    _exit(127);
  }
  return true;
}

void Process::wait() {
  if (pid_ <= 0) {
    // No child of ours: waitpid(0) or waitpid(-1) would reap someone else's.
    exit_code_ = -1;
    return;
  }
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid_, &status, 0);
  } while (result == -1 && errno == EINTR);
  if (result == -1) {
    // No status to report (the child was already reaped, or child statuses
    // are discarded).
    exit_code_ = -1;
    return;
  }
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The child's id stays in pid_; this accessor reports none.
int Process::pid() const { return 0; }
