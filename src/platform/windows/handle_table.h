// The open files of every process, read once from the system handle table.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/processes.h"

namespace quorvel::platform::win {

// pid -> the disk files and folders it holds, each path once, in handle
// order. A pid whose handles we may not duplicate maps to an absent list; a
// pid with no file handles does not appear.
using OpenFilesByPid = std::unordered_map<std::uint32_t, std::optional<std::vector<OpenFile>>>;

// Reads the handle table and names each file handle. Naming a handle can
// block on a synchronous pipe of another process, so it runs on a worker
// thread under a watchdog: a handle that stalls is given up after a short
// bound (its worker is cancelled, then abandoned), so the whole call is
// bounded. Throws PlatformError when the table cannot be read at all.
OpenFilesByPid snapshot_open_files();

}  // namespace quorvel::platform::win
