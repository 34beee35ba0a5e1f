/*
 * Tests the platform layer's CoreFoundation-style values, Mach send-right counting, IOKit-style
 * registry lookups, the registry built from a Linux host's /sys, /proc and firmware table, and
 * kernel-release parsing behind ProcessInfo. Most fixtures derive from LeakCheckedTest, which
 * compares live-value and open-handle counts before and after each test, so every test must
 * release what it creates. RegistryTest builds a small registry in memory and installs it with
 * ScopedRegistryOverride so the IOKit calls read it. HostRegistryTest points host-file reads at a
 * temporary directory and supplies the firmware table through ScopedSmbiosTable. Failures are
 * injected through fields on Registry and through scoped guards.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/cf_values.h"
#include "platform/host_files.h"
#include "platform/mach.h"
#include "platform/process_info.h"

namespace {

using namespace platform;

// Returns the bytes of a CFData as a string. An empty data reports a null byte pointer (checked
// below), so that case becomes an empty string instead of a string built from a null pointer.
std::string data_bytes(CFTypeRef value) {
  auto data = static_cast<CFDataRef>(value);
  const uint8_t* bytes = CFDataGetBytePtr(data);
  return bytes == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(bytes),
                           static_cast<size_t>(CFDataGetLength(data)));
}

// Creates a new CFData from the string's bytes, embedded NULs included. The caller owns the
// reference and must CFRelease it, or the leak check fails.
CFDataRef make_data(const std::string& bytes) {
  return CFDataCreate(kCFAllocatorDefault,
                      reinterpret_cast<const uint8_t*>(bytes.data()),
                      static_cast<CFIndex>(bytes.size()));
}

// Snapshots how many CF values are alive and how many registry objects are open in SetUp. TearDown
// expects both counts back at those numbers, so every reference a test creates must be released by
// the end of the test.
class LeakCheckedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    values_ = cf_live_values();
    objects_ = registry_open_objects();
  }
  // Subclasses call this last, after dropping their own objects; anything still held at that point
  // shows up as a leak.
  void TearDown() override {
    EXPECT_EQ(values_, cf_live_values()) << "values leaked";
    EXPECT_EQ(objects_, registry_open_objects()) << "handles leaked";
  }

  long values_ = 0;
  int objects_ = 0;
};

using CFValuesTest = LeakCheckedTest;

TEST_F(CFValuesTest, DataKeepsItsOwnCopy) {
  std::string bytes("a\0b", 3);
  CFDataRef data = make_data(bytes);
  // Changing the source after creation must not change the data, which shows the bytes were
  // copied.
  bytes[0] = 'z';
  EXPECT_EQ(3, CFDataGetLength(data));
  EXPECT_EQ(std::string("a\0b", 3), data_bytes(data));
  EXPECT_EQ(CFDataGetTypeID(), CFGetTypeID(data));

  uint8_t buffer[3] = {9, 9, 9};
  // Range {1, 2} covers indexes 1 and 2 of "a\0b", so buffer becomes {0, 'b', 9}.
  CFDataGetBytes(data, CFRangeMake(1, 2), buffer);
  EXPECT_EQ(0, buffer[0]);
  EXPECT_EQ('b', buffer[1]);
  // Ranges outside the data copy nothing.
  buffer[0] = 7;
  // {2, 2} would end at 4, past length 3; {-1, 1} starts before the data; {4, 0} starts past the
  // end even though it asks for nothing. None of them may touch buffer[0].
  CFDataGetBytes(data, CFRangeMake(2, 2), buffer);
  CFDataGetBytes(data, CFRangeMake(-1, 1), buffer);
  CFDataGetBytes(data, CFRangeMake(4, 0), buffer);
  EXPECT_EQ(7, buffer[0]);
  CFRelease(data);

  CFDataRef empty = make_data("");
  EXPECT_EQ(0, CFDataGetLength(empty));
  // An empty data has a null byte pointer, which is why data_bytes checks for null.
  EXPECT_EQ(nullptr, CFDataGetBytePtr(empty));
  CFRelease(empty);
}

// Casting one kind to another checks that each accessor tests the runtime kind. Wrong kinds give
// 0, null, false or "", and a refused CFNumberGetInt64 leaves its output untouched.
TEST_F(CFValuesTest, AccessorsRefuseOtherKinds) {
  CFStringRef text = CFStringCreateWithCString(kCFAllocatorDefault, "text");
  auto as_data = reinterpret_cast<CFDataRef>(text);
  EXPECT_EQ(0, CFDataGetLength(as_data));
  EXPECT_EQ(nullptr, CFDataGetBytePtr(as_data));
  int64_t number = 5;
  EXPECT_FALSE(CFNumberGetInt64(reinterpret_cast<CFNumberRef>(text), &number));
  EXPECT_EQ(5, number);
  EXPECT_EQ(
      "", CFStringGetStdString(reinterpret_cast<CFStringRef>(kCFBooleanTrue)));
  EXPECT_EQ("text", CFStringGetStdString(text));
  EXPECT_EQ(0, CFDataGetLength(nullptr));
  CFRelease(text);
  // Releasing null is accepted and does nothing.
  CFRelease(nullptr);
}

TEST_F(CFValuesTest, RetainAndRelease) {
  CFDataRef data = make_data("x");
  // Counts are relative to the SetUp snapshot, so values alive from elsewhere don't matter.
  EXPECT_EQ(values_ + 1, cf_live_values());
  // CFRetain returns its argument with one more reference. The first release only drops back to
  // one owner, so the value stays alive until the second release.
  EXPECT_EQ(data, CFRetain(data));
  CFRelease(data);
  EXPECT_EQ(values_ + 1, cf_live_values());
  CFRelease(data);
  EXPECT_EQ(values_, cf_live_values());
  // Constants are never freed.
  CFRelease(kCFBooleanTrue);
  CFRelease(CFSTR("constant"));
  EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
  EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
  EXPECT_EQ(CFSTR("constant"), CFSTR("constant"));
  EXPECT_EQ("constant", CFStringGetStdString(CFSTR("constant")));
}

TEST_F(CFValuesTest, Equality) {
  CFDataRef a = make_data("abc");
  CFDataRef b = make_data("abc");
  CFDataRef c = make_data("abd");
  CFStringRef s = CFStringCreateWithCString(kCFAllocatorDefault, "abc");
  CFNumberRef n1 = CFNumberCreateInt64(kCFAllocatorDefault, 1);
  CFNumberRef n2 = CFNumberCreateInt64(kCFAllocatorDefault, 1);
  EXPECT_TRUE(CFEqual(a, b));
  EXPECT_FALSE(CFEqual(a, c));
  // Equality compares the kind as well as the content, so a string and a data holding the same
  // three bytes are unequal.
  EXPECT_FALSE(CFEqual(a, s));  // same bytes, other kind
  EXPECT_TRUE(CFEqual(s, CFSTR("abc")));
  EXPECT_TRUE(CFEqual(n1, n2));
  EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
  EXPECT_FALSE(CFEqual(a, nullptr));
  for (CFTypeRef value :
       {static_cast<CFTypeRef>(a), static_cast<CFTypeRef>(b),
        static_cast<CFTypeRef>(c), static_cast<CFTypeRef>(s),
        static_cast<CFTypeRef>(n1), static_cast<CFTypeRef>(n2)}) {
    CFRelease(value);
  }
}

TEST_F(CFValuesTest, DictionariesRetainKeysAndValues) {
  CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
      &kCFTypeDictionaryValueCallBacks);
  ASSERT_NE(nullptr, dictionary);
  CFStringRef key = CFStringCreateWithCString(kCFAllocatorDefault, "key");
  CFDataRef first = make_data("1");
  // The dictionary retains both key and value, so the local references can be released at once and
  // the entry stays valid.
  CFDictionarySetValue(dictionary, key, first);
  CFRelease(first);
  CFRelease(key);
  // Looked up by an equal key, not the same object.
  const void* found = nullptr;
  ASSERT_TRUE(CFDictionaryGetValueIfPresent(dictionary, CFSTR("key"), &found));
  EXPECT_EQ("1", data_bytes(found));
  EXPECT_FALSE(
      CFDictionaryGetValueIfPresent(dictionary, CFSTR("other"), &found));
  EXPECT_EQ(nullptr, CFDictionaryGetValue(dictionary, CFSTR("other")));

  // Setting an existing key replaces (and releases) the old value.
  CFDataRef second = make_data("2");
  CFDictionarySetValue(dictionary, CFSTR("key"), second);
  CFRelease(second);
  EXPECT_EQ(1, CFDictionaryGetCount(dictionary));
  EXPECT_EQ("2", data_bytes(CFDictionaryGetValue(dictionary, CFSTR("key"))));

  CFMutableDictionaryRef copy =
      CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, dictionary);
  CFDictionarySetValue(copy, CFSTR("more"), kCFBooleanTrue);
  EXPECT_EQ(1, CFDictionaryGetCount(dictionary));
  EXPECT_EQ(2, CFDictionaryGetCount(copy));
  // The mutable copy is independent: adding to it leaves the source at one entry.
  EXPECT_FALSE(CFEqual(copy, dictionary));
  const void* keys[2] = {};
  const void* values[2] = {};
  // Entries come back in insertion order, so the original key is first and "more" second; the
  // arrays are sized to the copy's count.
  CFDictionaryGetKeysAndValues(copy, keys, values);
  EXPECT_EQ("key", CFStringGetStdString(static_cast<CFStringRef>(keys[0])));
  EXPECT_EQ(kCFBooleanTrue, values[1]);
  CFRelease(copy);
  CFRelease(dictionary);
}

TEST_F(CFValuesTest, CreationFailureCanBeInjected) {
  {
    // The guard lets one creation succeed. After that, creating and copying dictionaries return
    // null until the guard leaves scope.
    ScopedCFCreateFailure failure(1);
    CFMutableDictionaryRef ok = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    EXPECT_NE(nullptr, ok);
    EXPECT_EQ(nullptr,
              CFDictionaryCreateMutable(kCFAllocatorDefault, 0,
                                        &kCFTypeDictionaryKeyCallBacks,
                                        &kCFTypeDictionaryValueCallBacks));
    EXPECT_EQ(nullptr,
              CFDictionaryCreateMutableCopy(kCFAllocatorDefault, 0, ok));
    CFRelease(ok);
  }
  // Once the guard has ended, creation works again.
  CFMutableDictionaryRef after = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
      &kCFTypeDictionaryValueCallBacks);
  EXPECT_NE(nullptr, after);
  CFRelease(after);
}

// The port name starts with no rights, so the first deallocate reports an invalid name.
TEST(MachTest, SendRightsAreCounted) {
  const mach_port_t port = 0x7777;
  EXPECT_EQ(KERN_INVALID_NAME, mach_port_deallocate(mach_task_self(), port));
  mach_port_add_send_right(port);
  mach_port_add_send_right(port);
  EXPECT_EQ(2, mach_port_send_rights(port));
  // A task other than mach_task_self() is refused, and the count of two is untouched for the next
  // calls.
  EXPECT_EQ(KERN_INVALID_ARGUMENT,
            mach_port_deallocate(mach_task_self() + 1, port));
  EXPECT_EQ(KERN_SUCCESS, mach_port_deallocate(mach_task_self(), port));
  EXPECT_EQ(KERN_SUCCESS, mach_port_deallocate(mach_task_self(), port));
  // Two rights allow two successful deallocations; the third finds none left.
  EXPECT_EQ(KERN_INVALID_NAME, mach_port_deallocate(mach_task_self(), port));
  // Deallocating MACH_PORT_NULL succeeds and does nothing.
  EXPECT_EQ(KERN_SUCCESS,
            mach_port_deallocate(mach_task_self(), MACH_PORT_NULL));
}

// Two controller/interface pairs are added in the order A then B, plus a parentless memory node
// reachable by its device-tree path. The order of add calls matters because matching returns
// services in insertion order.
class RegistryTest : public LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    registry_ = std::make_shared<Registry>();
    // Two controllers, each with an interface; a memory node in the device
    // tree.
    controller_a_ = registry_->add("IOEthernetController");
    registry_->node(controller_a_).set_data("IOMACAddress", "AAAAAA");
    interface_a_ = registry_->add("IOEthernetInterface", controller_a_);
    registry_->node(interface_a_).set_bool("IOPrimaryInterface", false);
    registry_->node(interface_a_).set_string("BSD Name", "en1");
    controller_b_ = registry_->add("IOEthernetController");
    registry_->node(controller_b_).set_data("IOMACAddress", "BBBBBB");
    interface_b_ = registry_->add("IOEthernetInterface", controller_b_);
    registry_->node(interface_b_).set_bool("IOPrimaryInterface", true);
    registry_->node(interface_b_).set_string("BSD Name", "en0");
    registry_->node(interface_b_).set_number("IOMaxTransferUnit", 1500);
    const int memory = registry_->add("IOService");
    registry_->node(memory).path = "IODeviceTree:/memory";
    registry_->node(memory).set_data("dimm-types", "DDR4");
    // Installed last, once the tree is complete, so IOKit calls in the test body see this
    // registry.
    override_ = std::make_unique<ScopedRegistryOverride>(registry_);
  }
  void TearDown() override {
    // The override and the registry are dropped before the base check, so the registry's property
    // values are freed before the live counts are compared.
    override_.reset();
    registry_.reset();
    LeakCheckedTest::TearDown();
  }

  // The BSD names of every service matching `matching`, in order.
  std::vector<std::string> names(CFDictionaryRef matching) {
    std::vector<std::string> result;
    io_iterator_t iterator = 0;
    // The call takes ownership of `matching`, so callers pass a fresh IOServiceMatching result and
    // never release it themselves.
    EXPECT_EQ(KERN_SUCCESS, IOServiceGetMatchingServices(kIOMasterPortDefault,
                                                         matching, &iterator));
    // IOIteratorNext returns 0 when exhausted, which ends the loop. Each service it returns is an
    // owned handle and is released below.
    while (io_object_t service = IOIteratorNext(iterator)) {
      CFTypeRef name = IORegistryEntryCreateCFProperty(
          service, CFSTR("BSD Name"), kCFAllocatorDefault, 0);
      result.push_back(CFStringGetStdString(static_cast<CFStringRef>(name)));
      CFRelease(name);
      IOObjectRelease(service);
    }
    // An exhausted iterator keeps returning 0.
    EXPECT_EQ(0u, IOIteratorNext(iterator));
    IOObjectRelease(iterator);
    return result;
  }

  std::shared_ptr<Registry> registry_;
  std::unique_ptr<ScopedRegistryOverride> override_;
  int controller_a_ = 0, interface_a_ = 0, controller_b_ = 0, interface_b_ = 0;
};

TEST_F(RegistryTest, MatchingByClassAndProperties) {
  // Class matching is exact and follows insertion order: A's en1 comes before B's en0, and the
  // prefix "IOEthernet" matches nothing.
  EXPECT_EQ((std::vector<std::string>{"en1", "en0"}),
            names(IOServiceMatching("IOEthernetInterface")));
  EXPECT_TRUE(names(IOServiceMatching("IOEthernet")).empty());

  // An IOPropertyMatch on the boolean selects exactly one interface: true gives en0 and false
  // gives en1.
  for (bool primary : {true, false}) {
    CFMutableDictionaryRef matching = IOServiceMatching("IOEthernetInterface");
    CFMutableDictionaryRef properties = CFDictionaryCreateMutable(
        kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
        &kCFTypeDictionaryValueCallBacks);
    CFDictionarySetValue(properties, CFSTR("IOPrimaryInterface"),
                         primary ? kCFBooleanTrue : kCFBooleanFalse);
    // matching retains properties, so the local reference can be released and the dictionary lives
    // on inside matching.
    CFDictionarySetValue(matching, CFSTR("IOPropertyMatch"), properties);
    CFRelease(properties);
    EXPECT_EQ(std::vector<std::string>{primary ? "en0" : "en1"},
              names(matching));
  }

  // Every pair must match, numbers included.
  CFMutableDictionaryRef matching = IOServiceMatching("IOEthernetInterface");
  CFMutableDictionaryRef properties = CFDictionaryCreateMutable(
      kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
      &kCFTypeDictionaryValueCallBacks);
  // MTU 1500 is set only on en0, while BSD Name asks for en1. No node satisfies both pairs, so the
  // result is empty.
  CFNumberRef mtu = CFNumberCreateInt64(kCFAllocatorDefault, 1500);
  CFDictionarySetValue(properties, CFSTR("IOMaxTransferUnit"), mtu);
  CFDictionarySetValue(properties, CFSTR("BSD Name"), CFSTR("en1"));
  CFRelease(mtu);
  CFDictionarySetValue(matching, CFSTR("IOPropertyMatch"), properties);
  CFRelease(properties);
  EXPECT_TRUE(names(matching).empty());
}

TEST_F(RegistryTest, MatchingConsumesTheDictionaryOnFailure) {
  // With the error injected the call fails, but it must still release the matching dictionary it
  // received. The TearDown leak check is what proves this.
  registry_->matching_services_error = kIOReturnNoMemory;
  io_iterator_t iterator = 0;
  EXPECT_EQ(kIOReturnNoMemory, IOServiceGetMatchingServices(
                                   kIOMasterPortDefault,
                                   IOServiceMatching("IOService"), &iterator));
  // A null matching dictionary is refused, and the iterator stays 0.
  EXPECT_EQ(
      kIOReturnBadArgument,
      IOServiceGetMatchingServices(kIOMasterPortDefault, nullptr, &iterator));
  EXPECT_EQ(0u, iterator);
  // Makes IOServiceMatching itself return null.
  registry_->matching_fails = true;
  EXPECT_EQ(nullptr, IOServiceMatching("IOService"));
  // Leak checks in TearDown.
}

TEST_F(RegistryTest, ParentsAndPaths) {
  io_iterator_t iterator = 0;
  ASSERT_EQ(KERN_SUCCESS,
            IOServiceGetMatchingServices(
                kIOMasterPortDefault, IOServiceMatching("IOEthernetInterface"),
                &iterator));
  // The first interface in insertion order is interface_a_; its parent in the service plane is
  // controller_a_.
  io_object_t service = IOIteratorNext(iterator);
  io_registry_entry_t parent = 0;
  ASSERT_EQ(KERN_SUCCESS,
            IORegistryEntryGetParentEntry(service, kIOServicePlane, &parent));
  CFTypeRef address = IORegistryEntryCreateCFProperty(
      parent, CFSTR("IOMACAddress"), kCFAllocatorDefault, 0);
  EXPECT_EQ("AAAAAA", data_bytes(address));
  // The property is its own reference, so it stays readable after the parent handle is released.
  IOObjectRelease(parent);
  // The property outlives the entry it came from.
  EXPECT_EQ("AAAAAA", data_bytes(address));
  CFRelease(address);

  io_registry_entry_t none = 0;
  // Interfaces have no parent in the device-tree plane.
  EXPECT_NE(KERN_SUCCESS,
            IORegistryEntryGetParentEntry(service, kIODeviceTreePlane, &none));
  // The error is injected on interface_a_'s node. The parent lookup returns it and leaves the
  // output at 0.
  registry_->node(interface_a_).parent_error = kIOReturnNotFound;
  EXPECT_EQ(kIOReturnNotFound,
            IORegistryEntryGetParentEntry(service, kIOServicePlane, &none));
  EXPECT_EQ(0u, none);
  IOObjectRelease(service);
  IOObjectRelease(iterator);

  io_registry_entry_t memory =
      IORegistryEntryFromPath(kIOMasterPortDefault, "IODeviceTree:/memory");
  ASSERT_NE(0u, memory);
  io_registry_entry_t top = 0;
  // The memory node was added without a parent, so it has none in the service plane.
  EXPECT_NE(KERN_SUCCESS,
            IORegistryEntryGetParentEntry(memory, kIOServicePlane, &top));
  CFMutableDictionaryRef properties = nullptr;
  // The returned dictionary is the caller's own copy. Writing into it leaves the node's dimm-types
  // as "DDR4", as the read-back below shows.
  ASSERT_EQ(KERN_SUCCESS, IORegistryEntryCreateCFProperties(
                              memory, &properties, kCFAllocatorDefault, 0));
  // The caller's dictionary is its own.
  CFDictionarySetValue(properties, CFSTR("dimm-types"), kCFBooleanTrue);
  CFRelease(properties);
  CFTypeRef types = IORegistryEntryCreateCFProperty(memory, CFSTR("dimm-types"),
                                                    kCFAllocatorDefault, 0);
  EXPECT_EQ("DDR4", data_bytes(types));
  CFRelease(types);
  // A key the node lacks gives null rather than an empty value.
  EXPECT_EQ(nullptr, IORegistryEntryCreateCFProperty(
                         memory, CFSTR("dimm-speeds"), kCFAllocatorDefault, 0));
  IOObjectRelease(memory);

  // An unknown path and an empty path both give 0.
  EXPECT_EQ(0u, IORegistryEntryFromPath(kIOMasterPortDefault,
                                        "IODeviceTree:/nothing"));
  EXPECT_EQ(0u, IORegistryEntryFromPath(kIOMasterPortDefault, ""));
  // Releasing 0, or a handle that was already released, is reported as a bad argument.
  EXPECT_EQ(kIOReturnBadArgument, IOObjectRelease(0));
  EXPECT_EQ(kIOReturnBadArgument, IOObjectRelease(memory));  // already released
}

TEST_F(RegistryTest, MainPort) {
  mach_port_t port = 0;
  // IOMasterPort hands out a send right. The count is read before and after one deallocate to show
  // it drops by exactly one.
  ASSERT_EQ(KERN_SUCCESS, IOMasterPort(bootstrap_port, &port));
  EXPECT_NE(0u, port);
  const int rights = mach_port_send_rights(port);
  EXPECT_GE(rights, 1);
  // The returned port works in place of kIOMasterPortDefault.
  io_registry_entry_t memory =
      IORegistryEntryFromPath(port, "IODeviceTree:/memory");
  EXPECT_NE(0u, memory);
  IOObjectRelease(memory);
  EXPECT_EQ(KERN_SUCCESS, mach_port_deallocate(mach_task_self(), port));
  EXPECT_EQ(rights - 1, mach_port_send_rights(port));
  // The injected error is returned unchanged.
  registry_->master_port_error = kIOReturnError;
  EXPECT_EQ(kIOReturnError, IOMasterPort(bootstrap_port, &port));
}

TEST_F(RegistryTest, InnerOverrideWinsUntilItEnds) {
  {
    // An inner override with an empty registry hides the fixture's registry while in scope. Once
    // it ends, the fixture's registry is seen again.
    ScopedRegistryOverride inner(std::make_shared<Registry>());
    EXPECT_TRUE(names(IOServiceMatching("IOEthernetInterface")).empty());
  }
  EXPECT_EQ(2u, names(IOServiceMatching("IOEthernetInterface")).size());
}

// A small /sys and /proc tree in a fresh directory.
class HostRegistryTest : public LeakCheckedTest {
 protected:
  void SetUp() override {
    LeakCheckedTest::SetUp();
    // mkdtemp rewrites the X's in place, so dir must be a writable array.
    char dir[] = "/tmp/host_registry_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    root_ = dir;
    // Host-file reads resolve under root_ while this guard lives.
    host_root_ = std::make_unique<ScopedHostRoot>(root_);
  }
  void TearDown() override {
    host_root_.reset();
    // The host root is dropped before the directory tree is deleted.
    std::system(("rm -rf '" + root_ + "'").c_str());
    LeakCheckedTest::TearDown();
  }

  void write(const std::string& path, const std::string& text) {
    // Creates the parent directories first, because ofstream does not create them.
    std::system(
        ("mkdir -p \"$(dirname '" + root_ + "/" + path + "')\"").c_str());
    std::ofstream(root_ + "/" + path) << text;
  }
  // Writes the class, vendor and device files for one PCI slot, each ending in a newline.
  void add_pci(const std::string& slot,
               const char* class_code,
               const char* vendor,
               const char* device) {
    write("sys/bus/pci/devices/" + slot + "/class",
          std::string(class_code) + "\n");
    write("sys/bus/pci/devices/" + slot + "/vendor",
          std::string(vendor) + "\n");
    write("sys/bus/pci/devices/" + slot + "/device",
          std::string(device) + "\n");
  }
  void add_interface(const std::string& name,
                     const char* type,
                     const char* address) {
    write("sys/class/net/" + name + "/type", std::string(type) + "\n");
    write("sys/class/net/" + name + "/address", std::string(address) + "\n");
  }

  // Every node of `registry` with class `class_name`.
  static std::vector<const RegistryNode*> nodes(const Registry& registry,
                                                const std::string& class_name) {
    std::vector<const RegistryNode*> found;
    // The pointers point into registry, so they are usable only while it is alive and unchanged.
    for (int i = 0; i < registry.size(); ++i) {
      if (registry.node(i).class_name == class_name)
        found.push_back(&registry.node(i));
    }
    return found;
  }

  static std::string property(const RegistryNode* node, const char* key) {
    return data_bytes(CFDictionaryGetValue(node->properties, CFSTR(key)));
  }
  static bool has(const RegistryNode* node, const char* key) {
    return CFDictionaryGetValue(node->properties, CFSTR(key)) != nullptr;
  }

  std::string root_;
  std::unique_ptr<ScopedHostRoot> host_root_;
};

TEST_F(HostRegistryTest, PciDevicesWithDisplayNames) {
  // Slots are added out of order. The registry follows directory listing order, and the assertions
  // index by that order.
  add_pci("0000:00:02.0", "0x030000", "0x1234", "0x1111");  // named in pci.ids
  add_pci("0000:00:01.0", "0x020000", "0x8086", "0x100e");  // network: no model
  add_pci("0000:01:00.0", "0x030200", "0x10de",
          "0x2204");  // vendor known, device not
  add_pci("0000:02:00.0", "0x038000", "0xabcd",
          "0x0001");  // vendor unknown everywhere
  // A class that isn't hex makes the slot skipped, which leaves four PCI nodes.
  add_pci("0000:03:00.0", "garbage", "0x1", "0x2");  // skipped
  // The second place a database may live.
  write("usr/share/hwdata/pci.ids",
        "# comment\n"
        "1234  Technical Corp.\n"
        "\t1111  Emulated VGA Display\n"
        "\t\t1af4 1100  Subsystem\n"
        "10de  NVIDIA Corporation\n"
        "\t1eb8  TU104GL [Tesla T4]\n");
  // With no firmware table, only the sysfs files shape the registry.
  ScopedSmbiosTable no_table(std::nullopt);
  auto registry = build_host_registry();
  auto pci = nodes(*registry, "IOPCIDevice");
  ASSERT_EQ(4u, pci.size());
  // Directory order: 00:01.0, 00:02.0, 01:00.0, 02:00.0.
  EXPECT_EQ(std::string("\x00\x00\x02\x00", 4), property(pci[0], "class-code"));
  EXPECT_FALSE(has(pci[0], "model"));
  EXPECT_EQ(std::string("\x00\x00\x03\x00", 4), property(pci[1], "class-code"));
  // Vendor 0x1234 becomes 34 12 00 00.
  EXPECT_EQ(std::string("\x34\x12\x00\x00", 4), property(pci[1], "vendor-id"));
  // The model is the vendor name and the device name from pci.ids, joined by a space and ended by
  // a NUL that counts in the length: 15 + 1 + 20 + 1 = 37.
  EXPECT_EQ(std::string("Technical Corp. Emulated VGA Display\0", 37),
            property(pci[1], "model"));
  // The vendor is listed but device 2204 is not (only 1eb8 is), so the hex device id follows the
  // word "Device".
  EXPECT_EQ(std::string("NVIDIA Corporation Device 2204\0", 31),
            property(pci[2], "model"));
  // For an unknown vendor, the model falls back to the class name for class 0x0380, followed by
  // [vendor:device].
  EXPECT_EQ(std::string("Display controller [abcd:0001]\0", 31),
            property(pci[3], "model"));

  // Without a name database the vendor table and class name serve.
  std::remove((root_ + "/usr/share/hwdata/pci.ids").c_str());
  // Rebuilt after pci.ids is removed: the model becomes a vendor name, the class name and
  // [vendor:device], with the vendor names not taken from pci.ids.
  registry = build_host_registry();
  pci = nodes(*registry, "IOPCIDevice");
  EXPECT_EQ(std::string("QEMU VGA compatible controller [1234:1111]\0", 43),
            property(pci[1], "model"));
  EXPECT_EQ(std::string("NVIDIA 3D controller [10de:2204]\0", 33),
            property(pci[2], "model"));
}

TEST_F(HostRegistryTest, EthernetInterfacesAndTheDefaultRoute) {
  // eth0 and eth1 are Ethernet (type 1). lo's type 772 and bad's malformed address keep those two
  // out, leaving two interfaces.
  add_interface("eth0", "1", "02:42:ac:11:00:02");
  add_interface("eth1", "1", "52:54:00:12:34:56");
  add_interface("lo", "772", "00:00:00:00:00:00");
  add_interface("bad", "1", "zz:42");
  // Rows with Destination 00000000 are default routes. The first row is a subnet route, and the
  // second is a default route flagged 0002 without the up bit. The first up default route belongs
  // to eth1, so eth1 is primary even though a later eth0 row would also qualify.
  write("proc/net/route",
        "Iface\tDestination\tGateway "
        "\tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
        "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"
        "eth0\t00000000\t010200C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n"  // down
        "eth1\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n"
        "eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n");
  ScopedSmbiosTable no_table(std::nullopt);
  auto registry = build_host_registry();
  auto interfaces = nodes(*registry, "IOEthernetInterface");
  ASSERT_EQ(2u, interfaces.size());
  // interfaces[0] is eth0, in directory order.
  EXPECT_EQ(kCFBooleanFalse, CFDictionaryGetValue(interfaces[0]->properties,
                                                  CFSTR("IOPrimaryInterface")));
  EXPECT_EQ(kCFBooleanTrue, CFDictionaryGetValue(interfaces[1]->properties,
                                                 CFSTR("IOPrimaryInterface")));
  // Each interface's parent is its controller. The controller carries the MAC as six raw bytes
  // parsed from the address file.
  const RegistryNode& controller = registry->node(interfaces[1]->parent);
  EXPECT_EQ("IOEthernetController", controller.class_name);
  EXPECT_EQ(std::string("\x52\x54\x00\x12\x34\x56", 6),
            property(&controller, "IOMACAddress"));
}

TEST_F(HostRegistryTest, MemoryFromTheFirmwareTable) {
  // Two memory devices (type 17, length 0x17): one DDR4 at 2667, one
  // empty slot (size 0), then a DDR5 at 4800.
  auto device = [](uint16_t size, uint8_t type, uint16_t speed) {
    // Builds one type 17 structure. Bytes 0 and 1 are the type and the length; size sits at 0x0C,
    // memory type at 0x12 and speed at 0x15, with the two-byte fields little-endian. The two
    // trailing NULs end its empty string set.
    std::string s(0x17, '\0');
    s[0] = 17;
    s[1] = 0x17;
    s[0x0C] = static_cast<char>(size & 0xff);
    s[0x0D] = static_cast<char>(size >> 8);
    s[0x12] = static_cast<char>(type);
    s[0x15] = static_cast<char>(speed & 0xff);
    s[0x16] = static_cast<char>(speed >> 8);
    return s + std::string(2, '\0');
  };
  // The test expects the size-0 slot to be left out of both lists, 0x1A to read as DDR4 and 0x22
  // as DDR5.
  const std::string table =
      device(8192, 0x1A, 2667) + device(0, 0x1A, 0) + device(16384, 0x22, 4800);
  {
    ScopedSmbiosTable firmware(table);
    auto registry = build_host_registry();
    auto smbios = nodes(*registry, "AppleSMBIOS");
    ASSERT_EQ(1u, smbios.size());
    // The raw table is kept unchanged on the single AppleSMBIOS node.
    EXPECT_EQ(table, property(smbios[0], "SMBIOS"));
    const RegistryNode* memory = nullptr;
    for (int i = 0; i < registry->size(); ++i) {
      if (registry->node(i).path == "IODeviceTree:/memory")
        memory = &registry->node(i);
    }
    ASSERT_NE(nullptr, memory);
    // Each entry is followed by a NUL: "DDR4\0DDR5\0" is 10 bytes.
    EXPECT_EQ(std::string("DDR4\0DDR5\0", 10), property(memory, "dimm-types"));
    // "\000" is a full three-digit octal escape, so the following '4' stays a character: 8 + 1 + 8
    // + 1 = 18 bytes.
    EXPECT_EQ(std::string("2667 MHz\0004800 MHz\0", 18),
              property(memory, "dimm-speeds"));
  }
  {
    // Unknown speeds leave the speeds out; a truncated table stops the walk.
    ScopedSmbiosTable firmware(device(8192, 0x18, 0) + table.substr(0, 10));
    // The 10-byte tail is shorter than the 0x17 its header claims, so parsing stops after the
    // first device. That device's speed of 0 counts as unknown, so with no known speed the key is
    // absent. Type 0x18 reads as DDR3.
    auto registry = build_host_registry();
    const RegistryNode* memory = nullptr;
    for (int i = 0; i < registry->size(); ++i) {
      if (registry->node(i).path == "IODeviceTree:/memory")
        memory = &registry->node(i);
    }
    ASSERT_NE(nullptr, memory);
    EXPECT_EQ(std::string("DDR3\0", 5), property(memory, "dimm-types"));
    EXPECT_FALSE(has(memory, "dimm-speeds"));
  }
  {
    ScopedSmbiosTable none(std::nullopt);
    auto registry = build_host_registry();
    // Without a table there is no AppleSMBIOS node.
    EXPECT_TRUE(nodes(*registry, "AppleSMBIOS").empty());
  }
}

TEST_F(HostRegistryTest, ExtendedMemorySpeed) {
  // Speed 0xFFFF points at the extended speed dword at 0x54 (SMBIOS 3.3);
  // a structure too short to hold it reports no speed.
  auto device = [](size_t length, uint16_t speed, uint32_t extended) {
    // The length is a parameter so a structure can be too short for the extended field. Size
    // 0x4000 and DDR5 are fixed.
    std::string s(length, '\0');
    s[0] = 17;
    s[1] = static_cast<char>(length);
    s[0x0D] = 0x40;  // size 0x4000
    s[0x12] = 0x22;  // DDR5
    s[0x15] = static_cast<char>(speed & 0xff);
    s[0x16] = static_cast<char>(speed >> 8);
    // The dword at 0x54 to 0x57 is written only when the structure reaches 0x58 bytes.
    if (length >= 0x58) {
      for (int i = 0; i < 4; ++i)
        s[0x54 + static_cast<size_t>(i)] =
            static_cast<char>(extended >> (8 * i));
    }
    return s + std::string(2, '\0');
  };
  // Returns the memory node's dimm-speeds bytes. The text "no memory entry" marks a registry
  // without the node, so it can't be mistaken for an empty result.
  auto speeds_of = [&](const std::string& table) {
    ScopedSmbiosTable firmware(table);
    auto registry = build_host_registry();
    for (int i = 0; i < registry->size(); ++i) {
      if (registry->node(i).path == "IODeviceTree:/memory")
        return property(&registry->node(i), "dimm-speeds");
    }
    return std::string("no memory entry");
  };
  // Speed 0xFFFF selects the extended dword, giving 70000 MHz. A normal speed of 4800 ignores the
  // extended field. A length of 0x54 ends before the dword, so no speed is reported.
  EXPECT_EQ(std::string("70000 MHz\0", 10),
            speeds_of(device(0x5C, 0xFFFF, 70000)));
  EXPECT_EQ(std::string("4800 MHz\0", 9),
            speeds_of(device(0x5C, 4800, 70000)));
  EXPECT_EQ("", speeds_of(device(0x54, 0xFFFF, 0)));
}

// Runs build_host_registry on 200 tables of length 0 to 63 from a fixed-seed linear congruential
// generator, so every run repeats the same tables. About a quarter of the bytes are 0 and the rest
// fall in 0 to 39, which favours small type and length values. The test passes if nothing crashes
// and TearDown finds no leak.
TEST_F(HostRegistryTest, ArbitraryFirmwareBytesAreSafe) {
  uint32_t state = 99;
  for (int round = 0; round < 200; ++round) {
    std::string table(static_cast<size_t>(round % 64), '\0');
    for (char& c : table) {
      state = state * 1664525u + 1013904223u;
      c = static_cast<char>((state >> 24) % 4 == 0 ? 0 : (state >> 16) % 40);
    }
    ScopedSmbiosTable firmware(table);
    build_host_registry();
  }
}

// Parses up to three leading dot-separated numbers; anything after them is ignored.
TEST(ProcessInfoTest, KernelReleaseNumbers) {
  struct Case {
    const char* release;
    long major, minor, patch;
  };
  const Case kCases[] = {
      {"6.1.0-18-amd64", 6, 1, 0},
      {"5.15.90.1-microsoft-standard-WSL2", 5, 15, 90},
      {"4.19", 4, 19, 0},
      {"6", 6, 0, 0},
      {"", 0, 0, 0},
      {"abc", 0, 0, 0},
      {"3.x.7", 3, 0, 0},
      {"99999999999999999999.1", 999999999, 1, 0},
  };
  // Missing parts read as 0. A non-numeric part stops parsing, so "3.x.7" keeps only 3. An
  // overflowing part clamps to 999999999.
  for (const Case& c : kCases) {
    const OperatingSystemVersion v = parse_kernel_release(c.release);
    EXPECT_EQ(c.major, v.majorVersion) << c.release;
    EXPECT_EQ(c.minor, v.minorVersion) << c.release;
    EXPECT_EQ(c.patch, v.patchVersion) << c.release;
  }
}

TEST(ProcessInfoTest, HostAndOverride) {
  // processInfo returns the same object on every call.
  ProcessInfo* info = ProcessInfo::processInfo();
  EXPECT_EQ(info, ProcessInfo::processInfo());
  utsname host{};
  ASSERT_EQ(0, uname(&host));
  const OperatingSystemVersion v = info->operatingSystemVersion();
  EXPECT_EQ(parse_kernel_release(host.release).majorVersion, v.majorVersion);
  // Expected format is "Version M.m.p (Build <release>)", where release is the full uname release
  // string.
  const std::string expected = "Version " + std::to_string(v.majorVersion) +
                               "." + std::to_string(v.minorVersion) + "." +
                               std::to_string(v.patchVersion) + " (Build " +
                               host.release + ")";
  EXPECT_EQ(expected, info->operatingSystemVersionString());
  // The thermal state must lie in 0 to 3.
  const long state = info->thermalState();
  EXPECT_GE(state, 0);
  EXPECT_LE(state, 3);
  {
    // The override replaces the string, version and thermal state seen through the same info
    // object. The host values return once it ends.
    ScopedProcessInfoOverride fake({"Version 13.4 (Build 22F66)",
                                    {13, 4, 1},
                                    kProcessInfoThermalStateSerious});
    EXPECT_EQ("Version 13.4 (Build 22F66)",
              info->operatingSystemVersionString());
    EXPECT_EQ(13, info->operatingSystemVersion().majorVersion);
    EXPECT_EQ(4, info->operatingSystemVersion().minorVersion);
    EXPECT_EQ(1, info->operatingSystemVersion().patchVersion);
    EXPECT_EQ(kProcessInfoThermalStateSerious, info->thermalState());
  }
  EXPECT_EQ(expected, info->operatingSystemVersionString());
}

}  // namespace
