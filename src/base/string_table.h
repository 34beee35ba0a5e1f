// StringTable, the process-wide map from message key to localized template,
// read from the language files "l10n/<code>.json" of the loaded archives.
// Templates take up to four arguments, written "$1" to "$4".
#ifndef BASE_STRING_TABLE_H_
#define BASE_STRING_TABLE_H_

#include <map>
#include <string>

namespace json {
class Value;
}

class StringTable {
 public:
  // The process-wide table, made with English loaded on first call. Throws
  // when the English file is malformed; the next call then tries again.
  static StringTable& instance();

  // A table holding the English file, or nothing when the loaded archives
  // lack it. Throws when the English file is malformed.
  StringTable();
  StringTable(const StringTable&) = delete;
  StringTable& operator=(const StringTable&) = delete;
  ~StringTable();

  // Lays the language file at archive path `path` over the table: its keys
  // get its templates, other keys keep theirs. False, with nothing changed,
  // when the archives hold no such file. Throws std::runtime_error for text
  // that does not parse, a top level that is not an object, or a member that
  // is neither a string nor null; members before that one stay stored.
  bool load_language(const std::string& path);

  // Lays the file of language `language` ("de" for "l10n/de.json") over the
  // table; when there is none, lays English over it again and returns that
  // result.
  bool set_language(const std::string& language);

  // The same as load_language for JSON text already in memory.
  void load_language_text(const std::string& text);

  // The template of `key` with its arguments put in: "$1" to "$4" give a1 to
  // a4, "$$" gives "$", a final "$" gives nothing, and "$" before any other
  // byte stays as it is. A missing key gives "" and is added with an empty
  // template.
  std::string get_string(const std::string& key,
                         const std::string& a1 = std::string(),
                         const std::string& a2 = std::string(),
                         const std::string& a3 = std::string(),
                         const std::string& a4 = std::string());

  // The same with wide arguments: each template byte becomes one wide
  // character by sign extension, so bytes 0x80 to 0xFF give -128 to -1.
  std::wstring get_wstring(const std::string& key,
                           const std::wstring& a1 = std::wstring(),
                           const std::wstring& a2 = std::wstring(),
                           const std::wstring& a3 = std::wstring(),
                           const std::wstring& a4 = std::wstring());

  // True when the table holds a template for `key`, the empty one included.
  bool contains(const std::string& key) const {
    return strings_.count(key) != 0;
  }

 private:
  // Lays the members of a parsed language file over the table.
  void load_members(const json::Value& root);

  std::map<std::string, std::string> strings_;
};

#endif  // BASE_STRING_TABLE_H_
