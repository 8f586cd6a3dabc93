// Ending processes on Linux: the ProcessHandle behind
// ProcessFacility::open_process.
//
// A pidfd (pidfd_open) pins the identity of the process: signals sent through
// it can never reach a later process that reused the pid, and poll() on it
// reports the exit of any process, not only of our children. Where the
// kernel has no pidfds (before 5.3) the handle keeps the pid and its start
// time, checks the start time again before each signal, and waits by
// watching /proc.
#pragma once

#include <memory>

#include "platform/linux/unique_fd.h"
#include "platform/processes.h"

namespace quorvel::platform::linux_control {

// Throws NoSuchProcess (pid <= 0, gone, or already exited) or AccessDenied.
std::unique_ptr<ProcessHandle> open_process(Pid pid);

// pidfd_open(2): a descriptor that pins `pid` and becomes readable when it
// exits; not open when the kernel has none (ENOSYS) or refuses (errno says).
UniqueFd open_pidfd(Pid pid);

// The same without pidfds, as on kernels that lack them. Exposed so that the
// fallback is tested on kernels that have them.
std::unique_ptr<ProcessHandle> open_process_without_pidfd(Pid pid);

}  // namespace quorvel::platform::linux_control
