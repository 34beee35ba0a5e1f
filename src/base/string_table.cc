#include "base/string_table.h"

#include <utility>

#include "base/asset_manager.h"
#include "base/json.h"

namespace {

constexpr char kEnglishPath[] = "l10n/en.json";

// Puts the arguments into `text`. Only "$1" to "$4" read an argument; "$$"
// is one "$"; a final "$" is dropped; "$" before anything else is kept.
template <typename String>
String expand(const std::string& text, const String* const (&args)[4]) {
  using Char = typename String::value_type;
  String result;
  size_t reserve = text.size();
  for (const String* arg : args)
    reserve += arg->size();
  result.reserve(reserve);
  for (size_t i = 0; i < text.size(); ++i) {
    // Sign extension keeps ASCII bytes and maps 0x80..0xFF to -128..-1.
    const Char c = static_cast<Char>(static_cast<signed char>(text[i]));
    if (text[i] != '$') {
      result.push_back(c);
      continue;
    }
    if (i + 1 == text.size())
      break;
    const char next = text[i + 1];
    if (next == '$') {
      result.push_back(c);
      ++i;
    } else if (next >= '1' && next <= '4') {
      result.append(*args[next - '1']);
      ++i;
    } else {
      result.push_back(c);
    }
  }
  return result;
}

}  // namespace

StringTable& StringTable::instance() {
  static StringTable stringtable;
  return stringtable;
}

StringTable::StringTable() {
  load_language(kEnglishPath);
}

StringTable::~StringTable() = default;

bool StringTable::load_language(const std::string& path) {
  AssetManager& assets = AssetManager::instance();
  if (!assets.exists(AssetPath(path)))
    return false;
  load_language_text(assets.find(AssetPath(path))->string());
  return true;
}

bool StringTable::set_language(const std::string& language) {
  if (load_language("l10n/" + language + ".json"))
    return true;
  return load_language(kEnglishPath);
}

void StringTable::load_language_text(const std::string& text) {
  json::Value root = json::parse(text);
  for (const std::string& key : root.keys()) {
    std::string value = root[key].get<std::string>();
    strings_[key] = std::move(value);
  }
}

std::string StringTable::get_string(const std::string& key,
                                    const std::string& a1,
                                    const std::string& a2,
                                    const std::string& a3,
                                    const std::string& a4) {
  const std::string* const args[4] = {&a1, &a2, &a3, &a4};
  return expand(strings_[key], args);
}

std::wstring StringTable::get_wstring(const std::string& key,
                                      const std::wstring& a1,
                                      const std::wstring& a2,
                                      const std::wstring& a3,
                                      const std::wstring& a4) {
  const std::wstring* const args[4] = {&a1, &a2, &a3, &a4};
  return expand(strings_[key], args);
}
