#include "base/process.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/logging.h"

namespace {

// The files that starting `program` tries, in order: the path itself when it
// holds a '/', else the name in each folder of PATH (an empty entry is the
// current folder; glibc's own search list when PATH is unset).
std::vector<std::string> exec_candidates(const std::string& program) {
  if (program.empty()) {
    return {};
  }
  if (program.find('/') != std::string::npos) {
    return {program};
  }
  const char* search = getenv("PATH");
  const std::string folders = search ? search : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  size_t start = 0;
  while (true) {
    const size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    candidates.push_back((folder.empty() ? std::string(".") : folder) + "/" + program);
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  return candidates;
}

// Whether a failed exec of one search candidate lets the search go on, as
// execvp's does.
bool search_goes_on(int error) {
  switch (error) {
    case EACCES:
    case ENOENT:
    case ESTALE:
    case ENOTDIR:
    case ENODEV:
    case ETIMEDOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool Process::launch(const CommandLine& command_line) {
  // Everything the child touches is prepared before the child exists, so
  // it allocates nothing before the exec.
  const std::string program = command_line.program_.path_;
  const std::vector<std::string> args = command_line.args_;
  std::vector<char*> argv(args.size() + 2, nullptr);
  argv[0] = const_cast<char*>(program.c_str());
  for (size_t i = 0; i < args.size(); ++i) {
    argv[i + 1] = const_cast<char*>(args[i].c_str());
  }
  const std::vector<std::string> candidates = exec_candidates(program);
  std::vector<const char*> candidate_pointers;
  candidate_pointers.reserve(candidates.size());
  for (const std::string& candidate : candidates) {
    candidate_pointers.push_back(candidate.c_str());
  }

  // vfork: the child borrows this process's memory until its exec, so no
  // page tables are copied and no page is copied on write, which would cost
  // more than the rest of the launcher's start. The parent waits meanwhile.
  // The child only calls execv and _exit and writes nothing but errno. A
  // signal handler of this process could run in the child before its exec;
  // the launcher installs none.
  pid_ = vfork();
  if (pid_ < 0) {
    logging::LogMessage("src/base/process_posix", 36, logging::kLogError).stream() << "fork";
    return false;
  }
  if (pid_ == 0) {
    // execv, not execvp: execvp hands a file the kernel refuses as no
    // executable format (an empty file, a text without "#!") to /bin/sh.
    for (const char* candidate : candidate_pointers) {
      execv(candidate, argv.data());
      if (!search_goes_on(errno)) {
        break;
      }
    }
    // _exit, not exit: exit handlers and stdio buffers belong to the parent.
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
