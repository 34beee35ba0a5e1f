#include "base/asset_path.h"

#include <string>

#include <gtest/gtest.h>

#include "base/archive/archive_path.h"

namespace {

// ArchivePath and AssetPath share FilePath's textual rules; every table runs
// against both.
template <typename Path>
class PathTextTest : public testing::Test {};

using PathTypes = testing::Types<ArchivePath, AssetPath>;
TYPED_TEST_SUITE(PathTextTest, PathTypes);

struct UnaryCase {
  const char* input;
  const char* expected;
};

TYPED_TEST(PathTextTest, StripTrailingSeparators) {
  const UnaryCase cases[] = {
      {"", ""},      {"/", "/"},       {"//", "//"},  {"///", "/"},
      {"a/", "a"},   {"a//", "a"},     {"/a/", "/a"}, {"//a/", "//a"},
      {"////", "/"}, {"a/b//", "a/b"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": \"" << cases[i].input << "\"");
    const TypeParam path{std::string(cases[i].input)};
    EXPECT_EQ(path.strip_trailing_separators().path_, cases[i].expected);
    EXPECT_EQ(path.path_, cases[i].input);
    TypeParam in_place = path;
    in_place.strip_trailing_separators_internal();
    EXPECT_EQ(in_place.path_, cases[i].expected);
  }
}

TYPED_TEST(PathTextTest, DirectoryAndBaseName) {
  struct Case {
    const char* input;
    const char* directory;
    const char* base;
  };
  const Case cases[] = {
      {"", ".", ""},         {"/", "/", "/"},      {"//", "//", "//"},
      {"///", "/", "/"},     {"a", ".", "a"},      {"a/", ".", "a"},
      {"/a", "/", "a"},      {"//a", "//", "a"},   {"a/b", "a", "b"},
      {"a//b", "a", "b"},    {"/a/b/", "/a", "b"}, {"/a//b", "/a", "b"},
      {"x/y/z", "x/y", "z"}, {".", ".", "."},      {"a/..", "a", ".."},
      {"///a", "//", "a"},   {"////a", "/", "a"},  {"b/a", "b", "a"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": \"" << cases[i].input << "\"");
    const TypeParam path{std::string(cases[i].input)};
    EXPECT_EQ(path.directory_name().path_, cases[i].directory);
    EXPECT_EQ(path.base_name().path_, cases[i].base);
  }
}

TYPED_TEST(PathTextTest, Extension) {
  const UnaryCase cases[] = {
      {"a.txt", ".txt"},
      {"a.tar.gz", ".gz"},
      {".bashrc", ".bashrc"},
      {"a.", "."},
      {"...", "."},
      {".", ""},
      {"..", ""},
      {"dir.d/file", ""},
      {"a.b/c.d", ".d"},
      {"x.y/", ".y"},
      {"a/.hidden", ".hidden"},
      {"/", ""},
      {"a/..", ""},
      {"", ""},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": \"" << cases[i].input << "\"");
    EXPECT_EQ(TypeParam(std::string(cases[i].input)).extension(),
              cases[i].expected);
  }
}

TYPED_TEST(PathTextTest, Append) {
  struct Case {
    const char* path;
    const char* component;
    const char* expected;
  };
  const Case cases[] = {
      {"", "a", "a"},      {"/", "a", "/a"},    {"//", "a", "//a"},
      {"a", "b", "a/b"},   {"a//", "b", "a/b"}, {"a/", "", "a"},
      {"a", "/b", "a//b"}, {"a", ".", "a/."},   {"", "", ""},
      {"///", "a", "/a"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": \"" << cases[i].path
                                    << "\" + \"" << cases[i].component << "\"");
    const TypeParam path{std::string(cases[i].path)};
    EXPECT_EQ(path.append(std::string(cases[i].component)).path_,
              cases[i].expected);
    EXPECT_EQ(path.append(TypeParam(std::string(cases[i].component))).path_,
              cases[i].expected);
  }
}

TYPED_TEST(PathTextTest, AbsoluteAndSeparators) {
  EXPECT_FALSE(TypeParam(std::string()).is_absolute());
  EXPECT_FALSE(TypeParam(std::string("a/b")).is_absolute());
  EXPECT_TRUE(TypeParam(std::string("/")).is_absolute());
  EXPECT_TRUE(TypeParam(std::string("//a")).is_absolute());
  EXPECT_TRUE(TypeParam::is_separator('/'));
  EXPECT_FALSE(TypeParam::is_separator('\\'));
  EXPECT_FALSE(TypeParam::is_separator('.'));
}

TEST(AssetPathTest, Stem) {
  struct Case {
    const char* path;
    const char* extension;
    const char* stem;
  };
  const Case cases[] = {
      {"l10n/en.json", ".json", "en"},
      {"a/b.tar.gz", ".gz", "b.tar"},
      {"a/.hidden", ".hidden", ""},
      {"a/b.", ".", "b"},
      {"a/b", "", "b"},
      {"a/..", "", ".."},
      {"/", "", "/"},
      {"a.d/b", "", "b"},
      {"x/y.z/", ".z", "y"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(testing::Message()
                 << "case " << i << ": \"" << cases[i].path << "\"");
    const AssetPath path{std::string(cases[i].path)};
    EXPECT_EQ(path.extension(), cases[i].extension);
    EXPECT_EQ(path.stem(), cases[i].stem);
  }
}

}  // namespace
