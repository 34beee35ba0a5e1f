/*
 * Tests resolve path keys through PathService and path_provider against a fake host that
 * platform::ScopedPathsOverride installs from a PathAnswers value. The fixture builds a temporary
 * tree whose real path is known and points every answer into it, while ScopedClearedOverrides
 * empties overrides for keys -1 to 8 and restores them afterwards. path_provider reports true and
 * the resolved path, reports false with an emptied path when resolution fails, and returns false
 * without touching the output when the host has no answer. PathService::get checks overrides
 * first, then the provider, and falls back for some keys, such as bundle and resources to the
 * executable's directory. A final test runs against the real host.
 */
#include "base/path_service.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace {

// realpath with a null buffer allocates the result, which is freed here; failure yields an empty
// string.
std::string real(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string result = resolved ? resolved : "";
  free(resolved);
  return result;
}

// Clears the overrides of keys -1 to 8 for a scope, then puts back what was
// there before.
class ScopedClearedOverrides {
 public:
  // Keeps each key's existing override, then removes them all so the test starts clean.
  ScopedClearedOverrides() {
    for (int key = kFirstKey; key <= kLastKey; ++key) {
      FilePath path;
      if (PathService::find_override(key, &path)) {
        saved_[key] = path;
      }
    }
    clear();
  }
  ~ScopedClearedOverrides() {
    // Clearing first drops whatever the test added before the saved overrides go back.
    clear();
    for (const auto& [key, path] : saved_) {
      PathService::override(key, path);
    }
  }

 private:
  static constexpr int kFirstKey = -1;
  static constexpr int kLastKey = 8;
  static void clear() {
    for (int key = kFirstKey; key <= kLastKey; ++key) {
      PathService::remove_override(key);
    }
  }
  std::map<int, FilePath> saved_;
};

// A fake host whose answers all lie in a fresh temporary directory: a
// launcher at <root>/app/launcher reached through <root>/link/launcher, a
// home, an application-support folder that does not exist yet and a
// temporary folder. Overrides are cleared for each test.
class PathServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "path_service_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    // Expectations are built from the resolved root, so a symbolic link in the temporary
    // directory's own path cannot make them differ from resolved answers.
    root_ = real(pattern);
    ASSERT_FALSE(root_.empty());
    for (const char* sub : {"/app", "/home", "/tmp", "/link"}) {
      ASSERT_EQ(mkdir((root_ + sub).c_str(), 0755), 0);
    }
    std::ofstream(root_ + "/app/launcher") << "binary";
    // The executable answer goes through this link, so key 7 proves the link is followed to
    // /app/launcher.
    ASSERT_EQ(symlink((root_ + "/app/launcher").c_str(), (root_ + "/link/launcher").c_str()), 0);

    answers_.bundle = root_ + "/app";
    answers_.resources = root_ + "/app";
    answers_.home = root_ + "/home";
    // This folder is not created; ApplicationSupportIsCreatedWhenMissing relies on that.
    answers_.application_support = {root_ + "/home/data/share"};
    // The trailing separator is given on purpose; get returns it stripped.
    answers_.temporary = root_ + "/tmp/";
    answers_.executable = root_ + "/link/launcher";
  }

  void TearDown() override {
    std::string command = "rm -rf '" + root_ + "'";
    if (system(command.c_str()) != 0) {
      perror("rm");
    }
  }

  // As a member it clears overrides before each test and restores them when the fixture is
  // destroyed, after TearDown.
  ScopedClearedOverrides cleared_;
  std::string root_;
  platform::PathAnswers answers_;
};

TEST_F(PathServiceTest, KeysResolveThroughTheHost) {
  platform::ScopedPathsOverride fake(answers_);
  struct Case {
    int key;
    std::string expected;
  };
  const Case kCases[] = {
      {kPathExecutableDirectory, root_ + "/app"},
      {kPathBundle, root_ + "/app"},
      {kPathHome, root_ + "/home"},
      {kPathResources, root_ + "/app"},
      {kPathApplicationSupport, root_ + "/home/data/share"},
      {kPathTemporary, root_ + "/tmp"},  // no trailing separator
      {kPathExecutable, root_ + "/app/launcher"},  // the link's target
  };
  for (const Case& c : kCases) {
    // get resolves each answer to a real path; the executable directory is derived from the
    // resolved executable.
    EXPECT_EQ(PathService::get(c.key).path_, c.expected) << "key " << c.key;
  }
}

TEST_F(PathServiceTest, UnknownKeysAreEmpty) {
  platform::ScopedPathsOverride fake(answers_);
  // Keys 0 and 8 lie inside the cleared range but no provider answers them; for every key here the
  // output stays as given.
  for (int key : {0, 8, 9, 100, -1, -7, INT_MIN, INT_MAX}) {
    EXPECT_TRUE(PathService::get(key).path_.empty()) << "key " << key;
    FilePath untouched("unchanged");
    EXPECT_FALSE(path_provider(key, &untouched)) << "key " << key;
    EXPECT_EQ(untouched.path_, "unchanged") << "key " << key;
  }
}

TEST_F(PathServiceTest, ProviderNeverAnswersExecutableDirectory) {
  platform::ScopedPathsOverride fake(answers_);
  FilePath untouched("unchanged");
  // The provider has no answer for key 1; get derives it from the executable instead.
  EXPECT_FALSE(path_provider(kPathExecutableDirectory, &untouched));
  EXPECT_EQ(untouched.path_, "unchanged");
}

TEST_F(PathServiceTest, ProviderSetsResolvedPathOrEmpty) {
  // Dot components, "..", and the trailing separator are removed by resolving.
  answers_.home = root_ + "/app/../home/./";
  answers_.temporary = root_ + "/missing/";
  platform::ScopedPathsOverride fake(answers_);
  FilePath path("old");
  EXPECT_TRUE(path_provider(kPathHome, &path));
  EXPECT_EQ(path.path_, root_ + "/home");
  path = FilePath("old");
  // An answer that cannot be resolved clears the output, unlike a missing answer, which leaves it
  // alone.
  EXPECT_FALSE(path_provider(kPathTemporary, &path));
  EXPECT_TRUE(path.path_.empty());
}

// Makes a directory under `top` whose real path is exactly `length` bytes
// long and returns that path.
std::string make_directory_of_length(const std::string& top, size_t length) {
  // Grows the path with components of at most 200 bytes, each preceded by "/"; it expects `top` to
  // be a real path whose parent exists and that is shorter than `length`.
  std::string path = top;
  EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  while (path.size() < length) {
    const size_t remaining = length - path.size();
    // One byte of what remains goes to the slash.
    size_t component = std::min<size_t>(200, remaining - 1);
    // A leftover of 1 byte cannot be filled, since a new component needs at least "/x". With 202
    // bytes remaining, 200 would leave exactly 1, so 199 is used; the next step then adds "/x".
    if (remaining - 1 - component == 1) {
      --component;  // leave room for one more "/x"
    }
    path += "/" + std::string(component, 'x');
    EXPECT_EQ(mkdir(path.c_str(), 0755), 0) << path.size();
  }
  EXPECT_EQ(path.size(), length);
  return path;
}

// A resolved path must fit 1,024 bytes with its NUL: 1,023 bytes are handed
// out, 1,024 are refused, however short or long the text before resolving.
TEST_F(PathServiceTest, ResolvedPathLimit) {
  const std::string fits = make_directory_of_length(root_ + "/a", 1023);
  const std::string too_long = make_directory_of_length(root_ + "/b", 1024);
  // A short link resolving to the overlong directory: the limit applies to the resolved text.
  ASSERT_EQ(symlink(too_long.c_str(), (root_ + "/short").c_str()), 0);
  std::string padded = fits;
  // Padding with "/." pushes the unresolved text past 1,100 bytes, while it still resolves to
  // `fits`.
  while (padded.size() <= 1100) {
    padded += "/.";
  }
  struct Case {
    std::string answer;
    std::string expected;  // empty: refused
  };
  const Case kCases[] = {
      {fits, fits},
      {padded, fits},
      {too_long, ""},
      {root_ + "/short", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.answer.size() << " bytes, expected " << c.expected.size());
    answers_.home = c.answer;
    // Built inside the loop, after the answer is changed, so each case gets its own answers.
    platform::ScopedPathsOverride fake(answers_);
    FilePath path("old");
    EXPECT_EQ(path_provider(kPathHome, &path), !c.expected.empty());
    EXPECT_EQ(path.path_, c.expected);
    EXPECT_EQ(PathService::get(kPathHome).path_, c.expected);
  }
}

TEST_F(PathServiceTest, MissingAnswersLeaveOutPathUntouched) {
  // A reset optional, or an empty list for application support, means the host has no answer.
  answers_.bundle.reset();
  answers_.resources.reset();
  answers_.home.reset();
  answers_.application_support.clear();
  answers_.temporary.reset();
  platform::ScopedPathsOverride fake(answers_);
  for (int key : {kPathBundle, kPathHome, kPathResources, kPathApplicationSupport, kPathTemporary}) {
    FilePath path("unchanged");
    EXPECT_FALSE(path_provider(key, &path)) << "key " << key;
    EXPECT_EQ(path.path_, "unchanged") << "key " << key;
  }
  // With no answer and no fallback, get returns an empty path.
  EXPECT_TRUE(PathService::get(kPathHome).path_.empty());
  EXPECT_TRUE(PathService::get(kPathApplicationSupport).path_.empty());
  EXPECT_TRUE(PathService::get(kPathTemporary).path_.empty());
  // Bundle and resources fall back to the launcher's directory.
  EXPECT_EQ(PathService::get(kPathBundle).path_, root_ + "/app");
  EXPECT_EQ(PathService::get(kPathResources).path_, root_ + "/app");
}

TEST_F(PathServiceTest, UnresolvableExecutableMakesDirectoryDot) {
  // No answer, a path that does not exist and an empty answer each leave the executable
  // unresolved.
  for (const std::optional<std::string>& executable :
       {std::optional<std::string>(), std::optional<std::string>(root_ + "/gone/launcher"),
        std::optional<std::string>("")}) {
    answers_.executable = executable;
    answers_.bundle = root_ + "/nowhere";
    answers_.resources.reset();
    platform::ScopedPathsOverride fake(answers_);
    EXPECT_TRUE(PathService::get(kPathExecutable).path_.empty());
    // The directory then becomes "."; bundle, whose answer does not resolve, and resources,
    // without one, fall back to it.
    EXPECT_EQ(PathService::get(kPathExecutableDirectory).path_, ".");
    EXPECT_EQ(PathService::get(kPathBundle).path_, ".");
    EXPECT_EQ(PathService::get(kPathResources).path_, ".");
  }
}

TEST_F(PathServiceTest, OverridesWinAndSteerFallbacks) {
  answers_.bundle.reset();
  answers_.resources.reset();
  platform::ScopedPathsOverride fake(answers_);

  // Key 7 alone: key 1 becomes its directory part, and 2 and 4 follow.
  PathService::override(kPathExecutable, FilePath("/opt/suite/bin/vantorell"));
  // An override is returned exactly, without resolving.
  EXPECT_EQ(PathService::get(kPathExecutable).path_, "/opt/suite/bin/vantorell");
  EXPECT_EQ(PathService::get(kPathExecutableDirectory).path_, "/opt/suite/bin");
  EXPECT_EQ(PathService::get(kPathBundle).path_, "/opt/suite/bin");

  // Key 1 wins over key 7's directory, for itself and for 2 and 4.
  PathService::override(kPathExecutableDirectory, FilePath("/elsewhere"));
  EXPECT_EQ(PathService::get(kPathExecutableDirectory).path_, "/elsewhere");
  EXPECT_EQ(PathService::get(kPathBundle).path_, "/elsewhere");
  EXPECT_EQ(PathService::get(kPathResources).path_, "/elsewhere");

  // Overrides are returned as given, unresolved, and replace earlier ones.
  PathService::override(kPathHome, FilePath("relative//home/"));
  PathService::override(kPathHome, FilePath("not/resolved/"));
  EXPECT_EQ(PathService::get(kPathHome).path_, "not/resolved/");
  // Key 0 has no provider answer, but an override alone is enough.
  PathService::override(0, FilePath("/zero"));
  EXPECT_EQ(PathService::get(0).path_, "/zero");

  FilePath found;
  EXPECT_TRUE(PathService::find_override(kPathHome, &found));
  EXPECT_EQ(found.path_, "not/resolved/");
  // A null out pointer only asks whether the override exists.
  EXPECT_TRUE(PathService::find_override(kPathHome, nullptr));
  PathService::remove_override(kPathHome);
  EXPECT_FALSE(PathService::find_override(kPathHome, &found));
  // Once removed, the provider's answer is used again.
  EXPECT_EQ(PathService::get(kPathHome).path_, root_ + "/home");
}

TEST_F(PathServiceTest, OverrideOfKey1DoesNotHideAnsweringProviders) {
  platform::ScopedPathsOverride fake(answers_);
  PathService::override(kPathExecutableDirectory, FilePath("/elsewhere"));
  // The override of key 1 replaces only the fallback; providers that answer for 2 and 4 still win.
  EXPECT_EQ(PathService::get(kPathBundle).path_, root_ + "/app");
  EXPECT_EQ(PathService::get(kPathResources).path_, root_ + "/app");
}

TEST_F(PathServiceTest, ApplicationSupportIsCreatedWhenMissing) {
  platform::ScopedPathsOverride fake(answers_);
  const std::string expected = root_ + "/home/data/share";
  // The folder does not exist before get, which creates it as a directory.
  ASSERT_FALSE(FilePath(expected).exists());
  EXPECT_EQ(PathService::get(kPathApplicationSupport).path_, expected);
  struct stat info {};
  ASSERT_EQ(stat(expected.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Asked again, it is found as it is.
  EXPECT_EQ(PathService::get(kPathApplicationSupport).path_, expected);
}

TEST_F(PathServiceTest, ApplicationSupportUsesFirstEntryOnly) {
  answers_.application_support = {root_ + "/first", root_ + "/second"};
  platform::ScopedPathsOverride fake(answers_);
  // Only the first entry counts; the second is never created.
  EXPECT_EQ(PathService::get(kPathApplicationSupport).path_, root_ + "/first");
  EXPECT_FALSE(FilePath(root_ + "/second").exists());
}

TEST_F(PathServiceTest, ApplicationSupportThatCannotBeMadeIsEmpty) {
  std::ofstream(root_ + "/home/file") << "x";
  // The parent is a regular file, so the folder cannot be made and get returns empty.
  answers_.application_support = {root_ + "/home/file/share"};
  platform::ScopedPathsOverride fake(answers_);
  EXPECT_TRUE(PathService::get(kPathApplicationSupport).path_.empty());
}

TEST_F(PathServiceTest, OverlongResolvedPathIsRefused) {
  // Each component is short, the whole path passes 1024 bytes.
  std::string deep = root_;
  // Components of 101 bytes each until the whole exceeds 1,100 bytes.
  while (deep.size() < 1100) {
    deep += "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << deep.size();
  }
  answers_.home = deep;
  // One component shorter; its length still depends on the root, so the check below applies only
  // when it fits.
  answers_.temporary = deep.substr(0, deep.size() - 101);
  platform::ScopedPathsOverride fake(answers_);
  FilePath path("old");
  EXPECT_FALSE(path_provider(kPathHome, &path));
  EXPECT_TRUE(path.path_.empty());
  if (answers_.temporary->size() < 1024) {
    EXPECT_EQ(PathService::get(kPathTemporary).path_, *answers_.temporary);
  }
}

TEST_F(PathServiceTest, RelativeAnswerBecomesAbsolute) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  // A relative answer is resolved against the current directory, so the working directory changes
  // for the call and is restored before checking.
  ASSERT_EQ(chdir((root_ + "/home").c_str()), 0);
  answers_.temporary = "../tmp";
  platform::ScopedPathsOverride fake(answers_);
  const std::string temporary = PathService::get(kPathTemporary).path_;
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(temporary, root_ + "/tmp");
}

TEST_F(PathServiceTest, RootIsKeptWhole) {
  // Both "//" and "/" come back as "/": stripping the trailing separator never removes the root
  // itself.
  answers_.home = "//";
  answers_.temporary = "/";
  platform::ScopedPathsOverride fake(answers_);
  EXPECT_EQ(PathService::get(kPathHome).path_, "/");
  EXPECT_EQ(PathService::get(kPathTemporary).path_, "/");
}

// Against this host, without fakes: the test executable itself.
TEST(PathServiceHostTest, ExecutableAndItsDirectory) {
  ScopedClearedOverrides cleared;
  // /proc/self/exe is Linux's link to the running binary, resolved so the comparison uses the real
  // path.
  const std::string executable = real("/proc/self/exe");
  ASSERT_FALSE(executable.empty());
  EXPECT_EQ(PathService::get(kPathExecutable).path_, executable);
  const std::string directory = FilePath(executable).directory_name().path_;
  EXPECT_EQ(PathService::get(kPathExecutableDirectory).path_, directory);
  EXPECT_EQ(PathService::get(kPathBundle).path_, directory);
  EXPECT_EQ(PathService::get(kPathResources).path_, directory);

  const std::string temporary = PathService::get(kPathTemporary).path_;
  ASSERT_FALSE(temporary.empty());
  EXPECT_TRUE(FilePath(temporary).is_absolute());
  // The temporary folder carries no trailing separator unless it is the root.
  EXPECT_TRUE(temporary == "/" || temporary.back() != '/') << temporary;
}

}  // namespace
