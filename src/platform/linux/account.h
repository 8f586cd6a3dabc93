// What this program's account may see of other processes on Linux, and
// how /proc names this program.
#pragma once

#include "platform/processes.h"

namespace quorvel::platform::linux_account {

// This process's pid as /proc names it. In a pid namespace of its own under
// a /proc mounted outside it (unshare --pid without a /proc of its own)
// that is not getpid(): the pids a scan of /proc finds are /proc's.
Pid pid_in_proc();

// Whether /proc names processes as this process does (the pids it lists
// are the ones signals and pidfds take).
bool proc_is_ours();

// False when /proc is that of a pid namespace other than the system's own
// (a container's, unshare --pid --mount-proc): it lists none of the
// processes outside. A /proc of an outer namespace than ours is taken to
// list them all.
bool proc_lists_every_process();

// Whether every process of the system is ours to look at: the right to
// trace any process (CAP_SYS_PTRACE) in the system's own user namespace.
// Root in a user namespace of its own, or without that right (a container
// that dropped it), is not: a hardened /proc hides other users' processes
// from it as from anyone. False when it cannot be told.
bool sees_every_process();

}  // namespace quorvel::platform::linux_account
