// CommandLine: the description of one program run, the program's path and
// the arguments that follow it, each kept exactly as appended. Run one with
// Process::launch (base/process.h).
#ifndef BASE_COMMAND_LINE_H_
#define BASE_COMMAND_LINE_H_

#include <string>
#include <vector>

#include "base/file_path.h"

class CommandLine {
 public:
  CommandLine() = default;
  explicit CommandLine(const FilePath& program) : program_(program) {}

  // Appends `name` as one argument, unchanged.
  void append_switch(const std::string& name);
  // Appends `name`, then `value`, as two separate arguments; nothing is
  // joined or prefixed: ("--argv0", "x") gives "--argv0", "x".
  void append_switch(const std::string& name, const std::string& value);
  // Appends `argument` as one argument, unchanged.
  void append_argument(const std::string& argument);

  // The program to run; also the child's argument 0.
  FilePath program_;
  // The arguments after argument 0, in order.
  std::vector<std::string> args_;
};

#endif  // BASE_COMMAND_LINE_H_
