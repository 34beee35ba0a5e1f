/*
 * Tracks the outermost live ScopedMachineProbe on each thread, so that nested probes share its
 * readings and only it clears the pointer.
 */
#include "platform/probe.h"

namespace platform {

namespace {

// Per-thread, so a probe on one thread is never seen by another thread.
thread_local ScopedMachineProbe* t_probe = nullptr;

}  // namespace

ScopedMachineProbe::ScopedMachineProbe() : outermost_(t_probe == nullptr) {
  if (outermost_)
    t_probe = this;
}

ScopedMachineProbe::~ScopedMachineProbe() {
  if (outermost_)
    t_probe = nullptr;
}

ScopedMachineProbe* ScopedMachineProbe::current() {
  return t_probe;
}

}  // namespace platform
