// The open files of every process, read once from the system handle table.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/processes.h"

namespace quorvel::platform::win {

// What a handle lets its process do with the file's contents.
enum class HandleAccess { none, read, write, read_write };

// From the access mask a handle was granted (specific or generic rights).
HandleAccess access_of(std::uint32_t granted_access);

// One handle of a process to a disk file or folder.
// An open file as the handle table names it.
struct OpenFile {
    std::string path;          // absolute, as the system reports it
    std::optional<FileId> id;  // absent when the system cannot tell
};

struct FileHandle {
    OpenFile file;
    std::uint64_t value = 0;           // the handle's value in its process
    std::uint32_t granted_access = 0;  // the access mask it was opened with
};

// The file handles of one process that could be read, in handle order (a
// path that is open twice comes twice). `complete` is false when some of
// its file handles could not be duplicated for lack of access: then a file
// missing here may still be open in it.
struct ProcessFiles {
    std::vector<FileHandle> handles;
    bool complete = true;
};

// pid -> its file handles. A pid that we may not open for duplicating its
// handles maps to an absent entry; a pid with no file handles (or gone
// before it could be opened) does not appear.
using OpenFilesByPid = std::unordered_map<std::uint32_t, std::optional<ProcessFiles>>;

// Reads the handle table and names each file handle. Naming a handle can
// block on a synchronous pipe of another process, so it runs on a worker
// thread under a watchdog: a handle that stalls is given up after a short
// bound (its worker is cancelled, then abandoned), so the whole call is
// bounded. Throws PlatformError when the table cannot be read at all.
OpenFilesByPid snapshot_open_files();

}  // namespace quorvel::platform::win
