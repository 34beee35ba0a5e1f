/*
 * Tests a table that maps keys to template texts read from JSON language files and fills in the
 * placeholders $1 to $4 when a key is looked up. Some tests feed JSON text straight to
 * load_language_text. Others pack language files into archives with the external packer, load them
 * into the process-wide asset manager, and then read them through the constructor, load_language,
 * set_language or instance(). An archive must be loaded before a table is constructed for that
 * table's constructor to see its English file. error_text turns a thrown std::runtime_error into
 * its message, so the tests can compare error texts exactly.
 */
#include "base/string_table.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "base/asset_manager.h"
#include "base/file_path.h"
#include "base/json.h"
#include "base/path_service.h"
#include "support/build_paths.h"

namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

// Returns the message of the std::runtime_error that body throws. If nothing is thrown, it records
// a non-fatal failure and returns an empty string, so the caller's comparison fails but the test
// goes on. Exceptions of other types pass through.
std::string error_text(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no std::runtime_error thrown";
  return std::string();
}

// Packs archives of language files into a temporary directory that stands in
// for the launcher's directory, and loads them into the process-wide asset
// manager, which starts and ends each test empty.
class StringTableTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so this must be a writable array, and afterwards it
    // holds the real directory name.
    char pattern[] = "/tmp/string_table_test_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    // Any existing override of the executable directory is saved so TearDown can put it back
    // rather than just removing it.
    had_override_ =
        PathService::find_override(kPathExecutableDirectory, &saved_override_);
    PathService::override(kPathExecutableDirectory, FilePath(dir_));
    // Archives loaded by an earlier test would otherwise still answer lookups here.
    AssetManager::instance().clear();
  }

  void TearDown() override {
    // The asset manager is emptied before the directory its archives were read from is removed.
    AssetManager::instance().clear();
    if (had_override_) {
      PathService::override(kPathExecutableDirectory, saved_override_);
    } else {
      PathService::remove_override(kPathExecutableDirectory);
    }
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing during teardown.
    fs::remove_all(dir_, ignored);
  }

  // Packs `files` (archive path -> contents) into a new archive and loads it;
  // files of later archives replace those of earlier ones.
  void load_archive(const Files& files) {
    // The counter gives each call its own archive and staging folder: the first call packs
    // dir_/root1 into fixture1.qarx, the second packs root2 into fixture2.qarx, so files of
    // earlier calls never end up in later archives.
    const std::string name = "fixture" + std::to_string(++archives_) + ".qarx";
    const fs::path root = fs::path(dir_) / ("root" + std::to_string(archives_));
    fs::create_directories(root);
    for (const auto& [path, contents] : files) {
      // Archive paths such as l10n/en.json need their parent folders to exist before the file can
      // be written.
      fs::create_directories((root / path).parent_path());
      // The temporary stream is closed at the end of this statement, so every file is complete
      // before the packer runs.
      std::ofstream(root / path, std::ios::binary) << contents;
    }
    // Each path is wrapped in single quotes so that the shell passes it as one argument.
    const std::string command = "'" + testing_support::packer_path() +
                                "' -o '" + dir_ + "/" + name + "' '" +
                                root.string() + "'";
    ASSERT_EQ(0, std::system(command.c_str())) << command;
    // The archive is given by bare name. It was written into dir_, which SetUp made the executable
    // directory.
    AssetManager::instance().load_archive(name);
  }

  // The temporary directory; SetUp also sets it as the executable directory.
  std::string dir_;
  // Tells TearDown whether to restore saved_override_ or to drop the override.
  bool had_override_ = false;
  FilePath saved_override_;
  int archives_ = 0;
};

// The cases pin down the parse rules. "$$" gives one "$". In "$$$1", the "$$" gives "$" and then
// $1 gives A, for "$A". Only one digit is read, so "$12" gives A followed by "2". A "$" before
// anything other than 1-4 or "$" stays as it is ("$0", "$ "). A "$" at the very end of a template
// is dropped ("100$" gives "100").
TEST_F(StringTableTest, ExpandsArguments) {
  struct Case {
    const char* text;
    const char* expected;
  };
  // Arguments: a1 "A", a2 "B", a3 "C", a4 "D".
  const Case kCases[] = {
      {"Unable to run $1.", "Unable to run A."},
      {"$2 and $1", "B and A"},
      {"$1$2$3$4", "ABCD"},
      {"$4-$4", "D-D"},
      {"no arguments", "no arguments"},
      {"$$1", "$1"},
      {"$$$1", "$A"},
      {"$$", "$"},
      {"100$", "100"},
      {"$", ""},
      {"$12", "A2"},
      {"$0 $5 $a $", "$0 $5 $a "},
      {"$ $1", "$ A"},
      {"", ""},
      {"caf\xc3\xa9 $1", "caf\xc3\xa9 A"},
  };
  StringTable table;
  // The document is built and dumped through the JSON library, so each template's bytes are
  // escaped correctly. The keys are k0, k1 and so on, matching the case index.
  json::Value doc = json::parse(std::string("{}"));
  for (size_t i = 0; i < std::size(kCases); ++i)
    doc.set_value("k" + std::to_string(i),
                  json::Value(std::string(kCases[i].text)));
  table.load_language_text(doc.dump());
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].text);
    EXPECT_EQ(kCases[i].expected,
              table.get_string("k" + std::to_string(i), "A", "B", "C", "D"));
  }
}

// Arguments are copied without being scanned for placeholders. Arguments that are not passed count
// as empty.
TEST_F(StringTableTest, ArgumentsArePutInVerbatim) {
  StringTable table;
  table.load_language_text(R"({"run": "Unable to run $1.", "two": "$1|$2"})");
  EXPECT_EQ("Unable to run avx2.", table.get_string("run", "avx2", "", "", ""));
  // An argument holding "$2" is not expanded again.
  EXPECT_EQ("$2|x", table.get_string("two", "$2", "x", "", ""));
  EXPECT_EQ("Unable to run .", table.get_string("run"));
  // An argument with an embedded NUL is kept whole, so arguments are handled by their length
  // rather than as C strings. The missing $2 adds nothing.
  EXPECT_EQ(std::string("a\0b|", 4),
            table.get_string("two", std::string("a\0b", 3)));
}

// A lookup of an unknown key returns empty text and also stores that key, so contains() changes
// from false to true.
TEST_F(StringTableTest, MissingKeyGivesEmptyTextAndIsAdded) {
  StringTable table;
  table.load_language_text(R"({"key": "value"})");
  EXPECT_FALSE(table.contains("absent"));
  EXPECT_EQ("", table.get_string("absent", "x", "y", "z", "w"));
  EXPECT_TRUE(table.contains("absent"));
  EXPECT_EQ("", table.get_string("absent"));
  // Keys are compared bytewise, case included.
  EXPECT_EQ("", table.get_string("Key"));
  EXPECT_EQ("value", table.get_string("key"));
}

TEST_F(StringTableTest, MemberValues) {
  StringTable table;
  table.load_language_text(
      R"({"null": null, "dup": "first", "other": "o", "dup": "second"})");
  // A null member value is stored as the key with empty text.
  EXPECT_TRUE(table.contains("null"));
  EXPECT_EQ("", table.get_string("null", "x"));
  // A key that occurs twice keeps the later value.
  EXPECT_EQ("second", table.get_string("dup"));
}

// Members whose value is not a string, and top-level values that are not objects, raise fixed
// messages. Text the parser rejects raises a message that starts with "json_loads() error: ", and
// the parser's detail after it is not checked.
TEST_F(StringTableTest, BadFilesRaise) {
  struct Case {
    const char* text;
    const char* error;  // the whole text, or a prefix ending in ": "
  };
  const Case kCases[] = {
      {R"({"a": 3})", "JSON value is not a string"},
      {R"({"a": true})", "JSON value is not a string"},
      {R"({"a": ["x"]})", "JSON value is not a string"},
      {R"({"a": {"b": "c"}})", "JSON value is not a string"},
      {R"(["a", "b"])", "JSON value is not an object"},
      {"", "json_loads() error: "},
      {"\"text\"", "json_loads() error: "},
      {R"({"a": "b",})", "json_loads() error: "},
      {R"({"a": "b"} {"c": "d"})", "json_loads() error: "},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(testing::Message() << "case " << i << ": " << kCases[i].text);
    StringTable table;
    const std::string text =
        error_text([&] { table.load_language_text(kCases[i].text); });
    const std::string expected = kCases[i].error;
    // An expected text ending in a space is checked as a prefix: rfind(expected, 0) returns 0 only
    // when text starts with it.
    if (expected.back() == ' ') {
      EXPECT_EQ(0u, text.rfind(expected, 0)) << text;
    } else {
      EXPECT_EQ(expected, text);
    }
  }
}

// Members are stored one at a time in document order. "kept" is overwritten before "bad" raises,
// while "later", which comes after it, keeps its old value, and "bad" itself is never added.
TEST_F(StringTableTest, MembersBeforeABadOneStayStored) {
  StringTable table;
  table.load_language_text(R"({"kept": "old", "later": "old"})");
  EXPECT_EQ("JSON value is not a string", error_text([&] {
              table.load_language_text(
                  R"({"kept": "new", "bad": 3, "later": "new"})");
            }));
  EXPECT_EQ("new", table.get_string("kept"));
  EXPECT_EQ("old", table.get_string("later"));
  EXPECT_FALSE(table.contains("bad"));
}

// Each template byte is widened as a signed char, so bytes above 0x7F become negative: 0xC3 is
// 195, and 195 - 256 = -61. Wide arguments go in unchanged, and "$$" still gives one "$".
TEST_F(StringTableTest, WideStringsSignExtendTemplateBytes) {
  StringTable table;
  table.load_language_text("{\"k\": \"\xc3\xa9 $1$$\"}");
  const std::wstring expected = {static_cast<wchar_t>(-61),
                                 static_cast<wchar_t>(-87),
                                 L' ',
                                 L'w',
                                 L'\x20ac',
                                 L'$'};
  EXPECT_EQ(expected, table.get_wstring("k", L"w\x20ac", L"", L"", L""));
  // The wide lookup, too, stores a key it did not find.
  EXPECT_EQ(L"", table.get_wstring("missing"));
  EXPECT_TRUE(table.contains("missing"));
}

TEST_F(StringTableTest, ConstructorLoadsEnglish) {
  load_archive({{"l10n/en.json", R"({"hello": "Hello, $1!"})"}});
  StringTable table;
  EXPECT_EQ("Hello, you!", table.get_string("hello", "you", "", "", ""));
}

TEST_F(StringTableTest, ConstructorRaisesForMalformedEnglish) {
  load_archive({{"l10n/en.json", R"({"hello": 1})"}});
  // The constructor's English load passes the same error on to whoever constructs the table.
  EXPECT_EQ("JSON value is not a string",
            error_text([] { StringTable table; }));
}

// The table reads English only when it is constructed, so an archive loaded afterwards is seen
// only through an explicit load_language.
TEST_F(StringTableTest, TableMadeBeforeTheArchiveStaysEmpty) {
  StringTable table;
  load_archive({{"l10n/en.json", R"({"hello": "Hello"})"}});
  EXPECT_EQ("", table.get_string("hello"));
  EXPECT_TRUE(table.load_language("l10n/en.json"));
  EXPECT_EQ("Hello", table.get_string("hello"));
}

TEST_F(StringTableTest, LoadLanguage) {
  load_archive({{"l10n/en.json", R"({"a": "A", "b": "B"})"},
                {"l10n/de.json", R"({"a": "DE-A", "only_de": "D"})"},
                {"l10n/bad.json", R"({"a": "BAD-A", "b": false})"}});
  StringTable table;
  // A language file that is not found returns false and leaves the table unchanged.
  EXPECT_FALSE(table.load_language("l10n/fr.json"));
  EXPECT_EQ("A", table.get_string("a"));
  // The asset manager lower-cases the path before its lookup.
  EXPECT_TRUE(table.load_language("L10N/DE.JSON"));
  EXPECT_EQ("DE-A", table.get_string("a"));
  // Loading a language lays its members over the table: keys it lacks, such as "b", keep their
  // earlier text.
  EXPECT_EQ("B", table.get_string("b"));
  EXPECT_EQ("D", table.get_string("only_de"));
  EXPECT_EQ("JSON value is not a string",
            error_text([&] { table.load_language("l10n/bad.json"); }));
  // The failed load has already stored "a", which comes before the bad member; "b" keeps its
  // earlier text.
  EXPECT_EQ("BAD-A", table.get_string("a"));
  EXPECT_EQ("B", table.get_string("b"));
}

TEST_F(StringTableTest, SetLanguage) {
  load_archive({{"l10n/en.json", R"({"a": "A", "b": "B"})"},
                {"l10n/de.json", R"({"a": "DE-A", "only_de": "D"})"}});
  StringTable table;
  // The language code "de" is turned into the path l10n/de.json.
  EXPECT_TRUE(table.set_language("de"));
  EXPECT_EQ("DE-A", table.get_string("a"));
  EXPECT_EQ("D", table.get_string("only_de"));
  // No such language: English is laid over the table again; keys English
  // lacks keep the other language's text.
  EXPECT_TRUE(table.set_language("zz"));
  EXPECT_EQ("A", table.get_string("a"));
  EXPECT_EQ("D", table.get_string("only_de"));
  // An upper-case code still finds de.json.
  EXPECT_TRUE(table.set_language("DE"));
  EXPECT_EQ("DE-A", table.get_string("a"));
}

// With no English file in any archive, the constructor leaves the table empty without raising.
TEST_F(StringTableTest, SetLanguageWithoutEnglish) {
  load_archive({{"l10n/de.json", R"({"a": "DE-A"})"}});
  StringTable table;
  EXPECT_EQ("", table.get_string("a"));
  // For a language that does not exist, set_language falls back to English, and with no English
  // file it returns false.
  EXPECT_FALSE(table.set_language("fr"));
  EXPECT_TRUE(table.set_language("de"));
  EXPECT_EQ("DE-A", table.get_string("a"));
}

// When two archives hold the same path, the later archive's file is the one returned.
TEST_F(StringTableTest, LaterArchiveReplacesLanguageFile) {
  load_archive({{"l10n/en.json", R"({"a": "first"})"}});
  load_archive({{"l10n/en.json", R"({"a": "second"})"}});
  StringTable table;
  EXPECT_EQ("second", table.get_string("a"));
}

// json::parse also accepts an asset. An empty asset fails with the parse-error prefix, and a null
// asset pointer raises std::runtime_error.
TEST_F(StringTableTest, ParsesAssetBytes) {
  load_archive({{"l10n/en.json", R"({"a": [1, 2]})"}, {"data/empty.json", ""}});
  json::Value value =
      json::parse(AssetManager::instance().find(AssetPath("l10n/en.json")));
  EXPECT_EQ(2u, value["a"].size());
  EXPECT_EQ(0u, error_text([] {
                  json::parse(AssetManager::instance().find(
                      AssetPath("data/empty.json")));
                }).rfind("json_loads() error: ", 0));
  EXPECT_THROW(json::parse(std::shared_ptr<Asset>()), std::runtime_error);
}

// The process-wide table: English is loaded on first use, and a failed first
// use leaves no table behind. Run in a fresh process so no earlier test has
// made the table.
TEST_F(StringTableTest, InstanceRetriesAfterAFailedCreation) {
  // In the threadsafe style, the child process re-runs this test from the start, so SetUp makes it
  // a fresh directory and no process-wide table exists yet.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  load_archive({{"l10n/en.json", R"({"hello": 1})"}});
  EXPECT_EXIT(
      {
        bool raised = false;
        try {
          // The first instance() call raises because the English value is not a string.
          // Afterwards, instance() must succeed, read the new archive, and return the same object
          // on every call.
          StringTable::instance();
        } catch (const std::runtime_error&) {
          raised = true;
        }
        load_archive({{"l10n/en.json", R"({"hello": "Hello"})"}});
        StringTable& table = StringTable::instance();
        const bool same = &table == &StringTable::instance();
        const bool passed =
            raised && same && table.get_string("hello") == "Hello";
        // The child ends here, without TearDown.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
        std::exit(passed ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
