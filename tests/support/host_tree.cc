/*
 * Builds fake host trees for the platform readers. RecordedMachineRoot points the host root at a
 * checked-in folder, while HostTree makes a temporary folder, installs it as the root and writes
 * files, folders and pipes at host paths inside it. Failures are recorded as non-fatal test
 * failures and not thrown, so a test goes on and reports them.
 */
#include "support/host_tree.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "support/build_paths.h"

namespace testing_support {

// The count is also written in the header's declaration, so adding a name means changing 19 in
// both places.
const char* const kHostSysctlNames[19] = {
    "hw.logicalcpu",
    "hw.ncpu",
    "hw.physicalcpu",
    "hw.packages",
    "hw.cpufrequency",
    "hw.memsize",
    "hw.model",
    "hw.optional.avx512f",
    "hw.optional.avx512vnni",
    "machdep.cpu.logical_per_package",
    "hw.nperflevels",
    "hw.perflevel0.logicalcpu",
    "hw.perflevel0.physicalcpu",
    "hw.perflevel1.logicalcpu",
    "hw.perflevel1.physicalcpu",
    "hw.perflevel0.l1icachesize",
    "hw.perflevel1.l1dcachesize",
    "hw.perflevel1.l2cachesize",
    "hw.perflevel0.l3cachesize",
};

namespace {

void make_parent(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(),
                                      error);
  if (error)
    ADD_FAILURE() << "cannot make the folder of " << path << ": "
                  << error.message();
}

}  // namespace

std::string recorded_machine(const std::string& name) {
  return source_dir() + "/tests/data/machines/" + name;
}

// A missing folder only records a failure; the root is installed anyway.
RecordedMachineRoot::RecordedMachineRoot(const std::string& name)
    : path_(recorded_machine(name)), root_(path_) {
  if (!std::filesystem::is_directory(path_))
    ADD_FAILURE() << "no recorded machine at " << path_;
}

// dir_ is declared before host_root_, so the folder exists when it becomes the root and is still
// there when the previous root is restored.
HostTree::HostTree() : host_root_(dir_.path()) {}

std::string HostTree::path(const std::string& host_path) const {
  // host_path is appended as it is, so it must start with "/": "/proc/cpuinfo" under root /tmp/x
  // gives /tmp/x/proc/cpuinfo.
  return root() + host_path;
}

void HostTree::write(const std::string& host_path, const std::string& content) {
  const std::string target = path(host_path);
  make_parent(target);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out)
    ADD_FAILURE() << "cannot write " << target;
}

void HostTree::make_folder(const std::string& host_path) {
  std::error_code error;
  std::filesystem::create_directories(path(host_path), error);
  if (error)
    ADD_FAILURE() << "cannot make " << path(host_path) << ": "
                  << error.message();
}

void HostTree::make_pipe(const std::string& host_path) {
  const std::string target = path(host_path);
  make_parent(target);
  if (mkfifo(target.c_str(), 0600) != 0)
    ADD_FAILURE() << "cannot make the pipe " << target;
}

void HostTree::remove(const std::string& host_path) {
  std::error_code error;
  // Errors are dropped, so removing a path that does not exist is not a failure.
  std::filesystem::remove_all(path(host_path), error);
}

}  // namespace testing_support
