// The floor for the launcher's start: the least a launcher can do. It runs
// WORKER with the launcher's argument layout [WORKER, "--argv0", argv[0],
// ARGS...] through fork, exec and wait, and exits with the worker's status
// (255 after a signal, 127 when the exec fails). Linked statically, with no
// archive, no command-line scan and no path lookup.
//
//   launch_floor WORKER [ARGS...]
#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) {
    return 2;
  }
  char* args[argc + 3];
  args[0] = argv[1];
  args[1] = "--argv0";
  args[2] = argv[0];
  for (int i = 2; i < argc; ++i) {
    args[i + 1] = argv[i];
  }
  args[argc + 1] = NULL;

  const pid_t pid = fork();
  if (pid < 0) {
    return 255;
  }
  if (pid == 0) {
    execv(args[0], args);
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return 255;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}
