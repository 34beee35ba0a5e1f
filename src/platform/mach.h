// Mach-style port names and the two port calls the system needs: the task's
// own port and giving back a send right. Ports here are bookkeeping only:
// the registry hands out send rights to its main port and counts them.
#ifndef PLATFORM_MACH_H_
#define PLATFORM_MACH_H_

namespace platform {

using mach_port_t = unsigned int;
using kern_return_t = int;

constexpr kern_return_t KERN_SUCCESS = 0;
constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
constexpr kern_return_t KERN_INVALID_NAME = 15;
constexpr kern_return_t KERN_INVALID_RIGHT = 17;
constexpr mach_port_t MACH_PORT_NULL = 0;

// The task's bootstrap port.
extern const mach_port_t bootstrap_port;

// The calling task's own port.
mach_port_t mach_task_self();

// Gives back one send right to `name`. KERN_SUCCESS for MACH_PORT_NULL;
// KERN_INVALID_NAME when the task holds no right to `name`;
// KERN_INVALID_ARGUMENT for a task other than mach_task_self().
kern_return_t mach_port_deallocate(mach_port_t task, mach_port_t name);

// Records one more send right to `name` and returns `name`; used by the
// calls that hand out ports.
mach_port_t mach_port_add_send_right(mach_port_t name);

// Send rights to `name` held and not given back; lets tests check that
// ports are returned.
int mach_port_send_rights(mach_port_t name);

}  // namespace platform

#endif  // PLATFORM_MACH_H_
