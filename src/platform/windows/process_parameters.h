// Another process's command line and current directory, read from its
// process environment block.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace quorvel::platform::win {

// `process` needs PROCESS_QUERY_INFORMATION and PROCESS_VM_READ. Absent when
// the block cannot be read (the process is exiting, protected, or of another
// bitness with a layout we do not read).
std::optional<std::wstring> read_command_line(HANDLE process);
std::optional<std::wstring> read_current_directory(HANDLE process);

}  // namespace quorvel::platform::win
