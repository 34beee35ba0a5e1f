// Feeds arbitrary bytes, straight from memory, to the JSON parser; text
// that parses is walked through every typed accessor, then loaded as a
// language file by the string table and each of its keys is expanded with
// arguments.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/string_table.h"

namespace {

constexpr int kMaxDepth = 64;
// Accessor calls per input that may meet the wrong type. Each one raises,
// and a raise costs far more than a parse under the sanitizers, so a budget
// keeps the target fast on inputs with many nodes.
constexpr int kMismatchBudget = 16;

using Accessor = void (*)(json::Value&);

template <typename T>
void read_as(json::Value& value) {
  (void)value.get<T>();
}

const Accessor kAccessors[] = {
    read_as<std::string>,
    read_as<bool>,
    read_as<int>,
    read_as<long long>,
    read_as<unsigned long>,
    read_as<float>,
    read_as<double>,
    [](json::Value& value) { (void)value.size(); },
    [](json::Value& value) { (void)value.keys(); },
    [](json::Value& value) { (void)value[0ul]; },
    [](json::Value& value) { (void)value[std::string("k")]; },
};

// Reads every node through the accessors its type admits, and through one
// accessor (chosen by the node's position, so that over a corpus each
// accessor meets each type) while the budget lasts.
void walk(const json::Value& node, int depth, unsigned position, int* budget) {
  if (node.empty() || depth > kMaxDepth)
    return;
  json::Value value = node;
  // The root's text covers every node below it; inner containers' texts
  // would only repeat parts of it.
  if (depth == 0 || value.type() > json::kArray)
    (void)value.dump();
  switch (value.type()) {
    case json::kString:
    case json::kNull:
      (void)value.get<std::string>();
      break;
    case json::kTrue:
    case json::kFalse:
      (void)value.get<bool>();
      break;
    case json::kInteger:
      (void)value.get<int>();
      (void)value.get<long long>();
      (void)value.get<unsigned long>();
      [[fallthrough]];
    case json::kReal:
      (void)value.get<float>();
      (void)value.get<double>();
      break;
    case json::kArray: {
      const unsigned long size = value.size();
      // One past the end gives an empty value.
      for (unsigned long i = 0; i <= size; ++i)
        walk(value[i], depth + 1, position + static_cast<unsigned>(i), budget);
      break;
    }
    case json::kObject: {
      unsigned i = 0;
      for (const std::string& key : value.keys())
        walk(value[key], depth + 1, position + i++, budget);
      (void)value[std::string("\x01missing")];
      break;
    }
  }
  if (*budget > 0) {
    --*budget;
    const size_t pick = (position + static_cast<unsigned>(depth)) %
                        std::size(kAccessors);
    try {
      kAccessors[pick](value);
    } catch (const std::runtime_error&) {
    }
  }
}

}  // namespace

// Each byte costs a parse, a walk and a table entry under the sanitizers, so
// an input of the English file's size (21.5 KB) takes milliseconds. Unless
// the command line says otherwise, inputs stay within 4 KiB (longer seeds
// are read cut to it), which keeps the target at thousands of executions a
// second.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  static char max_len[] = "-max_len=4096";
  for (int i = 1; i < *argc; ++i) {
    if (strncmp((*argv)[i], "-max_len=", 9) == 0)
      return 0;
  }
  args.assign(*argv, *argv + *argc);
  args.push_back(max_len);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json::Value root;
  try {
    root = json::parse(data, size);
  } catch (const std::runtime_error&) {
    return 0;
  }
  int budget = kMismatchBudget;
  walk(root, 0, static_cast<unsigned>(size), &budget);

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
