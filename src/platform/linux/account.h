// What this program's account may see of other processes on Linux.
#pragma once

namespace quorvel::platform::linux_account {

// Whether every process of the system is ours to look at: the right to
// trace any process (CAP_SYS_PTRACE) in the system's own user namespace.
// Root in a user namespace of its own, or without that right (a container
// that dropped it), is not: a hardened /proc hides other users' processes
// from it as from anyone. False when it cannot be told.
bool sees_every_process();

}  // namespace quorvel::platform::linux_account
