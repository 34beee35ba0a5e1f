// Process: one child process started from a CommandLine with vfork and exec
// (searching PATH for a program without '/', as execvp does, but never
// handing a file to a shell), and its exit status once waited for. The
// results are those of fork and exec: 127 when the exec fails, -1 after a
// signal. The object never kills, signals or detaches the child.
#ifndef BASE_PROCESS_H_
#define BASE_PROCESS_H_

#include <cstdint>

#include "base/command_line.h"

class Process {
 public:
  // Starts the program of `command_line` with the argument vector [program,
  // args..., null], inheriting environment, working directory and
  // descriptors. True in the parent once a child exists; false (after an
  // ERROR line "fork") when none could be created. A program that cannot be
  // executed, a file in no executable format included, makes the child end
  // with status 127.
  bool launch(const CommandLine& command_line);

  // Blocks until the child ends (retrying interrupted waits) and sets
  // exit_code_: the exit status 0-255, or -1 when the child was ended by a
  // signal, when no child was launched or when it cannot be waited for.
  void wait();

  // Always 0: the child's id is kept in pid_ but not reported here.
  int pid() const;

  // The value vfork() returned in the parent: the child's id, -1 when no child
  // was created, 0 before launch().
  int32_t pid_ = 0;
  // Set by wait(); 0 before.
  int32_t exit_code_ = 0;
};

#endif  // BASE_PROCESS_H_
