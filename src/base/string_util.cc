/*
 * Implements the byte-string helpers declared in the header. One validator, utf8_sequence_length,
 * checks a single UTF-8 sequence at a position. is_utf8_string walks it over the whole string, and
 * kept_length adds the printable and C1 rules on top of it for escape_control_bytes. trim and
 * trim_null share trim_if with different predicates. wrap_string cuts text at each '\n' and hands
 * every line to wrap_line.
 */
#include "base/string_util.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace {

// These are the blanks trim removes. is_break_char is narrower, so wrap_line never breaks at a
// '\r'.
bool is_trim_char(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_break_char(char c) { return c == ' ' || c == '\t'; }

bool in_range(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

// Length of the well-formed UTF-8 sequence (RFC 3629) starting at `i`, or 0
// when the bytes there are not one. `i` must be below text.size().
size_t utf8_sequence_length(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  if (c <= 0x7F) return 1;
  // The second byte's range depends on the first; the rest are 80..BF.
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  // Example: E0 A0 80 (U+0800) passes with low A0, while the overlong E0 9F BF fails the
  // second-byte range. ED A0 80 is a surrogate and fails high 9F. F4 90 80 80 would be above
  // U+10FFFF and fails high 8F. The lead bytes C0, C1 and F5 to FF reach the final else.
  if (in_range(c, 0xC2, 0xDF)) {
    length = 2;
  } else if (c == 0xE0) {
    length = 3, low = 0xA0;
  } else if (in_range(c, 0xE1, 0xEC) || in_range(c, 0xEE, 0xEF)) {
    length = 3;
  } else if (c == 0xED) {
    length = 3, high = 0x9F;
  } else if (c == 0xF0) {
    length = 4, low = 0x90;
  } else if (in_range(c, 0xF1, 0xF3)) {
    length = 4;
  } else if (c == 0xF4) {
    length = 4, high = 0x8F;
  } else {
    return 0;
  }
  // This is checked before any later byte is read, so a sequence cut off by the end of the text
  // gives 0 instead of reading past it. size() - i cannot underflow because i is below size().
  if (text.size() - i < length) return 0;
  // Only the second byte uses the lead-specific range chosen above.
  if (!in_range(static_cast<unsigned char>(text[i + 1]), low, high)) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (!in_range(static_cast<unsigned char>(text[i + k]), 0x80, 0xBF)) return 0;
  }
  return length;
}

// Bytes kept as they are at `i`: 1 for printable ASCII, the sequence length
// for well-formed UTF-8 from U+00A0 up, 0 when the byte at `i` is escaped.
size_t kept_length(std::string_view text, size_t i) {
  const unsigned char c = static_cast<unsigned char>(text[i]);
  // Below 0x80 the answer is 1 for 0x20 to 0x7E, and 0 for the C0 controls and DEL.
  if (c < 0x80) return (c >= 0x20 && c != 0x7F) ? 1 : 0;
  const size_t length = utf8_sequence_length(text, i);
  // C2 80..C2 9F are the C1 controls U+0080 to U+009F.
  if (c == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) return 0;
  // A length of 0 from the validator also means escape, so every malformed byte is escaped.
  return length;
}

template <typename Pred>
std::string trim_if(const std::string& str, Pred trimmed) {
  // first skips trimmed bytes at the front and last skips them at the back, but last never drops
  // below first, so an all-blank string gives "".
  size_t first = 0;
  while (first < str.size() && trimmed(str[first])) ++first;
  size_t last = str.size();
  while (last > first && trimmed(str[last - 1])) --last;
  return str.substr(first, last - first);
}

// One line without '\n', wrapped greedily at blanks and tabs.
std::string wrap_line(const std::string& line, size_t width) {
  // line_start marks the output line being built. Each pass looks at one word [word_start,
  // word_end) and the blanks after it up to next_word.
  std::string out;
  if (line.empty()) return out;
  const size_t end = line.size();
  size_t line_start = 0;
  size_t word_start = 0;
  while (word_start < end) {
    size_t word_end = word_start;
    while (word_end < end && !is_break_char(line[word_end])) ++word_end;
    size_t next_word = word_end;
    while (next_word < end && is_break_char(line[next_word])) ++next_word;
    // The word would end past width, so the line ends before it. The blanks before the word stay
    // at the end of that line.
    if (word_end - line_start > width) {
      out.append(line, line_start, word_start - line_start);
      out += '\n';
      line_start = word_start;
    }
    // The word plus its following blanks exceed width, so the line ends after the word and those
    // blanks are dropped. Example: for "aaa bb cc" at width 6, at "bb" next_word is 7 > 6, so "aaa
    // bb" is written and "cc" starts the next line.
    if (next_word - line_start > width) {
      out.append(line, line_start, word_end - line_start);
      out += '\n';
      line_start = next_word;
    }
    word_start = next_word;
  }
  // The unbroken remainder becomes the last line, with no newline after it.
  out.append(line, line_start, end - line_start);
  return out;
}

}  // namespace

bool is_ascii_string(const std::string& str) {
  // Reading each byte as unsigned char lets the 0x80 test work where char is signed.
  for (unsigned char c : str) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool is_printable_ascii_string(const std::string& str) {
  for (unsigned char c : str) {
    if (c < 0x20 || c > 0x7E) return false;
  }
  return true;
}

bool is_utf8_string(const std::string& str) {
  const size_t n = str.size();
  size_t i = 0;
  while (i < n) {
    const size_t length = utf8_sequence_length(str, i);
    // The walk stops at the first malformed or cut-short sequence. The empty string skips the loop
    // and counts as valid.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string trim(const std::string& str) { return trim_if(str, is_trim_char); }

std::string trim_null(const std::string& str) {
  return trim_if(str, [](char c) { return c == '\0'; });
}

std::string replace(const std::string& text, const std::string& from, const std::string& to) {
  std::string result = text;
  // Each search restarts at 0, so text formed by an earlier replacement can match again.
  for (size_t pos = result.find(from); pos != std::string::npos; pos = result.find(from)) {
    result.replace(pos, from.size(), to);
  }
  return result;
}

std::vector<std::string> split(const std::string& str, char delimiter) {
  std::vector<std::string> fields;
  std::istringstream stream(str);
  std::string field;
  while (std::getline(stream, field, delimiter)) fields.push_back(field);
  return fields;
}

bool startswith(const std::string& text, const std::string& prefix) {
  // The size check comes first, so compare never reads past the end of text.
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

std::string upcase(const std::string& str) {
  std::string result = str;
  // The byte is converted to unsigned char because toupper is undefined for negative values other
  // than EOF.
  for (char& c : result) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return result;
}

std::string downcase(const std::string& str) {
  std::string result = str;
  for (char& c : result) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return result;
}

bool string_contains_char(char c, const std::string& str) {
  return str.find(c) != std::string::npos;
}

std::string ljust(const std::string& str, int width) {
  const int length = static_cast<int>(str.size());
  // A width at or below the length, negative widths included, returns the text unchanged.
  if (length >= width) return str;
  return str + std::string(static_cast<size_t>(width - length), ' ');
}

std::string rjust(const std::string& str, int width) {
  const int length = static_cast<int>(str.size());
  if (length >= width) return str;
  return std::string(static_cast<size_t>(width - length), ' ') + str;
}

std::string xjust(const std::string& str, int width, bool left) {
  return left ? ljust(str, width) : rjust(str, width);
}

std::vector<int32_t> get_char_indices(const std::string& str, const char& c) {
  std::vector<int32_t> indices;
  for (size_t i = 0; i < str.size(); ++i) {
    if (str[i] == c) indices.push_back(static_cast<int32_t>(i));
  }
  return indices;
}

std::vector<std::string> split_by_characters(const std::string& text,
                                             const std::string& separators,
                                             bool keep_empty) {
  // It starts with one empty field, so text without separators gives one field. The last element
  // is always the field being built.
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (separators.find(c) != std::string::npos) {
      if (keep_empty || !fields.back().empty()) fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  // Example: for ",a,," without keep_empty the result is ["a"]. With keep_empty it is ["", "a",
  // "", ""].
  if (!keep_empty && fields.back().empty()) fields.pop_back();
  return fields;
}

std::string hex_string(const unsigned char* data, int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string result;
  if (length <= 0) return result;
  result.reserve(static_cast<size_t>(length) * 2);
  for (int i = 0; i < length; ++i) {
    // The high nibble comes first, so 0xAB gives 'a' then 'b'.
    result += kDigits[data[i] >> 4];
    result += kDigits[data[i] & 0xF];
  }
  return result;
}

template <>
std::string hex_string<const std::string&>(const std::string& str) {
  return hex_string(reinterpret_cast<const unsigned char*>(str.data()),
                    static_cast<int>(str.size()));
}

template <>
std::string hex_string<unsigned char>(unsigned char value) {
  return hex_string(&value, 1);
}

template <>
std::string hex_string<signed char>(signed char value) {
  // -1 converts to 0xFF and renders as "ff".
  const unsigned char byte = static_cast<unsigned char>(value);
  return hex_string(&byte, 1);
}

std::string wide_to_utf8(const std::wstring& str) {
  std::string result;
  char buffer[MB_LEN_MAX] = {};
  for (wchar_t wc : str) {
    // The buffer holds nothing meaningful unless exactly one byte was stored.
    if (wctomb(buffer, wc) != 1) continue;
    const unsigned char byte = static_cast<unsigned char>(buffer[0]);
    // This drops the NUL that L'\0' converts to and any single byte from 0x80 up.
    if (byte >= 0x01 && byte <= 0x7F) result += buffer[0];
  }
  return result;
}

std::wstring utf8_to_wide(const std::string& str) {
  std::wstring result;
  size_t i = 0;
  while (i < str.size()) {
    wchar_t wc = 0;
    // With a count of 1, n is 1 when one byte formed a character, 0 for NUL and -1 otherwise.
    const int n = mbtowc(&wc, &str[i], 1);
    if (n > 0) {
      result += wc;
      i += static_cast<size_t>(n);
    } else {
      // A NUL byte or a byte mbtowc rejects alone: skip it so the walk ends.
      ++i;
    }
  }
  return result;
}

std::string wrap_string(const std::string& text, size_t width) {
  std::string out;
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    // Each segment between newlines is wrapped on its own. A trailing '\n' leaves an empty last
    // segment that becomes "", so "ab\n" stays "ab\n".
    const size_t newline = text.find('\n', start);
    if (newline == std::string::npos) {
      out += wrap_line(text.substr(start), width);
      break;
    }
    out += wrap_line(text.substr(start, newline - start), width);
    out += '\n';
    start = newline + 1;
  }
  return out;
}

std::string escape_control_bytes(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  const size_t n = text.size();
  std::string escaped;
  size_t run = 0;  // first kept byte not yet copied
  size_t i = 0;
  while (i < n) {
    const size_t length = kept_length(text, i);
    if (length > 0) {
      i += length;
      continue;
    }
    // This reserves once, at the first escape. run stays 0 until then and is at least 1
    // afterwards.
    if (run == 0) escaped.reserve(n + 3);
    // The kept bytes since the previous escape are copied in one append.
    escaped.append(text, run, i - run);
    // One byte at a time: the rest of a bad or cut-short sequence is then
    // judged again from its next byte.
    const auto byte = static_cast<unsigned char>(text[i]);
    escaped += "\\x";
    escaped += kDigits[byte >> 4];
    escaped += kDigits[byte & 0xf];
    run = ++i;
  }
  // Nothing escaped: one copy.
  if (run == 0) return std::string(text);
  // The kept tail goes after the last escape. Example: 'a', 0x1B, 'b' yields a\x1bb.
  escaped.append(text, run, n - run);
  return escaped;
}
