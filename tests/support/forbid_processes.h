#ifndef SUPPORT_FORBID_PROCESSES_H_
#define SUPPORT_FORBID_PROCESSES_H_

namespace testing_support {

// Makes every process-creating system call of the calling process and of the
// programs it executes fail with EAGAIN, as a process limit would, for any
// user, root included. Call it in a child made for the purpose: it cannot be
// undone. False when the filter could not be installed.
bool forbid_process_creation();

}  // namespace testing_support

#endif  // SUPPORT_FORBID_PROCESSES_H_
