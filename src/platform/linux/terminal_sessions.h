// The processes a release spares on Linux for what they are to this
// program or to a user: the other ends of its standard streams, and the
// processes of terminal sessions (processes.h says which).
#pragma once

#include <vector>

#include "platform/processes.h"

namespace quorvel::platform::linux_sessions {

// Those of `candidates` (never `self`) that hold a pipe of this program's
// standard streams, the master side of its terminal, or the other end of
// its Unix socket.
std::vector<Pid> stream_peers(const std::vector<Pid>& candidates, Pid self);

bool is_terminal_session(Pid pid);

}  // namespace quorvel::platform::linux_sessions
