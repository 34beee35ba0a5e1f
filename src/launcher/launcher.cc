#include "launcher/launcher.h"

#include <signal.h>

#include <cstring>
#include <iostream>
#include <string>

#include "base/asset_manager.h"
#include "base/command_line.h"
#include "base/file_path.h"
#include "base/gadget/architecture.h"
#include "base/logging.h"
#include "base/path_service.h"
#include "base/process.h"
#include "base/string_table.h"
#include "base/string_util.h"
#include "launcher/wrap.h"

namespace {

constexpr char kSourceFile[] = "src/launcher/launcher";

constexpr char kArchiveName[] = "vantorell.qarx";
constexpr char kArchSwitch[] = "--arch";
constexpr char kArgv0Switch[] = "--argv0";
constexpr char kWorkerPrefix[] = "vantorell_";

constexpr char kMissingArchArgument[] = "console_error_missing_arch_argument";
constexpr char kWorkerMissing[] = "error_console_arch";
constexpr char kLaunchFailed[] = "error_console_launch";

// Prints the message `key`, with `variant` as its first argument, word-wrapped
// to `out`. The text comes from the archive and the variant from the command
// line, so their control bytes are shown escaped; the newline that ends the
// message is the only real one.
void print_message(std::ostream& out,
                   const char* key,
                   const std::string& variant) {
  Wrap wrap(out);
  wrap << escape_control_bytes(
              StringTable::instance().get_string(key, variant, "", "", ""))
       << '\n';
}

}  // namespace

int launcher_main(int argc, char** argv) {
  logging::SetMinLogLevel(logging::kLogError);
  // Without its own path the path service answers "." for the launcher's
  // directory: the archive and the worker would then come from whatever
  // folder the launcher was started in.
  const FilePath directory = PathService::get(kPathExecutableDirectory);
  if (!directory.is_absolute()) {
    logging::LogMessage(kSourceFile, __LINE__, logging::kLogError).stream()
        << "cannot find the launcher's own directory";
    return -1;
  }
  AssetManager::instance().load_archive(kArchiveName);

  const char* argv0 = (argc > 0 && argv && argv[0]) ? argv[0] : "";
  CommandLine command_line;
  command_line.append_switch(kArgv0Switch, argv0);

  const char* arch_value = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kArchSwitch) == 0) {
      if (i + 1 == argc) {
        print_message(std::cout, kMissingArchArgument, "");
        return -1;
      }
      arch_value = argv[i + 1];
      ++i;
    } else {
      command_line.append_argument(argv[i]);
    }
  }

  // Only an absent "--arch" probes the machine.
  const std::string variant = arch_value
                                  ? std::string(arch_value)
                                  : architecture_name(default_architecture());

  const FilePath worker = directory.append(FilePath(kWorkerPrefix + variant));
  if (!worker.exists()) {
    print_message(std::cerr, kWorkerMissing, variant);
    return -1;
  }

  command_line.program_ = worker;
  // A parent that ignores SIGCHLD would have the kernel reap the worker, and
  // its status would be lost; the worker inherits the default as well.
  struct sigaction child_default = {};
  child_default.sa_handler = SIG_DFL;
  sigemptyset(&child_default.sa_mask);
  sigaction(SIGCHLD, &child_default, nullptr);
  Process child;
  child.pid_ = 0;
  child.exit_code_ = 0;
  if (!child.launch(command_line)) {
    print_message(std::cerr, kLaunchFailed, variant);
    return -1;
  }
  child.wait();
  return child.exit_code_;
}
