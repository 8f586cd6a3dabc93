// Holders the handle scan could not see (another user's process, a service,
// a protected process, System serving the file to the network), named from
// the kernel's own list of the processes that have the file open, with what
// can be read of each without opening it.
#pragma once

#include <optional>
#include <set>
#include <vector>

#include "platform/processes.h"
#include "platform/target.h"
#include "platform/windows/remote_calls.h"

namespace quorvel::platform::win {

struct KernelListed {
    // One per pid the list names among `unseen` (the processes whose handles
    // the scan could not read; absent: it could read none), other than
    // `listed` (already holders) and `self`. A process whose handles were
    // read is never added: the list names every handle, also those for
    // attributes only, which hold nothing. Each added holder has the
    // target itself held,
    // without a handle value to close; the start
    // time from the Restart Manager, else from a limited query; absent when
    // neither tells it (such a holder must never be ended by pid alone).
    std::vector<ScannedHolder> holders;
    // Those the Restart Manager calls critical to the system.
    std::set<Pid> critical;
};

// An empty or failed answer adds nobody: it never says the target is free.
KernelListed kernel_listed_holders(const Target& target, const std::optional<std::set<Pid>>& unseen,
                                   const std::set<Pid>& listed, Pid self, const RemoteCalls& calls);

}  // namespace quorvel::platform::win
