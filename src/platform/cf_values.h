// Reference-counted property values in the manner of CoreFoundation: data,
// strings, numbers, booleans and dictionaries keyed by string, reached
// through opaque handles and released with CFRelease. The registry hands
// its properties out as these values.
#ifndef PLATFORM_CF_VALUES_H_
#define PLATFORM_CF_VALUES_H_

#include <cstdint>
#include <string>

namespace platform {

struct CFOpaqueData;
struct CFOpaqueString;
struct CFOpaqueNumber;
struct CFOpaqueBoolean;
struct CFOpaqueDictionary;
struct CFOpaqueAllocator;

using CFTypeRef = const void*;
using CFDataRef = const CFOpaqueData*;
using CFStringRef = const CFOpaqueString*;
using CFNumberRef = const CFOpaqueNumber*;
using CFBooleanRef = const CFOpaqueBoolean*;
using CFDictionaryRef = const CFOpaqueDictionary*;
using CFMutableDictionaryRef = CFOpaqueDictionary*;
using CFAllocatorRef = const CFOpaqueAllocator*;
using CFIndex = long;
using CFTypeID = unsigned long;

struct CFRange {
  CFIndex location;
  CFIndex length;
};
CFRange CFRangeMake(CFIndex location, CFIndex length);

// Only the default allocator exists.
extern const CFAllocatorRef kCFAllocatorDefault;

// Callback sets for dictionaries that retain their keys and values; the
// only kind this layer makes.
struct CFDictionaryKeyCallBacks {
  int version;
};
struct CFDictionaryValueCallBacks {
  int version;
};
extern const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks;
extern const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks;

// Shared constants; retaining and releasing them does nothing.
extern const CFBooleanRef kCFBooleanTrue;
extern const CFBooleanRef kCFBooleanFalse;

CFTypeID CFGetTypeID(CFTypeRef value);
CFTypeID CFDataGetTypeID();
CFTypeID CFStringGetTypeID();
CFTypeID CFNumberGetTypeID();
CFTypeID CFBooleanGetTypeID();
CFTypeID CFDictionaryGetTypeID();

// Adds or drops one reference; the last release frees the value. Both
// ignore null.
CFTypeRef CFRetain(CFTypeRef value);
void CFRelease(CFTypeRef value);
// Structural equality: same kind and same contents.
bool CFEqual(CFTypeRef a, CFTypeRef b);

// Data: a copy of `length` bytes. The accessors answer 0 or null for a value
// that is not data.
CFDataRef CFDataCreate(CFAllocatorRef allocator,
                       const uint8_t* bytes,
                       CFIndex length);
CFIndex CFDataGetLength(CFDataRef data);
const uint8_t* CFDataGetBytePtr(CFDataRef data);
// Copies the bytes of `range`; a range outside the data copies nothing.
void CFDataGetBytes(CFDataRef data, CFRange range, uint8_t* buffer);

// Strings hold UTF-8 text. A constant string from CFSTR lives for the
// process and is shared by every call with the same text.
CFStringRef CFStringCreateWithCString(CFAllocatorRef allocator,
                                      const char* text);
CFStringRef CFSTR(const char* text);
// The text; "" for a value that is not a string.
std::string CFStringGetStdString(CFStringRef string);

CFNumberRef CFNumberCreateInt64(CFAllocatorRef allocator, int64_t value);
// False for a value that is not a number.
bool CFNumberGetInt64(CFNumberRef number, int64_t* value);

bool CFBooleanGetValue(CFBooleanRef boolean);

// Dictionaries keyed by string value. Setting retains the key and the value
// and releases a value it replaces. Returns null while a test makes
// creation fail (ScopedCFCreateFailure).
CFMutableDictionaryRef CFDictionaryCreateMutable(
    CFAllocatorRef allocator,
    CFIndex capacity,
    const CFDictionaryKeyCallBacks* key_callbacks,
    const CFDictionaryValueCallBacks* value_callbacks);
void CFDictionarySetValue(CFMutableDictionaryRef dictionary,
                          const void* key,
                          const void* value);
// True and the value (not retained) when `key` is present.
bool CFDictionaryGetValueIfPresent(CFDictionaryRef dictionary,
                                   const void* key,
                                   const void** value);
// The value (not retained), or null.
const void* CFDictionaryGetValue(CFDictionaryRef dictionary, const void* key);
CFIndex CFDictionaryGetCount(CFDictionaryRef dictionary);
// Fills `keys` and `values` (each null or room for CFDictionaryGetCount
// entries) in insertion order; nothing is retained.
void CFDictionaryGetKeysAndValues(CFDictionaryRef dictionary,
                                  const void** keys,
                                  const void** values);
// A new dictionary holding the same keys and values; null for a value that
// is not a dictionary.
CFMutableDictionaryRef CFDictionaryCreateMutableCopy(
    CFAllocatorRef allocator,
    CFIndex capacity,
    CFDictionaryRef dictionary);

// Values currently alive (made and not yet freed), constants excluded; lets
// tests see that every value handed out was released.
long cf_live_values();

// While alive, CFDictionaryCreateMutable and CFDictionaryCreateMutableCopy
// return null, after `succeed_first` calls that still succeed. Restores the
// previous behaviour on destruction. Not for use across threads.
class ScopedCFCreateFailure {
 public:
  explicit ScopedCFCreateFailure(int succeed_first = 0);
  ~ScopedCFCreateFailure();
  ScopedCFCreateFailure(const ScopedCFCreateFailure&) = delete;
  ScopedCFCreateFailure& operator=(const ScopedCFCreateFailure&) = delete;

 private:
  int previous_;
};

}  // namespace platform

#endif  // PLATFORM_CF_VALUES_H_
