/*
 * Tests the platform path layer against the live process and the environment. The areas covered
 * are the executable-path size protocol, the bundle as the executable's folder, home and XDG data
 * lookup, TMPDIR handling, nested answer overrides and directory creation. ScopedEnv changes one
 * variable per scope and puts it back on destruction, so the table-driven cases run one after
 * another without leaking settings. self_executable reads /proc/self/exe and serves as the
 * reference answer.
 */
#include "platform/paths.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Sets or unsets one environment variable for a scope.
class ScopedEnv {
 public:
  // The old value is saved before anything changes, so the destructor can restore it. A null value
  // unsets the variable. Only the pointer to the name is kept, so the name must outlive the
  // object, as the string literals here do.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) {
      old_ = old;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // A variable that was set to the empty string is restored as empty, because old_ holds it. Only
  // a variable that was absent is unset.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// readlink writes no NUL, so the string is built from the returned length. On failure the result
// is empty, which the tests assert against.
std::string self_executable() {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof(buffer));
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// The first call, with a null buffer, fails and reports the size needed, NUL included. The buffer
// is filled with 'x' so that checking back() proves the NUL landed in the last byte.
std::string read_executable_path() {
  uint32_t size = 0;
  EXPECT_EQ(platform::executable_path(nullptr, &size), -1);
  std::vector<char> buffer(size, 'x');
  EXPECT_EQ(platform::executable_path(buffer.data(), &size), 0);
  EXPECT_EQ(buffer.back(), '\0');
  return std::string(buffer.data());
}

TEST(PlatformPathsTest, ExecutableSizeProtocol) {
  // For a path of 10 characters, the expected size is 11.
  const std::string expected = self_executable();
  ASSERT_FALSE(expected.empty());
  uint32_t size = 0;
  EXPECT_EQ(platform::executable_path(nullptr, &size), -1);
  EXPECT_EQ(size, expected.size() + 1);

  // One byte short: refused, nothing written, the size reported again.
  std::vector<char> small(size - 1, 'x');
  // The caller reports a capacity of size - 1. The call refuses and writes the full required size
  // back.
  uint32_t small_size = static_cast<uint32_t>(small.size());
  EXPECT_EQ(platform::executable_path(small.data(), &small_size), -1);
  EXPECT_EQ(small_size, size);
  EXPECT_EQ(std::string(small.begin(), small.end()), std::string(small.size(), 'x'));

  // The buffer is four bytes larger than needed, but only the required size is passed. exact[size]
  // is therefore the first byte the call must leave alone.
  std::vector<char> exact(size + 4, 'x');
  EXPECT_EQ(platform::executable_path(exact.data(), &size), 0);
  EXPECT_EQ(std::string(exact.data()), expected);
  EXPECT_EQ(exact[size], 'x');  // nothing past the NUL
}

TEST(PlatformPathsTest, BundleIsTheExecutablesDirectory) {
  const std::string executable = self_executable();
  // This keeps everything before the last slash, so "/usr/bin/t" becomes "/usr/bin".
  const std::string directory = executable.substr(0, executable.rfind('/'));
  EXPECT_EQ(platform::main_bundle_path(), directory);
  EXPECT_EQ(platform::main_bundle_resource_path(), directory);
}

TEST(PlatformPathsTest, HomeFromEnvironmentThenUserDatabase) {
  {
    ScopedEnv home("HOME", "/some/home");
    EXPECT_EQ(platform::home_directory(), "/some/home");
  }
  // With HOME unset, the answer comes from the user database and must be absolute.
  ScopedEnv home("HOME", nullptr);
  const std::optional<std::string> from_database = platform::home_directory();
  ASSERT_TRUE(from_database.has_value());
  EXPECT_EQ((*from_database)[0], '/');
  // An empty HOME is treated like an unset one.
  ScopedEnv empty("HOME", "");
  EXPECT_EQ(platform::home_directory(), from_database);
}

TEST(PlatformPathsTest, ApplicationSupportFollowsXdgRules) {
  ScopedEnv home("HOME", "/h");
  struct Case {
    const char* data_home;
    const char* expected;
  };
  constexpr Case kCases[] = {
      {nullptr, "/h/.local/share"},
      {"", "/h/.local/share"},
      {"relative/data", "/h/.local/share"},  // a relative value is ignored
      {"/xdg/data", "/xdg/data"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    ScopedEnv data_home("XDG_DATA_HOME", kCases[i].data_home);
    EXPECT_EQ(platform::application_support_directories(), std::vector<std::string>{kCases[i].expected})
        << i;
  }
  // With HOME set to "/", the joined path has no doubled separator.
  ScopedEnv home_slash("HOME", "/");
  ScopedEnv data_home("XDG_DATA_HOME", nullptr);
  EXPECT_EQ(platform::application_support_directories(), std::vector<std::string>{"/.local/share"});
}

TEST(PlatformPathsTest, TemporaryDirectoryEndsInSeparator) {
  struct Case {
    const char* tmpdir;
    const char* expected;
  };
  // Unset and empty both fall back to /tmp/. A slash is appended only when the value lacks one.
  constexpr Case kCases[] = {
      {nullptr, "/tmp/"}, {"", "/tmp/"}, {"/var/tmp", "/var/tmp/"}, {"/scratch/", "/scratch/"}};
  for (size_t i = 0; i < std::size(kCases); ++i) {
    ScopedEnv tmpdir("TMPDIR", kCases[i].tmpdir);
    EXPECT_EQ(platform::temporary_directory(), kCases[i].expected) << i;
  }
}

TEST(PlatformPathsTest, OverridesNestAndRestore) {
  // The host answers are captured before any override, so they can be compared after the overrides
  // end.
  const platform::PathAnswers host = platform::host_path_answers();
  EXPECT_EQ(host.executable, self_executable());

  platform::PathAnswers outer;
  outer.bundle = "/b";
  outer.resources = "/r";
  outer.home = "/h";
  outer.application_support = {"/s1", "/s2"};
  outer.temporary = "/t/";
  outer.executable = "/x/launcher";
  {
    platform::ScopedPathsOverride outer_override(outer);
    EXPECT_EQ(platform::main_bundle_path(), "/b");
    EXPECT_EQ(platform::main_bundle_resource_path(), "/r");
    EXPECT_EQ(platform::home_directory(), "/h");
    EXPECT_EQ(platform::application_support_directories(), (std::vector<std::string>{"/s1", "/s2"}));
    EXPECT_EQ(platform::temporary_directory(), "/t/");
    EXPECT_EQ(read_executable_path(), "/x/launcher");
    {
      // An empty PathAnswers hides every outer answer. When it goes out of scope, the outer
      // answers come back.
      platform::ScopedPathsOverride none_override(platform::PathAnswers{});
      EXPECT_FALSE(platform::main_bundle_path().has_value());
      EXPECT_FALSE(platform::main_bundle_resource_path().has_value());
      EXPECT_FALSE(platform::home_directory().has_value());
      EXPECT_TRUE(platform::application_support_directories().empty());
      EXPECT_FALSE(platform::temporary_directory().has_value());
      // An unknown executable reads as the empty path.
      uint32_t size = 0;
      EXPECT_EQ(platform::executable_path(nullptr, &size), -1);
      // Even the empty path needs one byte for its NUL.
      EXPECT_EQ(size, 1u);
      EXPECT_EQ(read_executable_path(), "");
    }
    EXPECT_EQ(platform::home_directory(), "/h");
  }
  EXPECT_EQ(read_executable_path(), self_executable());
  EXPECT_EQ(platform::main_bundle_path(), host.bundle);
}

TEST(PlatformPathsTest, CreateDirectoryAndExists) {
  std::string pattern = ::testing::TempDir() + "platform_paths_XXXXXX";
  // mkdtemp replaces the XXXXXX in place, which needs the writable data() of a std::string.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string root = pattern;

  EXPECT_TRUE(platform::file_exists(root));
  EXPECT_FALSE(platform::file_exists(root + "/a"));
  EXPECT_FALSE(platform::create_directory(root + "/a/b", false));
  // A recursive create accepts doubled and trailing slashes, while the non-recursive one above
  // fails for a missing parent.
  EXPECT_TRUE(platform::create_directory(root + "/a//b/c/", true));
  EXPECT_TRUE(platform::file_exists(root + "/a/b/c"));
  EXPECT_TRUE(platform::create_directory(root + "/a/b", false));  // already there
  struct stat info {};
  ASSERT_EQ(stat((root + "/a/b/c").c_str(), &info), 0);
  // Masking with 0077 checks that no group or other permission bits are set.
  EXPECT_EQ(info.st_mode & 0077, 0u) << "user-private";

  std::ofstream(root + "/file") << "x";
  EXPECT_TRUE(platform::file_exists(root + "/file"));
  // An existing regular file is not a directory, so creating it fails, as does creating a path
  // beneath it.
  EXPECT_FALSE(platform::create_directory(root + "/file", true));
  EXPECT_FALSE(platform::create_directory(root + "/file/sub", true));
  EXPECT_FALSE(platform::create_directory("", true));

  std::string command = "rm -rf '" + root + "'";
  EXPECT_EQ(system(command.c_str()), 0);
}

}  // namespace
