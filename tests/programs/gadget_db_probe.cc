// gadget_db_probe ARCHIVE|- COMMAND...: loads the archive file ARCHIVE (an
// absolute path; "-" loads none) and runs device-database commands in a
// fresh process, one output line each, flushed so that the lines keep their
// order with the log lines on standard error:
//   open              "open" or "null" from gadget::database()
//   cpu=BRAND         CPUModel::lookup(BRAND)
//   cpuid=ID          CPUModel::lookup(ID)
//   similar_mac=FAM   MacModel with family FAM, similar()
// A lookup prints "found ID NAME" or "none"; an exception "error WHAT".
#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/gadget/cpu_model.h"
#include "base/gadget/db.h"
#include "base/gadget/mac_model.h"
#include "base/path_service.h"

namespace {

void print(const std::string& line) {
  std::cout << line << std::endl;
}

void print_model(const std::shared_ptr<gadget::CPUModel>& model) {
  print(model ? "found " + std::to_string(model->id) + " " + model->name
              : "none");
}

void run(const std::string& command) {
  const size_t equals = command.find('=');
  const std::string verb = command.substr(0, equals);
  const std::string argument =
      equals == std::string::npos ? "" : command.substr(equals + 1);
  if (verb == "open") {
    print(gadget::database() ? "open" : "null");
  } else if (verb == "cpu") {
    print_model(gadget::CPUModel::lookup(argument));
  } else if (verb == "cpuid") {
    print_model(gadget::CPUModel::lookup(std::stoi(argument)));
  } else if (verb == "similar_mac") {
    gadget::MacModel mac;
    mac.family = argument;
    print("similar " + std::to_string(mac.similar().size()));
  } else {
    print("unknown command " + command);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: gadget_db_probe ARCHIVE|- COMMAND...\n";
    return 2;
  }
  const std::string archive = argv[1];
  if (archive != "-") {
    const size_t slash = archive.rfind('/');
    PathService::override(kPathExecutableDirectory,
                          FilePath(archive.substr(0, slash)));
    AssetManager::instance().load_archive(archive.substr(slash + 1));
  }
  for (int n = 2; n < argc; ++n) {
    try {
      run(argv[n]);
    } catch (const std::exception& e) {
      print(std::string("error ") + e.what());
    }
  }
  return 0;
}
