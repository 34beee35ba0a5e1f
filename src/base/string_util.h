// Free functions over byte strings shared by the whole base library:
// classification, trimming, case change, search and replacement, splitting,
// justification, hexadecimal rendering, wide-string conversion and word
// wrapping. Case and character classes are those of the POSIX locale, so
// only ASCII letters have case.
#ifndef BASE_STRING_UTIL_H_
#define BASE_STRING_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// True when no byte is 0x80 or above; true for "".
bool is_ascii_string(const std::string& str);
// True when every byte is 0x20 to 0x7E; true for "".
bool is_printable_ascii_string(const std::string& str);
// True when the whole string is well-formed UTF-8 (RFC 3629); true for "".
bool is_utf8_string(const std::string& str);

// Copy without leading and trailing ' ', '\t', '\n' and '\r'.
std::string trim(const std::string& str);
// Copy without leading and trailing NUL bytes.
std::string trim_null(const std::string& str);

// Replaces `from` by `to` until no occurrence is left, each search starting
// again at position 0: replace("aab", "ab", "b") is "b". `from` must not be
// empty and `to` must not contain it.
std::string replace(const std::string& text, const std::string& from, const std::string& to);

// Fields between delimiters, as std::getline gives them: "a,,b" gives a, "",
// b; a final delimiter adds no empty field; "" gives no field.
std::vector<std::string> split(const std::string& str, char delimiter);

// True when `text` begins with `prefix`; true for an empty prefix.
bool startswith(const std::string& text, const std::string& prefix);

std::string upcase(const std::string& str);
std::string downcase(const std::string& str);

bool string_contains_char(char c, const std::string& str);

// The text padded with spaces to `width` bytes after (ljust) or before
// (rjust) it; unchanged when it is at least that long.
std::string ljust(const std::string& str, int width);
std::string rjust(const std::string& str, int width);
std::string xjust(const std::string& str, int width, bool left);

// Ascending positions of every byte equal to `c`.
std::vector<int32_t> get_char_indices(const std::string& str, const char& c);

// Splits at any byte of `separators`. With `keep_empty` every separator ends
// a field (n separators give n + 1 fields, "" gives one empty field);
// without it empty fields are dropped.
std::vector<std::string> split_by_characters(const std::string& text,
                                             const std::string& separators,
                                             bool keep_empty);

// Two lower-case hexadecimal digits per byte; "" for a length of 0 or less.
std::string hex_string(const unsigned char* data, int length);

template <typename T>
std::string hex_string(T value);
template <>
std::string hex_string<const std::string&>(const std::string& str);
template <>
std::string hex_string<unsigned char>(unsigned char value);
template <>
std::string hex_string<signed char>(signed char value);
// Lets hex_string(str) pick the string form without naming the template type.
inline std::string hex_string(const std::string& str) {
  return hex_string<const std::string&>(str);
}

// Narrow text keeping only the characters wctomb turns into one byte from
// 0x01 to 0x7F; the result is plain ASCII.
std::string wide_to_utf8(const std::wstring& str);
// Offers mbtowc one byte at a time and appends each wide character it stores.
std::wstring utf8_to_wide(const std::string& str);

// `text` with every byte that could drive the terminal it is shown on
// written as "\x" and two lower-case hexadecimal digits: the C0 controls
// (0x00 to 0x1F), DEL (0x7F), both bytes of each C1 control (U+0080 to
// U+009F, C2 80 to C2 9F) and every byte that is not part of well-formed
// UTF-8 (RFC 3629: overlong forms, surrogates, code points above U+10FFFF,
// stray continuation bytes, sequences cut short). Printable ASCII and
// well-formed characters from U+00A0 up are kept. '\' is kept too, so the
// result cannot always be told apart from text that held "\x" itself.
std::string escape_control_bytes(std::string_view text);

// Breaks each line of `text` greedily at blanks and tabs so that no output
// line is longer than `width` bytes where words allow; words are never split.
// Every '\n' of the input stays in place.
std::string wrap_string(const std::string& text, size_t width);

#endif  // BASE_STRING_UTIL_H_
