// What a check run as root may take from other processes: a program is known
// by its executable and its real uid, never by its name or its effective uid
// (a server switches that to each client's), and a file another process
// names is used only when root owns it and no one else can write it or a
// folder above it. None of these calls waits on a file system that does not
// answer: identities are taken with AT_STATX_DONT_SYNC.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/processes.h"

namespace quorvel::platform::linux_trust {

// The real, effective and saved uid of a process (/proc/PID/status).
struct Uids {
    uid_t real = 0, effective = 0, saved = 0;
};
std::optional<Uids> uids_at(int pid_dir);
std::optional<Uids> parse_uids(const std::string& status);

// `path` (absolute) with its links followed, when it and every folder above
// it belong to root (or, where given, to `also`) and no one else may write
// them (group write only for group root); absent otherwise. A link counts
// only inside a folder that qualifies. The answer names the file the check
// saw: hand that name on, never `path`, so that a link changed since leads
// nowhere else.
std::optional<std::string> root_owned(const std::string& path, std::optional<uid_t> also = std::nullopt);

// Whether the process whose /proc folder is `pid_dir` runs the program
// `name` (say "smbd") installed by the system: its executable (the file it
// runs, not the name it was started by) is called `name`, lies in a folder
// that root owns and no one else may write, and is that very file.
bool runs_system_program(int pid_dir, const std::string& name);

}  // namespace quorvel::platform::linux_trust
