// PathService: where the well-known directories lie (the launcher's own
// directory and executable, the bundle and its resources, home,
// application support, temporary), by integer key. An override set with
// PathService::override wins; otherwise path_provider asks the host.
#ifndef BASE_PATH_SERVICE_H_
#define BASE_PATH_SERVICE_H_

#include "base/file_path.h"

constexpr int kPathExecutableDirectory = 1;
constexpr int kPathBundle = 2;
constexpr int kPathHome = 3;
constexpr int kPathResources = 4;
constexpr int kPathApplicationSupport = 5;
constexpr int kPathTemporary = 6;
constexpr int kPathExecutable = 7;

class PathService {
 public:
  // The path for `key`, or the empty path when there is none. Overrides are
  // consulted first on every lookup, fallbacks included: keys 2 and 4 fall
  // back to key 1, key 1 to the directory of key 7 ("." when key 7 is
  // empty). Unknown keys give the empty path. Nothing is cached.
  static FilePath get(int key);

  // Sets the path `get` answers for `key`, replacing an earlier override.
  // Not thread-safe: overrides belong to start-up (and to tests).
  static void override(int key, const FilePath& path);

  // For tests that restore the previous state: true and the override in
  // `path` (when non-null) when `key` has one.
  static bool find_override(int key, FilePath* path);
  // Drops the override for `key`, if any.
  static void remove_override(int key);
};

// The host's answer for `key`, resolved by realpath(): true with an
// absolute path free of links, "." and ".." components and trailing
// separators. False when the host has no answer (key 1 and unknown keys
// always; `path` untouched) or when the answer cannot be resolved (`path`
// set to the empty path). Key 5 creates the directory when it is missing.
bool path_provider(int key, FilePath* path);

#endif  // BASE_PATH_SERVICE_H_
