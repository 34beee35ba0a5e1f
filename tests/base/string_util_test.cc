/*
 * Checks the string helpers from base/string_util.h against fixed inputs, mostly through tables
 * whose rows run in order and are reported by index. wrap_string is checked for where it breaks
 * lines, what it does with spaces and with words longer than the width. The UTF-8 checker and
 * escape_control_bytes are checked at the edges of well-formed UTF-8. The rest cover trimming,
 * replacing, splitting, case, padding, hex output and wide conversion, each test standing alone.
 */
#include "base/string_util.h"

#include <clocale>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using Strings = std::vector<std::string>;

// One wrap_string row: the input, the column width, and the exact output the call must return.
struct WrapCase {
  const char* text;
  size_t width;
  const char* expected;
};

// Some rules the rows pin down: "aaaa bbbb " fills exactly 10 columns, so it stays on the first
// line with its space and "cccc" moves down. A line that fills the width exactly stays whole. The
// double space in "word  word" at width 5 leaves no space in the output. A word longer than the
// width gets a newline before and after it, so "abcdefgh" at width 5 yields "\nabcdefgh\nij".
constexpr WrapCase kWrapCases[] = {
    {"aaaa bbbb cccc", 10, "aaaa bbbb \ncccc"},
    {"aaaa bbbb", 9, "aaaa bbbb"},
    {"aaaa bbbb", 8, "aaaa \nbbbb"},
    {"aaaa bbbb ", 9, "aaaa bbbb\n"},
    {"word  word", 5, "word\nword"},
    {"one two three four five six", 10, "one two \nthree four\nfive six"},
    {"abcdefgh ij", 5, "\nabcdefgh\nij"},
    {"xx aaaaaaaaaa yy", 5, "xx \naaaaaaaaaa\nyy"},
    {"aaaaaaaaaa", 5, "\naaaaaaaaaa\n"},
    {"  aaaa", 3, "  \naaaa\n"},
    {"a\n\nb", 5, "a\n\nb"},
    {"abc\n", 5, "abc\n"},
    {"", 5, ""},
    // A tab is one column.
    {"a\tb\tc", 5, "a\tb\tc"},
    {"hello world\n", 78, "hello world\n"},
};

TEST(WrapStringTest, Table) {
  for (size_t i = 0; i < std::size(kWrapCases); ++i) {
    const WrapCase& c = kWrapCases[i];
    // All rows share one EXPECT, so the index and input in the message name the failing row.
    EXPECT_EQ(c.expected, wrap_string(c.text, c.width)) << "case " << i << ": " << c.text;
  }
}

TEST(WrapStringTest, LineOfWidthBytesIsNeverBroken) {
  std::string line;
  while (line.size() < 78) line += "ab ";
  // Repeating "ab " and cutting at 78 gives a line of exactly 78 bytes with spaces inside, where a
  // break would be possible but must not happen; the next check adds one byte and requires the
  // output to change.
  line.resize(78);
  EXPECT_EQ(line, wrap_string(line, 78));
  EXPECT_NE(line, wrap_string(line + "x", 78));
}

TEST(WrapStringTest, LongPathStandsOnItsOwnLine) {
  // The path is 91 bytes, wider than 78, so it fits on no line; the expectations put it on a line
  // of its own, with a newline before it even when it starts the text.
  const std::string path = "/" + std::string(90, 'p');
  EXPECT_EQ("\n" + path + "\nis missing\n", wrap_string(path + " is missing\n", 78));
  EXPECT_EQ("worker \n" + path + "\nis missing", wrap_string("worker " + path + " is missing", 78));
}

TEST(StringUtilTest, Classification) {
  EXPECT_TRUE(is_ascii_string(""));
  // 0x7f counts as ASCII, yet the checks below treat it, like tab, as not printable.
  EXPECT_TRUE(is_ascii_string("abc\x7f"));
  EXPECT_FALSE(is_ascii_string("a\x80"));
  EXPECT_TRUE(is_printable_ascii_string(""));
  EXPECT_TRUE(is_printable_ascii_string(" "));
  EXPECT_FALSE(is_printable_ascii_string("\t"));
  EXPECT_FALSE(is_printable_ascii_string("\x7f"));
}

TEST(StringUtilTest, Utf8) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  // Each row pairs bytes with whether is_utf8_string must accept them; U+D7FF, U+10000 and
  // U+10FFFF pass, while the values just past them and the shortened and overlong forms fail.
  const Case cases[] = {
      {"", true},
      {"\xE2\x82\xAC", true},                      // U+20AC
      {std::string("a\0b", 3), true},              // NUL is ordinary
      {"\xC0\x80", false},                         // overlong NUL
      {"\xC2", false},                             // cut short
      {"\xED\xA0\x80", false},                     // surrogate
      {"\xED\x9F\xBF", true},                      // U+D7FF
      {"\xF4\x90\x80\x80", false},                 // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", true},                  // U+10FFFF
      {"\xF0\x8F\xBF\xBF", false},                 // overlong 4-byte
      {"\xF0\x90\x80\x80", true},                  // U+10000
      {"\xE0\x9F\xBF", false},                     // overlong 3-byte
      {"ab\xE2", false},                           // lone lead byte at the end
      {"\x80", false},
      {"\xF5\x80\x80\x80", false},
      {"\xE2\x82\x41", false},                     // bad third byte
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].valid, is_utf8_string(cases[i].bytes)) << "case " << i;
  }
}

TEST(StringUtilTest, Trim) {
  // trim strips spaces, tabs, CR and LF from both ends but, as the next check shows, not a
  // vertical tab; trim_null strips NUL bytes only at the ends and keeps the NUL between a and b.
  EXPECT_EQ("a b", trim(" \t a b\r\n"));
  EXPECT_EQ("\va", trim("\va"));
  EXPECT_EQ("", trim("    "));
  EXPECT_EQ("", trim(""));
  EXPECT_EQ(std::string("a\0b", 3), trim_null(std::string("\0\0a\0b\0", 6)));
  EXPECT_EQ("", trim_null(std::string("\0\0", 2)));
}

TEST(StringUtilTest, Replace) {
  EXPECT_EQ("bbb", replace("aaa", "a", "b"));
  // The expected "b" shows the result is searched again after a replacement: "aab" becomes "ab",
  // which still holds "ab" and becomes "b".
  EXPECT_EQ("b", replace("aab", "ab", "b"));
  EXPECT_EQ("xyz", replace("xyz", "q", "r"));
  // An empty replacement deletes every match.
  EXPECT_EQ("", replace("aaa", "a", ""));
}

TEST(StringUtilTest, Split) {
  // split keeps an empty field in the middle or at the start but drops one at the end, and yields
  // no fields for empty input.
  EXPECT_EQ(Strings({"a", "", "b"}), split("a,,b", ','));
  EXPECT_EQ(Strings({"a", "b"}), split("a,b,", ','));
  EXPECT_EQ(Strings({"", "a"}), split(",a", ','));
  EXPECT_EQ(Strings(), split("", ','));
}

TEST(StringUtilTest, SplitByCharacters) {
  EXPECT_EQ(Strings({"a", "b"}), split_by_characters(",a,,b,", ",", false));
  // With the flag true, empty fields between and around separators are kept, so empty input gives
  // one empty field; with false, every empty field is dropped.
  EXPECT_EQ(Strings({"", "a", "", "b", ""}), split_by_characters(",a,,b,", ",", true));
  EXPECT_EQ(Strings({""}), split_by_characters("", ",", true));
  EXPECT_EQ(Strings(), split_by_characters("", ",", false));
  // Each character of the separator string splits on its own, here both space and ';'.
  EXPECT_EQ(Strings({"a", "b", "c"}), split_by_characters("a b;c", " ;", false));
}

TEST(StringUtilTest, StartsWith) {
  EXPECT_TRUE(startswith("", ""));
  EXPECT_TRUE(startswith("abc", ""));
  EXPECT_TRUE(startswith("abc", "ab"));
  EXPECT_FALSE(startswith("ab", "abc"));
  EXPECT_FALSE(startswith("abc", "b"));
}

TEST(StringUtilTest, CaseChangesOnlyAsciiLetters) {
  // Only ASCII letters change case; the multi-byte UTF-8 sequences pass through byte for byte.
  EXPECT_EQ("\xC3\xA9T\xC3\xA9 1", upcase("\xC3\xA9t\xC3\xA9 1"));
  EXPECT_EQ("abc-\xC3\x89", downcase("ABC-\xC3\x89"));
  EXPECT_TRUE(string_contains_char('.', "a.b"));
  EXPECT_FALSE(string_contains_char('x', ""));
}

TEST(StringUtilTest, Justify) {
  EXPECT_EQ("ab   ", ljust("ab", 5));
  EXPECT_EQ("   ab", rjust("ab", 5));
  EXPECT_EQ("ab", ljust("ab", 1));
  // A width at or below the text's length, a negative one included, returns the text unchanged.
  EXPECT_EQ("ab", ljust("ab", -3));
  EXPECT_EQ("ab", rjust("ab", 2));
  // xjust pads on the right when its flag is true and on the left when it is false.
  EXPECT_EQ("ab ", xjust("ab", 3, true));
  EXPECT_EQ(" ab", xjust("ab", 3, false));
}

TEST(StringUtilTest, CharIndices) {
  EXPECT_EQ(std::vector<int32_t>({1, 3}), get_char_indices("a.b.c", '.'));
  EXPECT_TRUE(get_char_indices("abc", '.').empty());
}

TEST(StringUtilTest, HexString) {
  const unsigned char bytes[] = {0x00, 0x0A, 0xFF};
  // Each byte becomes two lowercase hex digits, keeping leading zeros, so 0x00 0x0A 0xFF gives six
  // digits.
  EXPECT_EQ("000aff", hex_string(bytes, 3));
  EXPECT_EQ("", hex_string(bytes, 0));
  // A count of zero or below gives an empty string.
  EXPECT_EQ("", hex_string(bytes, -1));
  // The single-value form prints the value's byte, so a signed -1 comes out as "ff", with no minus
  // sign.
  EXPECT_EQ("ff", hex_string<signed char>(-1));
  EXPECT_EQ("0a", hex_string<unsigned char>(0x0A));
  // The string overload covers every byte, the trailing NUL included, giving six digits for three
  // bytes.
  EXPECT_EQ("61ff00", hex_string(std::string("a\xff\0", 3)));
}

TEST(StringUtilTest, EscapeControlBytes) {
  // Every control byte, as a name read from an archive may hold it, comes
  // out visible; printable ASCII, '\\' and well-formed UTF-8 stay.
  std::string every_control;
  std::string expected;
  // Builds the 33 control bytes, 0x00 to 0x1f and then 0x7f, beside their expected \xNN forms with
  // two lowercase digits.
  for (int byte = 0; byte < 0x20; ++byte) {
    every_control += static_cast<char>(byte);
    expected += fmt::format("\\x{:02x}", byte);
  }
  every_control += '\x7f';
  expected += "\\x7f";
  EXPECT_EQ(expected, escape_control_bytes(every_control));
  // The ESC and BEL bytes of terminal escape sequences come out escaped, so the rest of each
  // sequence is printed as plain text.
  EXPECT_EQ("\\x1b[2J \\x1b]0;owned\\x07 \\x1b[31mRED",
            escape_control_bytes("\x1b[2J \x1b]0;owned\x07 \x1b[31mRED"));
  // The backslash stays single and the two-byte UTF-8 sequence is copied as is.
  const std::string kept = " ~az\\\xc3\xa9";
  EXPECT_EQ(kept, escape_control_bytes(kept));
  EXPECT_EQ("", escape_control_bytes(""));
}

TEST(StringUtilTest, EscapeControlBytesOutsideAscii) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Escaping works byte by byte. A well-formed sequence that is not a C1 control is copied. Every
  // byte of a C1 control, or of a malformed, overlong, surrogate or out-of-range sequence, is
  // written as \xNN. After a cut-short sequence, scanning resumes at the byte that broke it, which
  // may start a valid character.
  const Case cases[] = {
      {"plain ASCII ~!", "plain ASCII ~!"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},                                // U+00E9
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},      // CJK
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},                      // U+1F600
      {"\xe0\xa0\x80", "\xe0\xa0\x80"},                              // U+0800
      {"\xed\x9f\xbf", "\xed\x9f\xbf"},                              // U+D7FF
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},                      // U+10FFFF
      {"\xc2\xa0", "\xc2\xa0"},                                      // U+00A0
      // The C1 controls U+0080 to U+009F, both bytes escaped.
      {"\xc2\x80", "\\xc2\\x80"},
      {"\xc2\x85", "\\xc2\\x85"},
      {"\xc2\x9b", "\\xc2\\x9b"},
      {"\xc2\x9f", "\\xc2\\x9f"},
      {"a\xc2\x9b" "2J\xc2\x9d" "0;owned\xc2\x9c!", "a\\xc2\\x9b2J\\xc2\\x9d0;owned\\xc2\\x9c!"},
      {"\x1b\xc2\x9b\xc3\xa9", "\\x1b\\xc2\\x9b\xc3\xa9"},
      // Lone bytes and stray continuation bytes.
      {"a\x9b" "2J", "a\\x9b2J"},
      {"\x80\xbf", "\\x80\\xbf"},
      {"\xff", "\\xff"},
      {"\xfe\xf5\x80\x80\x80", "\\xfe\\xf5\\x80\\x80\\x80"},
      // Cut short by the end or by a byte that does not continue it; the
      // next byte is judged on its own.
      {"caf\xc3", "caf\\xc3"},
      {"\xc3" "e", "\\xc3e"},
      {"\xc2\x1b", "\\xc2\\x1b"},
      {"\xe2\x82" "ab", "\\xe2\\x82ab"},
      {"\xe2\x82\xc3\xa9", "\\xe2\\x82\xc3\xa9"},
      {"\xf0\x9f\x98", "\\xf0\\x9f\\x98"},
      {"\xf0\x9f\x98\xe6\x97\xa5", "\\xf0\\x9f\\x98\xe6\x97\xa5"},
      // Overlong forms.
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xc1\xbf", "\\xc1\\xbf"},
      {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
      {"\xe0\x9f\xbf", "\\xe0\\x9f\\xbf"},
      {"\xf0\x8f\xbf\xbf", "\\xf0\\x8f\\xbf\\xbf"},
      // Surrogates and code points above U+10FFFF.
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"\xed\xbf\xbf", "\\xed\\xbf\\xbf"},
      {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(cases[i].expected, escape_control_bytes(cases[i].text)) << "case " << i;
  }
  // No byte from 0x80 up is a character on its own.
  for (int byte = 0x80; byte <= 0xff; ++byte) {
    const std::string lone(1, static_cast<char>(byte));
    // fmt's {:02x} gives the same two lowercase digits the function is required to write.
    EXPECT_EQ(fmt::format("\\x{:02x}", byte), escape_control_bytes(lone)) << "byte " << byte;
  }
}

TEST(StringUtilTest, WideConversion) {
  EXPECT_EQ("ab", wide_to_utf8(L"a\u00e9b"));
  EXPECT_EQ("plain", wide_to_utf8(L"plain"));
  EXPECT_EQ(L"abc", utf8_to_wide("abc"));
  // Bytes of a multi-byte sequence are offered one at a time; the walk ends.
  EXPECT_LE(utf8_to_wide("a\xC3\xA9z").size(), 4u);
  // The NUL byte is dropped without ending the conversion, so "a\0z" yields L"az".
  EXPECT_EQ(L"az", utf8_to_wide(std::string("a\0z", 3)));
}

}  // namespace
