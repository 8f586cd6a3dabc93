// Another process's command line and current directory, read from its
// process environment block.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quorvel::platform::win {

// The command line as the system answers it directly (newer systems; the
// handle needs only PROCESS_QUERY_LIMITED_INFORMATION). Absent where that
// query does not exist, as under wine.
std::optional<std::wstring> query_command_line(HANDLE process);

// From the block itself: `process` needs PROCESS_QUERY_INFORMATION and
// PROCESS_VM_READ. Absent when the block cannot be read (the process is
// exiting, protected, or of another bitness with a layout we do not read).
std::optional<std::wstring> read_command_line(HANDLE process);
std::optional<std::wstring> read_current_directory(HANDLE process);

}  // namespace quorvel::platform::win
