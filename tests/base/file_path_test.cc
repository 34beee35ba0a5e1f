#include "base/file_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/scoped_temp_dir.h"

// Runs once, just before the next mkdir: another process's work between a
// check and the creation.
std::function<void(const char*)> g_before_mkdir;

// Every mkdir of this test program, FilePath::make's included, comes here.
extern "C" int mkdir(const char* path, mode_t mode) {
  if (g_before_mkdir) {
    const std::function<void(const char*)> hook = std::move(g_before_mkdir);
    g_before_mkdir = nullptr;
    hook(path);
  }
  return static_cast<int>(syscall(SYS_mkdir, path, mode));
}

namespace {

using testing_support::ScopedTempDir;

struct UnaryCase {
  const char* input;
  const char* expected;
};

struct BinaryCase {
  const char* input;
  const char* component;
  const char* expected;
};

void write_file(const std::string& path) {
  FILE* file = fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  fputs("x", file);
  fclose(file);
}

mode_t mode_of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

TEST(FilePathTest, StripTrailingSeparators) {
  constexpr UnaryCase kCases[] = {
      {"", ""},   {"/", "/"},     {"//", "//"},    {"///", "/"},       {"a/", "a"},
      {"a//", "a"}, {"/a/", "/a"}, {"//a/", "//a"}, {"////", "/"},     {"a", "a"},
      {"a/b//", "a/b"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const UnaryCase& c = kCases[i];
    const FilePath input(c.input);
    EXPECT_EQ(input.strip_trailing_separators().path_, c.expected) << i << ": \"" << c.input << "\"";
    EXPECT_EQ(input.path_, c.input) << i << ": the copy form changed its input";
    FilePath in_place(c.input);
    in_place.strip_trailing_separators_internal();
    EXPECT_EQ(in_place.path_, c.expected) << i << ": \"" << c.input << "\" in place";
  }
}

TEST(FilePathTest, DirectoryAndBaseName) {
  struct Case {
    const char* input;
    const char* directory;
    const char* base;
  };
  constexpr Case kCases[] = {
      {"", ".", ""},         {"/", "/", "/"},         {"//", "//", "//"},    {"///", "/", "/"},
      {"a", ".", "a"},       {"a/", ".", "a"},        {"/a", "/", "a"},      {"//a", "//", "a"},
      {"a/b", "a", "b"},     {"a//b", "a", "b"},      {"/a/b/", "/a", "b"},  {"/a//b", "/a", "b"},
      {"x/y/z", "x/y", "z"}, {".", ".", "."},         {"a/..", "a", ".."},   {"///a", "//", "a"},
      {"//a/b", "//a", "b"}, {"ab/cd/", "ab", "cd"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    const FilePath input(c.input);
    EXPECT_EQ(input.directory_name().path_, c.directory) << i << ": \"" << c.input << "\"";
    EXPECT_EQ(input.base_name().path_, c.base) << i << ": \"" << c.input << "\"";
  }
}

TEST(FilePathTest, ExtensionAndRemoveFinalExtension) {
  struct Case {
    const char* input;
    const char* extension;
    const char* removed;
  };
  constexpr Case kCases[] = {
      {"a.txt", ".txt", "a"},
      {"a.tar.gz", ".gz", "a.tar"},
      {".bashrc", ".bashrc", ""},
      {"a.", ".", "a"},
      {"...", ".", ".."},
      {".", "", "."},
      {"..", "", ".."},
      {"dir.d/file", "", "dir.d/file"},
      {"a.b/c.d", ".d", "a.b/c"},
      {"x.y/", ".y", "x"},
      {"a/.hidden", ".hidden", "a/"},
      {"", "", ""},
      {"/", "", "/"},
      {"a/..", "", "a/.."},
      {"/usr/lib/libc.so.6", ".6", "/usr/lib/libc.so"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    const FilePath input(c.input);
    EXPECT_EQ(input.extension(), c.extension) << i << ": \"" << c.input << "\"";
    EXPECT_EQ(input.remove_final_extension().path_, c.removed) << i << ": \"" << c.input << "\"";
  }
}

TEST(FilePathTest, AppendNativeAndAppend) {
  constexpr BinaryCase kCases[] = {
      {"", "a", "a"},   {"/", "a", "/a"},  {"//", "a", "//a"}, {"a", "b", "a/b"},
      {"a//", "b", "a/b"}, {"a/", "", "a"}, {"a", "/b", "a//b"}, {"a", ".", "a/."},
      {"", "", ""},     {"/", "", "/"},    {"a/b", "c/d", "a/b/c/d"}, {"///", "a", "/a"},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const BinaryCase& c = kCases[i];
    const FilePath input(c.input);
    EXPECT_EQ(input.append_native(c.component).path_, c.expected) << i << ": \"" << c.input << "\" + \"" << c.component << "\"";
    EXPECT_EQ(input.append(FilePath(c.component)).path_, c.expected) << i;
    EXPECT_EQ(input.path_, c.input) << i << ": the join changed its input";
  }
}

TEST(FilePathTest, SeparatorsAndAbsolute) {
  EXPECT_TRUE(FilePath::is_separator('/'));
  EXPECT_FALSE(FilePath::is_separator('\\'));
  EXPECT_FALSE(FilePath::is_separator('.'));
  EXPECT_FALSE(FilePath::is_separator('\0'));

  EXPECT_FALSE(FilePath().is_absolute());
  EXPECT_FALSE(FilePath("a/b").is_absolute());
  EXPECT_FALSE(FilePath("./a").is_absolute());
  EXPECT_TRUE(FilePath("/").is_absolute());
  EXPECT_TRUE(FilePath("//a").is_absolute());
}

TEST(FilePathTest, ExistsForAnyKindOfObject) {
  ScopedTempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string file = dir.path() + "/file";
  write_file(file);
  const std::string dangling = dir.path() + "/dangling";
  ASSERT_EQ(symlink((dir.path() + "/nowhere").c_str(), dangling.c_str()), 0);
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);

  EXPECT_TRUE(FilePath(dir.path()).exists());
  EXPECT_TRUE(FilePath(file).exists());
  EXPECT_TRUE(FilePath(link).exists());
  EXPECT_TRUE(FilePath("/dev/null").exists());
  EXPECT_FALSE(FilePath(dangling).exists());
  EXPECT_FALSE(FilePath(dir.path() + "/missing").exists());
  EXPECT_FALSE(FilePath(file + "/below_a_file").exists());
  EXPECT_FALSE(FilePath().exists());
}

class FilePathMakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_NE(getcwd(cwd_, sizeof(cwd_)), nullptr);
    old_mask_ = umask(022);
  }
  void TearDown() override {
    umask(old_mask_);
    ASSERT_EQ(chdir(cwd_), 0);
  }

  ScopedTempDir dir_;
  char cwd_[4096] = {};
  mode_t old_mask_ = 0;
};

TEST_F(FilePathMakeTest, CreatesRelativeChainUnderTheMask) {
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_TRUE(FilePath("a/b/c").make());
  for (const char* made : {"a", "a/b", "a/b/c"}) {
    const mode_t mode = mode_of(made);
    EXPECT_TRUE(S_ISDIR(mode)) << made;
    EXPECT_EQ(mode & 07777, 0755u) << made;
  }

  umask(0);
  EXPECT_TRUE(FilePath("d/e").make());
  EXPECT_EQ(mode_of("d") & 07777, 0775u);
  EXPECT_EQ(mode_of("d/e") & 07777, 0775u);
}

TEST_F(FilePathMakeTest, CreatesAbsoluteChainAndAcceptsExisting) {
  const FilePath deep(dir_.path() + "/x/y//z/");
  EXPECT_TRUE(deep.make());
  EXPECT_TRUE(S_ISDIR(mode_of(dir_.path() + "/x/y/z")));
  EXPECT_TRUE(deep.make());  // already there
  EXPECT_TRUE(FilePath("/").make());
}

TEST_F(FilePathMakeTest, ExistingFileIsSuccessWithoutCreating) {
  const std::string file = dir_.path() + "/plain";
  write_file(file);
  EXPECT_TRUE(FilePath(file).make());
  EXPECT_TRUE(S_ISREG(mode_of(file)));
}

TEST_F(FilePathMakeTest, FailsBelowAFileAndKeepsWhatWasMade) {
  const std::string file = dir_.path() + "/plain";
  write_file(file);
  EXPECT_FALSE(FilePath(file + "/sub/dir").make());
  EXPECT_FALSE(FilePath(file + "/sub").exists());

  // The first directory is made before an overlong name stops the rest.
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  EXPECT_FALSE(FilePath("m/" + std::string(300, 'z') + "/n").make());
  EXPECT_TRUE(S_ISDIR(mode_of("m")));
  EXPECT_FALSE(FilePath().make());
}

// Another process makes the path between make's check and its mkdir: a
// directory is what make wanted, so it goes on; a file is a failure.
TEST_F(FilePathMakeTest, PathMadeByAnotherProcessMeanwhile) {
  ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  struct Case {
    const char* name;
    bool as_directory;
  };
  for (const Case& c : {Case{"dir", true}, Case{"file", false}}) {
    SCOPED_TRACE(c.name);
    std::string raced;
    g_before_mkdir = [&](const char* path) {
      raced = path;
      const pid_t other = fork();
      if (other == 0) {
        const int made = c.as_directory ? static_cast<int>(syscall(SYS_mkdir, path, 0755))
                                        : creat(path, 0644);
        _exit(made < 0 ? 1 : 0);
      }
      int status = 0;
      ASSERT_EQ(waitpid(other, &status, 0), other);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    };
    const std::string top = std::string("raced_") + c.name;
    EXPECT_EQ(FilePath(top + "/inner").make(), c.as_directory);
    EXPECT_EQ(raced, top);
    EXPECT_EQ(S_ISDIR(mode_of(top)), c.as_directory);
    EXPECT_EQ(FilePath(top + "/inner").exists(), c.as_directory);
  }
  g_before_mkdir = nullptr;
}

TEST_F(FilePathMakeTest, UnwritableParentFails) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "permissions do not bind root";
  }
  const std::string locked = dir_.path() + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
  EXPECT_FALSE(FilePath(locked + "/a").make());
  chmod(locked.c_str(), 0755);
}

TEST(FilePathTest, CopiesAreIndependent) {
  FilePath a("x/y");
  FilePath b = a;
  b.strip_trailing_separators_internal();
  b.path_ += "/z";
  EXPECT_EQ(a.path_, "x/y");
  EXPECT_EQ(b.path_, "x/y/z");
  EXPECT_TRUE(FilePath().path_.empty());
}

}  // namespace
