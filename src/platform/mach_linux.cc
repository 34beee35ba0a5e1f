/*
 * Keeps one process-wide count of send rights per port name, guarded by a single mutex:
 * mach_port_add_send_right raises a name's count, mach_port_deallocate lowers it, and
 * mach_port_send_rights reads it. The task and bootstrap ports are fixed numbers.
 */
#include "platform/mach.h"

#include <map>
#include <mutex>

namespace platform {

namespace {

constexpr mach_port_t kTaskPort = 0x203;

std::mutex& rights_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<mach_port_t, int>& send_rights() {
  // Allocated once and never freed, so the map stays usable during static destruction.
  static auto* rights = new std::map<mach_port_t, int>();
  return *rights;
}

}  // namespace

const mach_port_t bootstrap_port = 0x107;

mach_port_t mach_task_self() {
  return kTaskPort;
}

kern_return_t mach_port_deallocate(mach_port_t task, mach_port_t name) {
  if (task != kTaskPort)
    return KERN_INVALID_ARGUMENT;
  if (name == MACH_PORT_NULL)
    return KERN_SUCCESS;
  std::lock_guard<std::mutex> lock(rights_mutex());
  auto it = send_rights().find(name);
  // A name whose count has reached zero stays in the map but is refused like an unknown one.
  if (it == send_rights().end() || it->second <= 0)
    return KERN_INVALID_NAME;
  --it->second;
  return KERN_SUCCESS;
}

mach_port_t mach_port_add_send_right(mach_port_t name) {
  if (name == MACH_PORT_NULL)
    return name;
  std::lock_guard<std::mutex> lock(rights_mutex());
  ++send_rights()[name];
  return name;
}

int mach_port_send_rights(mach_port_t name) {
  std::lock_guard<std::mutex> lock(rights_mutex());
  auto it = send_rights().find(name);
  return it == send_rights().end() ? 0 : it->second;
}

}  // namespace platform
