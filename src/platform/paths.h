// The host's well-known locations as the path provider asks for them: the
// main bundle and its resources, home, application support, temporary
// directory and the running executable, plus directory tests and creation.
// Answers are raw (not resolved); tests install fake answers through
// ScopedPathsOverride.
#ifndef PLATFORM_PATHS_H_
#define PLATFORM_PATHS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The main bundle's path. A program outside any bundle (always the case on
// Linux) is its own bundle: the directory that holds the executable.
// nullopt when there is no main bundle.
std::optional<std::string> main_bundle_path();

// The main bundle's resource directory; for a program outside any bundle the
// directory that holds the executable. nullopt when there is none.
std::optional<std::string> main_bundle_resource_path();

// The user's home directory: $HOME, else the user database's entry.
std::optional<std::string> home_directory();

// The user's application-support directories, most specific first (at most
// one here: $XDG_DATA_HOME when absolute, else ~/.local/share). Empty when
// there is none. The directories need not exist.
std::vector<std::string> application_support_directories();

// The temporary directory with a trailing '/': $TMPDIR when set, else /tmp.
std::optional<std::string> temporary_directory();

// The running executable's path, in the two-call protocol: with `buffer`
// null or `*size` too small, sets `*size` to the size needed (terminating
// NUL included) and returns -1; otherwise copies the path with its NUL and
// returns 0. The size is 1 (the empty path) when the path is unknown.
int executable_path(char* buffer, uint32_t* size);

// True when `path` names an existing object (links followed).
bool file_exists(const std::string& path);

// Creates the directory `path` and, when `intermediates`, each missing
// ancestor, user-private (0700, as the XDG base-directory rules ask for the
// user's data directory). True when it exists as a directory afterwards.
bool create_directory(const std::string& path, bool intermediates);

// One full set of answers; nullopt (or an empty list) is "none".
struct PathAnswers {
  std::optional<std::string> bundle;
  std::optional<std::string> resources;
  std::optional<std::string> home;
  std::vector<std::string> application_support;
  std::optional<std::string> temporary;
  std::optional<std::string> executable;
};

// The answers the host gives now (what the functions above return without an
// override); a starting point for a fake.
PathAnswers host_path_answers();

// While alive, the functions above (except file_exists and
// create_directory) answer from `answers`; the destructor restores the
// previous answers, real or fake. Not thread-safe: tests only.
class ScopedPathsOverride {
 public:
  explicit ScopedPathsOverride(const PathAnswers& answers);
  ~ScopedPathsOverride();
  ScopedPathsOverride(const ScopedPathsOverride&) = delete;
  ScopedPathsOverride& operator=(const ScopedPathsOverride&) = delete;

 private:
  PathAnswers answers_;
  const PathAnswers* previous_;
};

}  // namespace platform

#endif  // PLATFORM_PATHS_H_
