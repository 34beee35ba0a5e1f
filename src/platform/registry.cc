/*
 * Serves I/O Kit-style queries over a Registry through numbered handles kept in one table under a
 * mutex. Each query takes current_registry(), which is the innermost override or a freshly built
 * picture of the host. It wraps results in HandleObjects that hold that registry by shared_ptr, so
 * a handle stays usable after its override ends. The usual order is IOServiceMatching, then
 * IOServiceGetMatchingServices, then IOIteratorNext until it returns 0, then the property and
 * parent calls on each entry. Every handle, iterators included, must end with IOObjectRelease, and
 * registry_open_objects counts those still open.
 */
#include "platform/registry.h"

#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

namespace {

// The port that IOMasterPort hands out; is_main_port accepts this port or kIOMasterPortDefault.
constexpr mach_port_t kMainPort = 0xb03;

// The innermost ScopedRegistryOverride's registry, or empty when queries should read the host.
std::shared_ptr<Registry> g_override;

// What a handle stands for: one entry, or an iterator over entries. Either
// keeps its registry alive.
struct HandleObject {
  // Shared with every other handle made from the same query, so the picture lives until its last
  // handle is released.
  std::shared_ptr<const Registry> registry;
  int node = -1;
  bool is_iterator = false;
  // Indices of the matching entries, fixed when the iterator is made; position is the next one
  // that IOIteratorNext returns.
  std::vector<int> items;
  size_t position = 0;
};

std::mutex& handles_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<io_object_t, HandleObject>& handles() {
  // Allocated and never destroyed, so handles released during static destruction still find the
  // table.
  static auto* table = new std::map<io_object_t, HandleObject>();
  return *table;
}

// Read and advanced only inside make_handle, under handles_mutex.
io_object_t g_next_handle = 0x1001;

io_object_t make_handle(HandleObject object) {
  std::lock_guard<std::mutex> lock(handles_mutex());
  io_object_t handle = g_next_handle++;
  // After wrapping, numbering restarts at 0x1001, so 0 (meaning none) is never handed out.
  if (g_next_handle == 0)
    g_next_handle = 0x1001;
  handles()[handle] = std::move(object);
  return handle;
}

// A copy of the entry behind `handle` (registry and index); false for an
// unknown handle or an iterator.
bool find_entry(io_object_t handle,
                std::shared_ptr<const Registry>* registry,
                int* node) {
  // The registry is copied out under the lock, so the caller can use it even if another thread
  // releases the handle meanwhile.
  std::lock_guard<std::mutex> lock(handles_mutex());
  auto it = handles().find(handle);
  if (it == handles().end() || it->second.is_iterator)
    return false;
  *registry = it->second.registry;
  *node = it->second.node;
  return true;
}

bool is_main_port(mach_port_t port) {
  return port == kIOMasterPortDefault || port == kMainPort;
}

// True when `have` holds every key of `wanted` with an equal value.
bool properties_match(CFDictionaryRef wanted, CFDictionaryRef have) {
  // An empty `wanted` matches every entry. A value present under the same key but not CFEqual
  // fails the match.
  const CFIndex count = CFDictionaryGetCount(wanted);
  std::vector<const void*> keys(static_cast<size_t>(count));
  std::vector<const void*> values(static_cast<size_t>(count));
  CFDictionaryGetKeysAndValues(wanted, keys.data(), values.data());
  for (CFIndex i = 0; i < count; ++i) {
    const void* actual = nullptr;
    if (!CFDictionaryGetValueIfPresent(have, keys[static_cast<size_t>(i)],
                                       &actual) ||
        !CFEqual(values[static_cast<size_t>(i)], actual)) {
      return false;
    }
  }
  return true;
}

}  // namespace

const mach_port_t kIOMasterPortDefault = MACH_PORT_NULL;
const char kIOServicePlane[] = "IOService";
const char kIODeviceTreePlane[] = "IODeviceTree";

// The dictionary retains its keys and values through the CF type callbacks; the destructor
// releases the dictionary.
RegistryNode::RegistryNode(std::string class_name)
    : class_name(std::move(class_name)),
      properties(CFDictionaryCreateMutable(kCFAllocatorDefault,
                                           0,
                                           &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks)) {}

RegistryNode::~RegistryNode() {
  CFRelease(properties);
}

void RegistryNode::set_data(const std::string& key, const std::string& bytes) {
  CFDataRef data = CFDataCreate(kCFAllocatorDefault,
                                reinterpret_cast<const uint8_t*>(bytes.data()),
                                static_cast<CFIndex>(bytes.size()));
  CFDictionarySetValue(properties, CFSTR(key.c_str()), data);
  // The dictionary holds its own reference, so the creation reference is dropped here. set_string
  // and set_number do the same.
  CFRelease(data);
}

void RegistryNode::set_string(const std::string& key, const std::string& text) {
  CFStringRef string =
      CFStringCreateWithCString(kCFAllocatorDefault, text.c_str());
  CFDictionarySetValue(properties, CFSTR(key.c_str()), string);
  CFRelease(string);
}

void RegistryNode::set_bool(const std::string& key, bool flag) {
  CFDictionarySetValue(properties, CFSTR(key.c_str()),
                       flag ? kCFBooleanTrue : kCFBooleanFalse);
}

void RegistryNode::set_number(const std::string& key, int64_t number) {
  CFNumberRef value = CFNumberCreateInt64(kCFAllocatorDefault, number);
  CFDictionarySetValue(properties, CFSTR(key.c_str()), value);
  CFRelease(value);
}

Registry::Registry() = default;
Registry::~Registry() = default;

// The parent index is not checked here; IORegistryEntryGetParentEntry checks its range when asked.
// The first add returns 0.
int Registry::add(const std::string& class_name, int parent) {
  nodes_.push_back(std::make_unique<RegistryNode>(class_name));
  nodes_.back()->parent = parent;
  return size() - 1;
}

std::shared_ptr<const Registry> current_registry() {
  if (g_override)
    return g_override;
  // Without an override, each call builds a whole new picture, so entries from two queries come
  // from different pictures.
  return build_host_registry();
}

ScopedRegistryOverride::ScopedRegistryOverride(
    std::shared_ptr<Registry> registry)
    : registry_(std::move(registry)), previous_(g_override) {
  g_override = registry_;
}

ScopedRegistryOverride::~ScopedRegistryOverride() {
  g_override = previous_;
}

kern_return_t IOMasterPort(mach_port_t, mach_port_t* main_port) {
  if (main_port == nullptr)
    return kIOReturnBadArgument;
  // Only an installed override can inject this failure; the host registry is not built for it.
  if (g_override && g_override->master_port_error != KERN_SUCCESS) {
    return g_override->master_port_error;
  }
  *main_port = mach_port_add_send_right(kMainPort);
  return KERN_SUCCESS;
}

CFMutableDictionaryRef IOServiceMatching(const char* name) {
  // Matching failure is injected only by an override.
  if (name == nullptr || (g_override && g_override->matching_fails))
    return nullptr;
  CFMutableDictionaryRef matching = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
      &kCFTypeDictionaryValueCallBacks);
  if (matching == nullptr)
    return nullptr;
  CFStringRef class_name = CFStringCreateWithCString(kCFAllocatorDefault, name);
  CFDictionarySetValue(matching, CFSTR("IOProviderClass"), class_name);
  CFRelease(class_name);
  return matching;
}

kern_return_t IOServiceGetMatchingServices(mach_port_t main_port,
                                           CFDictionaryRef matching,
                                           io_iterator_t* iterator) {
  if (matching == nullptr || iterator == nullptr || !is_main_port(main_port)) {
    CFRelease(matching);
    return kIOReturnBadArgument;
  }
  // Resolved once, so the whole match and the iterator it yields see one picture.
  std::shared_ptr<const Registry> registry = current_registry();
  if (registry->matching_services_error != KERN_SUCCESS) {
    CFRelease(matching);
    return registry->matching_services_error;
  }
  const std::string wanted_class =
      CFStringGetStdString(static_cast<CFStringRef>(
          CFDictionaryGetValue(matching, CFSTR("IOProviderClass"))));
  const auto* property_match = static_cast<CFDictionaryRef>(
      CFDictionaryGetValue(matching, CFSTR("IOPropertyMatch")));
  // A present IOPropertyMatch that is not a dictionary is rejected, and `matching` is still
  // released.
  if (property_match != nullptr &&
      CFGetTypeID(property_match) != CFDictionaryGetTypeID()) {
    CFRelease(matching);
    return kIOReturnBadArgument;
  }

  HandleObject object;
  object.registry = registry;
  object.is_iterator = true;
  // Entries are taken in registry order. An empty result still yields an iterator handle, whose
  // first IOIteratorNext returns 0 and which must still be released.
  for (int i = 0; i < registry->size(); ++i) {
    const RegistryNode& node = registry->node(i);
    if (node.class_name != wanted_class)
      continue;
    if (property_match != nullptr &&
        !properties_match(property_match, node.properties))
      continue;
    object.items.push_back(i);
  }
  CFRelease(matching);
  *iterator = make_handle(std::move(object));
  return KERN_SUCCESS;
}

// The entry is copied under the lock and its handle is made after unlocking, because make_handle
// takes the same non-recursive mutex.
io_object_t IOIteratorNext(io_iterator_t iterator) {
  HandleObject entry;
  {
    std::lock_guard<std::mutex> lock(handles_mutex());
    auto it = handles().find(iterator);
    if (it == handles().end() || !it->second.is_iterator)
      return 0;
    HandleObject& object = it->second;
    // An exhausted iterator keeps returning 0 and stays open until it is released.
    if (object.position >= object.items.size())
      return 0;
    entry.registry = object.registry;
    entry.node = object.items[object.position++];
  }
  return make_handle(std::move(entry));
}

io_registry_entry_t IORegistryEntryFromPath(mach_port_t main_port,
                                            const char* path) {
  if (path == nullptr || !is_main_port(main_port))
    return 0;
  std::shared_ptr<const Registry> registry = current_registry();
  for (int i = 0; i < registry->size(); ++i) {
    // Entries without a path never match, even for an empty path argument; the first match in
    // registry order wins.
    if (!registry->node(i).path.empty() && registry->node(i).path == path) {
      HandleObject entry;
      entry.registry = registry;
      entry.node = i;
      return make_handle(std::move(entry));
    }
  }
  return 0;
}

CFTypeRef IORegistryEntryCreateCFProperty(io_registry_entry_t entry,
                                          CFStringRef key,
                                          CFAllocatorRef,
                                          IOOptionBits) {
  std::shared_ptr<const Registry> registry;
  int node = -1;
  // Iterator handles are refused by find_entry, so only entry handles have properties.
  if (key == nullptr || !find_entry(entry, &registry, &node))
    return nullptr;
  const void* value = nullptr;
  if (!CFDictionaryGetValueIfPresent(registry->node(node).properties, key,
                                     &value)) {
    return nullptr;
  }
  // The caller owns the returned reference; the allocator and options are ignored.
  return CFRetain(value);
}

kern_return_t IORegistryEntryCreateCFProperties(
    io_registry_entry_t entry,
    CFMutableDictionaryRef* properties,
    CFAllocatorRef,
    IOOptionBits) {
  std::shared_ptr<const Registry> registry;
  int node = -1;
  // An injected properties_error is returned before anything is copied, and *properties is left
  // untouched.
  if (properties == nullptr || !find_entry(entry, &registry, &node))
    return kIOReturnBadArgument;
  const RegistryNode& source = registry->node(node);
  if (source.properties_error != KERN_SUCCESS)
    return source.properties_error;
  // The caller gets its own dictionary over the same (immutable) values.
  CFMutableDictionaryRef copy =
      CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, source.properties);
  if (copy == nullptr)
    return kIOReturnNoMemory;
  *properties = copy;
  return KERN_SUCCESS;
}

kern_return_t IORegistryEntryGetParentEntry(io_registry_entry_t entry,
                                            const char* plane,
                                            io_registry_entry_t* parent) {
  std::shared_ptr<const Registry> registry;
  int node = -1;
  if (parent == nullptr || plane == nullptr ||
      !find_entry(entry, &registry, &node)) {
    return kIOReturnBadArgument;
  }
  const RegistryNode& child = registry->node(node);
  // The injected parent_error wins even when the plane or the parent would fail.
  if (child.parent_error != KERN_SUCCESS)
    return child.parent_error;
  // Only the service plane has parents: any other plane, a parent of -1 or an index outside the
  // registry gives kIOReturnNoDevice.
  if (std::strcmp(plane, kIOServicePlane) != 0 || child.parent < 0 ||
      child.parent >= registry->size()) {
    return kIOReturnNoDevice;
  }
  HandleObject object;
  object.registry = registry;
  object.node = child.parent;
  *parent = make_handle(std::move(object));
  return KERN_SUCCESS;
}

// An unknown or already released handle gives kIOReturnBadArgument. Releasing an iterator leaves
// the entry handles it gave out open.
kern_return_t IOObjectRelease(io_object_t object) {
  HandleObject released;
  {
    std::lock_guard<std::mutex> lock(handles_mutex());
    auto it = handles().find(object);
    if (it == handles().end())
      return kIOReturnBadArgument;
    released = std::move(it->second);
    handles().erase(it);
  }
  // The registry may be freed here, outside the lock.
  return KERN_SUCCESS;
}

// Counts entry handles and iterators alike.
int registry_open_objects() {
  std::lock_guard<std::mutex> lock(handles_mutex());
  return static_cast<int>(handles().size());
}

}  // namespace platform
