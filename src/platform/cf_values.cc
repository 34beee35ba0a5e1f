/*
 * Each handle is a pointer to a Value tagged with its Kind. CFRetain and CFRelease adjust an
 * atomic reference count, and the last release deletes the value. Constants, meaning both booleans
 * and every CFSTR string, skip counting and are never freed. Dictionaries are vectors of key/value
 * pairs searched linearly with CFEqual; they hold one reference to each key and value and drop it
 * when destroyed. A global counter tracks live non-constant values, and a countdown can make
 * dictionary creation fail.
 */
#include "platform/cf_values.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

namespace {

// The kinds double as the public type IDs. CFGetTypeID keeps 0 for null, so no kind uses it.
enum class Kind : CFTypeID {
  kData = 1,
  kString = 2,
  kNumber = 3,
  kBoolean = 4,
  kDictionary = 5,
};

std::atomic<long> g_live_values{0};
// Creations left before dictionary creation starts to fail; -1: never.
int g_creations_before_failure = -1;

// Example: with succeed_first 2 the counter goes 2 to 1 and 1 to 0 with both calls succeeding.
// From the third call on it stays 0 and every creation fails.
bool creation_fails() {
  if (g_creations_before_failure < 0)
    return false;
  if (g_creations_before_failure == 0)
    return true;
  --g_creations_before_failure;
  return false;
}

// Every handle points at one of these. Constants are never counted or
// freed.
struct Value {
  explicit Value(Kind kind, bool constant = false)
      : kind(kind), constant(constant) {
    if (!constant)
      ++g_live_values;
  }
  virtual ~Value() {
    if (!constant)
      --g_live_values;
  }

  const Kind kind;
  const bool constant;
  // This starts at 1, the creator's reference, so each create call is balanced by one CFRelease.
  std::atomic<long> references{1};
};

struct DataValue : Value {
  DataValue(const uint8_t* data, size_t length) : Value(Kind::kData) {
    // The length check keeps a null pointer with length 0 from being used as a range.
    if (length > 0)
      bytes.assign(data, data + length);
  }
  std::vector<uint8_t> bytes;
};

struct StringValue : Value {
  StringValue(std::string text, bool constant)
      : Value(Kind::kString, constant), text(std::move(text)) {}
  std::string text;
};

struct NumberValue : Value {
  explicit NumberValue(int64_t number) : Value(Kind::kNumber), number(number) {}
  int64_t number;
};

struct BooleanValue : Value {
  // Booleans are always constant, so kTrueValue and kFalseValue are never counted or deleted.
  explicit BooleanValue(bool flag) : Value(Kind::kBoolean, true), flag(flag) {}
  bool flag;
};

struct DictionaryValue : Value {
  DictionaryValue() : Value(Kind::kDictionary) {}
  // This releases each key and value once, matching the retain taken in CFDictionarySetValue or
  // CFDictionaryCreateMutableCopy.
  ~DictionaryValue() override {
    for (auto& [key, value] : entries) {
      CFRelease(key);
      CFRelease(value);
    }
  }
  std::vector<std::pair<CFTypeRef, CFTypeRef>> entries;
};

const Value* value_of(CFTypeRef ref) {
  return static_cast<const Value*>(ref);
}
Value* mutable_value_of(CFTypeRef ref) {
  return const_cast<Value*>(static_cast<const Value*>(ref));
}

template <typename T>
const T* as(CFTypeRef ref, Kind kind) {
  const Value* value = value_of(ref);
  if (value == nullptr || value->kind != kind)
    return nullptr;
  return static_cast<const T*>(value);
}

const BooleanValue kTrueValue(true);
const BooleanValue kFalseValue(false);

}  // namespace

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0};
const CFBooleanRef kCFBooleanTrue = reinterpret_cast<CFBooleanRef>(&kTrueValue);
const CFBooleanRef kCFBooleanFalse =
    reinterpret_cast<CFBooleanRef>(&kFalseValue);

CFRange CFRangeMake(CFIndex location, CFIndex length) {
  return CFRange{location, length};
}

// Null gives 0, which matches none of the *GetTypeID results.
CFTypeID CFGetTypeID(CFTypeRef value) {
  return value == nullptr ? 0 : static_cast<CFTypeID>(value_of(value)->kind);
}
CFTypeID CFDataGetTypeID() {
  return static_cast<CFTypeID>(Kind::kData);
}
CFTypeID CFStringGetTypeID() {
  return static_cast<CFTypeID>(Kind::kString);
}
CFTypeID CFNumberGetTypeID() {
  return static_cast<CFTypeID>(Kind::kNumber);
}
CFTypeID CFBooleanGetTypeID() {
  return static_cast<CFTypeID>(Kind::kBoolean);
}
CFTypeID CFDictionaryGetTypeID() {
  return static_cast<CFTypeID>(Kind::kDictionary);
}

// It returns its argument so a retain can be written inline, as CFDictionarySetValue does with the
// key.
CFTypeRef CFRetain(CFTypeRef ref) {
  if (ref == nullptr)
    return nullptr;
  Value* value = mutable_value_of(ref);
  if (!value->constant)
    ++value->references;
  return ref;
}

void CFRelease(CFTypeRef ref) {
  if (ref == nullptr)
    return;
  Value* value = mutable_value_of(ref);
  if (value->constant)
    return;
  // The atomic decrement lets only the thread that reaches zero delete. The virtual destructor
  // runs the derived cleanup and lowers the live count.
  if (--value->references == 0)
    delete value;
}

bool CFEqual(CFTypeRef a, CFTypeRef b) {
  if (a == b)
    return true;
  if (a == nullptr || b == nullptr)
    return false;
  const Value* left = value_of(a);
  const Value* right = value_of(b);
  if (left->kind != right->kind)
    return false;
  switch (left->kind) {
    case Kind::kData:
      return static_cast<const DataValue*>(left)->bytes ==
             static_cast<const DataValue*>(right)->bytes;
    case Kind::kString:
      return static_cast<const StringValue*>(left)->text ==
             static_cast<const StringValue*>(right)->text;
    case Kind::kNumber:
      return static_cast<const NumberValue*>(left)->number ==
             static_cast<const NumberValue*>(right)->number;
    case Kind::kBoolean:
      return static_cast<const BooleanValue*>(left)->flag ==
             static_cast<const BooleanValue*>(right)->flag;
    case Kind::kDictionary: {
      const auto* l = static_cast<const DictionaryValue*>(left);
      const auto* r = static_cast<const DictionaryValue*>(right);
      // Keys within one dictionary are unique under CFEqual because setting a key replaces its
      // value. So equal sizes plus every left key found with an equal value proves equality both
      // ways. Nested dictionaries compare recursively.
      if (l->entries.size() != r->entries.size())
        return false;
      for (const auto& [key, value] : l->entries) {
        const void* other = nullptr;
        if (!CFDictionaryGetValueIfPresent(reinterpret_cast<CFDictionaryRef>(r),
                                           key, &other) ||
            !CFEqual(value, other)) {
          return false;
        }
      }
      return true;
    }
  }
  // This is reached only for a kind outside the enum.
  return false;
}

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
  // A negative length, or a positive length with no bytes, gives null. Length 0 with null bytes
  // gives empty data.
  if (length < 0 || (length > 0 && bytes == nullptr))
    return nullptr;
  return reinterpret_cast<CFDataRef>(
      static_cast<Value*>(new DataValue(bytes, static_cast<size_t>(length))));
}

CFIndex CFDataGetLength(CFDataRef ref) {
  const auto* data = as<DataValue>(ref, Kind::kData);
  return data == nullptr ? 0 : static_cast<CFIndex>(data->bytes.size());
}

const uint8_t* CFDataGetBytePtr(CFDataRef ref) {
  const auto* data = as<DataValue>(ref, Kind::kData);
  // Empty data gives null rather than a pointer to no bytes.
  if (data == nullptr || data->bytes.empty())
    return nullptr;
  return data->bytes.data();
}

void CFDataGetBytes(CFDataRef ref, CFRange range, uint8_t* buffer) {
  const auto* data = as<DataValue>(ref, Kind::kData);
  if (data == nullptr || buffer == nullptr || range.location < 0 ||
      range.length <= 0)
    return;
  const auto size = static_cast<CFIndex>(data->bytes.size());
  // Written as size - location rather than location + length, so large values cannot overflow.
  // Example: with size 4, location 2 and length 3, 3 > 2 and nothing is copied.
  if (range.location > size || range.length > size - range.location)
    return;
  std::memcpy(buffer, data->bytes.data() + range.location,
              static_cast<size_t>(range.length));
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef, const char* text) {
  if (text == nullptr)
    return nullptr;
  return reinterpret_cast<CFStringRef>(
      static_cast<Value*>(new StringValue(text, false)));
}

CFStringRef CFSTR(const char* text) {
  static std::mutex mutex;
  // The map is allocated and never deleted, so constants stay valid even during static
  // destruction. The mutex serializes lookups from several threads.
  static auto* constants =
      new std::map<std::string, std::unique_ptr<StringValue>>();
  std::lock_guard<std::mutex> lock(mutex);
  // operator[] inserts an empty slot for new text, which is filled once. Later calls with the same
  // text get the same pointer.
  auto& slot = (*constants)[text];
  if (!slot)
    slot = std::make_unique<StringValue>(text, true);
  return reinterpret_cast<CFStringRef>(static_cast<Value*>(slot.get()));
}

std::string CFStringGetStdString(CFStringRef ref) {
  const auto* string = as<StringValue>(ref, Kind::kString);
  return string == nullptr ? std::string() : string->text;
}

CFNumberRef CFNumberCreateInt64(CFAllocatorRef, int64_t number) {
  return reinterpret_cast<CFNumberRef>(
      static_cast<Value*>(new NumberValue(number)));
}

bool CFNumberGetInt64(CFNumberRef ref, int64_t* out) {
  const auto* number = as<NumberValue>(ref, Kind::kNumber);
  if (number == nullptr || out == nullptr)
    return false;
  *out = number->number;
  return true;
}

bool CFBooleanGetValue(CFBooleanRef ref) {
  const auto* boolean = as<BooleanValue>(ref, Kind::kBoolean);
  return boolean != nullptr && boolean->flag;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef,
    CFIndex,
    const CFDictionaryKeyCallBacks*,
    const CFDictionaryValueCallBacks*) {
  if (creation_fails())
    return nullptr;
  return reinterpret_cast<CFMutableDictionaryRef>(
      static_cast<Value*>(new DictionaryValue()));
}

void CFDictionarySetValue(CFMutableDictionaryRef ref,
                          const void* key,
                          const void* value) {
  auto* dictionary =
      const_cast<DictionaryValue*>(as<DictionaryValue>(ref, Kind::kDictionary));
  if (dictionary == nullptr || key == nullptr)
    return;
  // The value is retained before the search so that storing the value already present survives the
  // release of the old one. A null value is stored as null.
  CFRetain(value);
  for (auto& entry : dictionary->entries) {
    // When the key matches, the existing key object is kept and the new key is not retained.
    if (CFEqual(entry.first, key)) {
      CFRelease(entry.second);
      entry.second = value;
      return;
    }
  }
  dictionary->entries.emplace_back(CFRetain(key), value);
}

bool CFDictionaryGetValueIfPresent(CFDictionaryRef ref,
                                   const void* key,
                                   const void** value) {
  const auto* dictionary = as<DictionaryValue>(ref, Kind::kDictionary);
  if (dictionary == nullptr || key == nullptr)
    return false;
  for (const auto& entry : dictionary->entries) {
    if (CFEqual(entry.first, key)) {
      // `value` may be null for a presence test only.
      if (value != nullptr)
        *value = entry.second;
      return true;
    }
  }
  return false;
}

const void* CFDictionaryGetValue(CFDictionaryRef ref, const void* key) {
  const void* value = nullptr;
  // Null means either an absent key or a stored null value.
  return CFDictionaryGetValueIfPresent(ref, key, &value) ? value : nullptr;
}

CFIndex CFDictionaryGetCount(CFDictionaryRef ref) {
  const auto* dictionary = as<DictionaryValue>(ref, Kind::kDictionary);
  return dictionary == nullptr
             ? 0
             : static_cast<CFIndex>(dictionary->entries.size());
}

void CFDictionaryGetKeysAndValues(CFDictionaryRef ref,
                                  const void** keys,
                                  const void** values) {
  const auto* dictionary = as<DictionaryValue>(ref, Kind::kDictionary);
  if (dictionary == nullptr)
    return;
  // Both arrays must have room for CFDictionaryGetCount entries.
  for (size_t i = 0; i < dictionary->entries.size(); ++i) {
    if (keys != nullptr)
      keys[i] = dictionary->entries[i].first;
    if (values != nullptr)
      values[i] = dictionary->entries[i].second;
  }
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef,
                                                     CFIndex,
                                                     CFDictionaryRef ref) {
  const auto* source = as<DictionaryValue>(ref, Kind::kDictionary);
  // The type check comes first, so a non-dictionary does not use up a step of the failure
  // countdown.
  if (source == nullptr || creation_fails())
    return nullptr;
  auto* copy = new DictionaryValue();
  for (const auto& [key, value] : source->entries) {
    // The copy is shallow: it shares the key and value objects, taking one more reference on each.
    copy->entries.emplace_back(CFRetain(key), CFRetain(value));
  }
  return reinterpret_cast<CFMutableDictionaryRef>(static_cast<Value*>(copy));
}

long cf_live_values() {
  return g_live_values.load();
}

ScopedCFCreateFailure::ScopedCFCreateFailure(int succeed_first)
    : previous_(g_creations_before_failure) {
  // A negative count is treated as 0, so failure starts at once. The saved previous value lets
  // scopes nest when they are destroyed in reverse order.
  g_creations_before_failure = succeed_first < 0 ? 0 : succeed_first;
}

ScopedCFCreateFailure::~ScopedCFCreateFailure() {
  g_creations_before_failure = previous_;
}

}  // namespace platform
