// The lookup helper (quorvel-lookup), started for each call that may wait on
// a target's file system: the lookup itself (target.cpp) and the watch on
// the target's closes (close_watch.cpp). A call that stalls holds only the
// helper; one that SIGKILL cannot end is left there, and its mount counts
// as not answering, for this process and, through a marker in the user's
// runtime folder, for every later one of the same user: at most one stuck
// helper per mount per user. The markers lie in "quorvel" in the user's
// runtime folder ($XDG_RUNTIME_DIR or /run/user/UID, where it is ours and no
// one else may write it; for root /run), named by mount.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::linux_helper {

// The mount `path` lies on by its name (the longest mount point that starts
// it, made absolute by text), read from our mount table only; absent where
// it cannot be told.
std::optional<std::uint64_t> mount_of(const std::string& path);

// Whether a helper is still stuck on `mount` (ours, or another process's of
// this user, told by its marker: a pid with the same start time). Markers
// of helpers that have ended are removed.
bool stuck(std::optional<std::uint64_t> mount);

// Starts the helper with `args`, its standard output the descriptor `out`
// (a pipe or a socket); standard input and error /dev/null, every other
// descriptor closed, signals at their defaults, an empty environment.
// Throws std::runtime_error ("cannot look the path up: ...").
pid_t start(const std::vector<std::string>& args, int out);

// Ends a helper that did not answer in time; one that its file system holds
// even against SIGKILL is remembered as stuck on `mount` (and reaped later).
void give_up(pid_t child, std::optional<std::uint64_t> mount);

}  // namespace quorvel::platform::linux_helper
