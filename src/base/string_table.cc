#include "base/string_table.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include <jansson.h>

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
  load_members(json::parse(assets.find(AssetPath(path))));
  return true;
}

bool StringTable::set_language(const std::string& language) {
  if (load_language("l10n/" + language + ".json"))
    return true;
  return load_language(kEnglishPath);
}

void StringTable::load_language_text(const std::string& text) {
  load_members(json::parse(text));
}

// Walks the members in file order (the order of json::Value::keys()) and
// reads each as json::Value's get<std::string>() would, with the same
// errors, but straight from the parsed tree: no list of keys, no lookup per
// key, and one string made per key and per template.
void StringTable::load_members(const json::Value& root) {
  json_t* object = root.node();
  if (!json_is_object(object))
    throw std::runtime_error("JSON value is not an object");
  for (void* it = json_object_iter(object); it != nullptr;
       it = json_object_iter_next(object, it)) {
    // The parser refuses an escaped NUL, so no key or text holds a NUL
    // byte and the lengths the library keeps end where C strings would.
    json_t* value = json_object_iter_value(it);
    std::string_view text;
    if (json_is_string(value)) {
      text = std::string_view(json_string_value(value),
                              json_string_length(value));
    } else if (!json_is_null(value)) {
      throw std::runtime_error("JSON value is not a string");
    }
    auto [entry, inserted] = strings_.try_emplace(
        std::string(json_object_iter_key(it), json_object_iter_key_len(it)),
        text);
    if (!inserted)
      entry->second.assign(text);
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
