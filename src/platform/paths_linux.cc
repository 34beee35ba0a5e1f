/*
 * Each public query answers from the installed PathAnswers while a ScopedPathsOverride is alive,
 * and otherwise works its answer out afresh on every call from the environment, the user database
 * and /proc/self/exe. Overrides nest: each one saves the pointer it replaces and restores it on
 * destruction, so they must end in reverse order. Both bundle answers come from the executable's
 * folder.
 */
#include "platform/paths.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

const PathAnswers* g_override = nullptr;

std::optional<std::string> non_empty_env(const char* name) {
  const char* value = getenv(name);
  // An empty variable counts as unset, so HOME="" falls back to the user database and TMPDIR="" to
  // /tmp.
  if (value == nullptr || value[0] == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

// The target of /proc/self/exe, read into a growing buffer.
std::optional<std::string> host_executable() {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return std::nullopt;
    }
    // readlink neither adds a NUL nor reports truncation, so a result that fills the buffer may be
    // cut short; only a shorter one is taken as complete. A 300-byte target first returns 256, the
    // buffer grows to 512, and the next call returns 300.
    if (static_cast<size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<size_t>(length));
      return buffer;
    }
    if (buffer.size() >= (1u << 20)) {
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// A program outside any bundle: its bundle is the folder that holds it.
std::optional<std::string> host_bundle() {
  const std::optional<std::string> executable = host_executable();
  if (!executable) {
    return std::nullopt;
  }
  const std::string::size_type slash = executable->rfind('/');
  if (slash == std::string::npos) {
    return std::nullopt;
  }
  // "/prog" keeps the root "/" rather than an empty folder.
  return executable->substr(0, slash == 0 ? 1 : slash);
}

std::optional<std::string> host_home() {
  if (std::optional<std::string> home = non_empty_env("HOME")) {
    return home;
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when no limit is known; a buffer that is too small makes getpwuid_r fail,
  // giving nullopt.
  std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384u, '\0');
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

std::vector<std::string> host_application_support() {
  // A relative $XDG_DATA_HOME is invalid and ignored.
  std::optional<std::string> data_home = non_empty_env("XDG_DATA_HOME");
  if (data_home && (*data_home)[0] == '/') {
    return {*data_home};
  }
  const std::optional<std::string> home = host_home();
  if (!home) {
    return {};
  }
  std::string path = *home;
  // home is never empty here, so back() always has a character; "/home/u" gives
  // "/home/u/.local/share".
  if (path.back() != '/') {
    path += '/';
  }
  return {path + ".local/share"};
}

std::optional<std::string> host_temporary() {
  std::string path = non_empty_env("TMPDIR").value_or("/tmp");
  if (path.back() != '/') {
    path += '/';
  }
  return path;
}

bool is_directory(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

std::optional<std::string> main_bundle_path() { return g_override ? g_override->bundle : host_bundle(); }

std::optional<std::string> main_bundle_resource_path() {
  return g_override ? g_override->resources : host_bundle();
}

std::optional<std::string> home_directory() { return g_override ? g_override->home : host_home(); }

std::vector<std::string> application_support_directories() {
  return g_override ? g_override->application_support : host_application_support();
}

std::optional<std::string> temporary_directory() {
  return g_override ? g_override->temporary : host_temporary();
}

int executable_path(char* buffer, uint32_t* size) {
  const std::string path = (g_override ? g_override->executable : host_executable()).value_or("");
  const size_t needed = path.size() + 1;
  // "/usr/bin/x" needs 11 bytes; with *size 10 the call sets *size to 11 and returns -1.
  if (buffer == nullptr || *size < needed) {
    *size = static_cast<uint32_t>(needed);
    return -1;
  }
  memcpy(buffer, path.c_str(), needed);
  return 0;
}

bool file_exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool create_directory(const std::string& path, bool intermediates) {
  if (path.empty()) {
    return false;
  }
  if (intermediates) {
    // Starting at index 1 skips the root's slash, and a prefix ending in '/' (from a doubled
    // slash) is skipped. For "/a/b/c" this makes "/a" and "/a/b".
    for (std::string::size_type slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string ancestor = path.substr(0, slash);
      if (ancestor.back() != '/' && mkdir(ancestor.c_str(), 0700) != 0 && errno != EEXIST) {
        return false;
      }
    }
  }
  // EEXIST is accepted even for a file, so the is_directory check decides.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  return is_directory(path);
}

PathAnswers host_path_answers() {
  PathAnswers answers;
  answers.bundle = host_bundle();
  answers.resources = host_bundle();
  answers.home = host_home();
  answers.application_support = host_application_support();
  answers.temporary = host_temporary();
  answers.executable = host_executable();
  return answers;
}

ScopedPathsOverride::ScopedPathsOverride(const PathAnswers& answers)
    : answers_(answers), previous_(g_override) {
  g_override = &answers_;
}

ScopedPathsOverride::~ScopedPathsOverride() { g_override = previous_; }

}  // namespace platform
