// Trees of /proc and /sys files for the platform layer's readers: a recorded
// machine under tests/data/machines, or a small tree made in a fresh
// temporary folder; either is installed as the host root for the helper's
// lifetime.
#ifndef SUPPORT_HOST_TREE_H_
#define SUPPORT_HOST_TREE_H_

#include <memory>
#include <string>

#include "platform/host_files.h"
#include "support/scoped_temp_dir.h"

namespace testing_support {

// The folder of a recorded machine: tests/data/machines/<name>.
std::string recorded_machine(const std::string& name);

// Installs a recorded machine's folder as the host root.
class RecordedMachineRoot {
 public:
  explicit RecordedMachineRoot(const std::string& name);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  platform::ScopedHostRoot root_;
};

// An empty temporary folder installed as the host root, with writers that
// make the parents of what they write. Paths are absolute as on the host
// ("/proc/cpuinfo").
// The machine values the layer answers from the host's files.
extern const char* const kHostSysctlNames[19];

class HostTree {
 public:
  HostTree();
  HostTree(const HostTree&) = delete;
  HostTree& operator=(const HostTree&) = delete;

  const std::string& root() const { return dir_.path(); }
  std::string path(const std::string& host_path) const;

  // A file holding exactly `content`.
  void write(const std::string& host_path, const std::string& content);
  // A folder (and its parents).
  void make_folder(const std::string& host_path);
  // A named pipe with no writer: reading it must not wait.
  void make_pipe(const std::string& host_path);
  // Removes a file or a whole folder.
  void remove(const std::string& host_path);

 private:
  ScopedTempDir dir_;
  platform::ScopedHostRoot host_root_;
};

}  // namespace testing_support

#endif  // SUPPORT_HOST_TREE_H_
