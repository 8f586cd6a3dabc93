// Freeing a file or folder inside a running process without ending it.
//
// Every thread of the process is stopped through ptrace (PTRACE_SEIZE and
// PTRACE_INTERRUPT), and one of them is made to run a few system calls:
// each descriptor on the target is replaced by one on /dev/null with the
// same access mode (openat, dup3 onto its number, close of the temporary),
// so that its later reads see end of file, its writes go nowhere, and no
// later open() takes that number; a working directory inside the folder is
// moved out of it (chdir). What each descriptor names is checked again
// while the process is stopped. The thread's registers are put back as they
// were, an interrupted system call resumes or restarts as after a stop
// without a signal, a signal that came meanwhile is given back, and every
// thread is let go, also when something fails on the way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace quorvel::platform::linux_swap {

inline const std::string& kNotAvailableText = kClosingUnavailableText;

// Whether this build can replace descriptors in other processes.
bool available();

// The facts a scan records of a descriptor (`how` descriptor) or a working
// directory, for checking later that it still names the same file: the
// access mode (O_ACCMODE of its flags; 0 for a working directory) and the
// file's identity.
HandleFacts facts(unsigned long flags, const FileId& id);

// In process `pid`, provided it is still the one that started at
// `start_time`: each of `holds` that is closable (Hold::closable) and still
// names what the scan saw is replaced (a descriptor) or moved to its
// `moves_to` folder (a working directory). One outcome per hold, in order;
// the others are `not_a_handle`. Throws NoSuchProcess when the process is
// gone, AccessDenied when we may not trace it (the text says why, and
// whether another program traces it already), PlatformError when this
// architecture has no support (kNotAvailableText) or the system fails.
std::vector<HandleClosing> replace_holds(Pid pid, std::uint64_t start_time, const std::vector<Hold>& holds);

// Gives each working directory of `scan` that a close can move (one the
// scan recorded facts of) the folder above `target` to move to.
void set_moves_to(HolderScan& scan, const Target& target);

// How many "../" lead from working directory `cwd` to `above`, a folder
// that contains it ("../.." for /a/b/c above /a); empty when `above` does
// not contain it.
std::string way_up(const std::string& cwd, const std::string& above);

}  // namespace quorvel::platform::linux_swap
