// The file handles of every process, read once from the system handle table.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/processes.h"

namespace quorvel::platform::win {

// What a handle lets its process do with the file's contents.
enum class HandleAccess { none, read, write, read_write };

// From the access mask a handle was granted (specific or generic rights).
HandleAccess access_of(std::uint32_t granted_access);

// Whether a handle so granted keeps others from opening its file
// exclusively: it may read, write, append, execute or delete. A handle for
// attributes and waiting only (FILE_READ_ATTRIBUTES | SYNCHRONIZE, as
// shells and indexers keep) takes part in no sharing check, and holds
// nothing.
bool holds_data(std::uint32_t granted_access);

// One file handle as the table lists it.
struct HandleRecord {
    std::uint32_t pid = 0;
    std::uint64_t value = 0;           // the handle's value in its process
    std::uint32_t granted_access = 0;  // the access mask it was opened with
    std::uint64_t object = 0;          // the kernel object's address; 0 where the system hides it
};

// Every handle to a file (or folder, pipe, device: the table says only
// "File") of every process, in table order, read once. Throws PlatformError
// when the table cannot be read.
std::vector<HandleRecord> read_file_handles();

}  // namespace quorvel::platform::win
