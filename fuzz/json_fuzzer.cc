// Feeds arbitrary bytes to the JSON parser; text that parses is walked
// through every typed accessor, then loaded as a language file by the string
// table and each of its keys is expanded with arguments.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/json.h"
#include "base/string_table.h"

namespace {

constexpr int kMaxDepth = 64;

template <typename T>
void try_get(json::Value& value) {
  try {
    (void)value.get<T>();
  } catch (const std::runtime_error&) {
  }
}

void walk(const json::Value& node, int depth) {
  if (node.empty() || depth > kMaxDepth)
    return;
  json::Value value = node;
  (void)value.type();
  try_get<std::string>(value);
  try_get<bool>(value);
  try_get<int>(value);
  try_get<long long>(value);
  try_get<unsigned long>(value);
  try_get<float>(value);
  try_get<double>(value);
  (void)value.dump();
  try {
    const unsigned long size = value.size();
    if (value.type() == json::kArray) {
      for (unsigned long i = 0; i <= size; ++i)
        walk(value[i], depth + 1);
    } else {
      for (const std::string& key : value.keys())
        walk(value[key], depth + 1);
      (void)value[std::string("\x01missing")];
    }
  } catch (const std::runtime_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::Value root;
  try {
    root = json::parse(data, size);
  } catch (const std::runtime_error&) {
    return 0;
  }
  walk(root, 0);

  // No archive is loaded, so the table starts empty.
  StringTable table;
  try {
    table.load_language_text(
        std::string(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
  }
  if (root.type() == json::kObject) {
    for (const std::string& key : root.keys()) {
      (void)table.get_string(key, "one", "", "three", std::string(300, '4'));
      (void)table.get_wstring(key, L"one", L"", L"three", L"four");
    }
  }
  (void)table.get_string("absent key", "x", "y", "z", "w");
  return 0;
}
