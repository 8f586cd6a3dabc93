// Opening and asking one process on Windows: the pieces the process facility
// is made of (processes.cpp), each in the file named beside it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/windows/unique_handle.h"

namespace quorvel::platform::win {

// --- process_query.cpp ------------------------------------------------------

// "WHAT PID (error CODE)", the text of our failures.
std::string error_text(const char* what, Pid pid, DWORD code);

bool valid_pid(Pid pid);

// The idle process (0) and the kernel (4): nobody but the system opens them.
inline bool system_process(Pid pid) { return pid == 0 || pid == 4; }

bool has_exited(HANDLE process);

// Opens `pid` for querying. A gone process throws NoSuchProcess; any other
// refusal is one we may not look past, AccessDenied.
UniqueHandle open_for_query(Pid pid, DWORD access);

// When the process started, as FILETIME ticks; absent when it is not told.
std::optional<std::uint64_t> creation_time(HANDLE process);

// The executable path and argument list, as far as we may read them.
void read_image_and_command_line(Pid pid, ProcessAttributes& attrs);

// A process's working directory: its name as the process environment block
// has it (as it was entered: a short 8.3 name stays short), without a
// trailing separator, and the handle the process keeps open on it.
struct WorkingDirectory {
    std::string path;
    std::optional<std::uint64_t> handle;
};

// Throws NoSuchProcess or AccessDenied.
WorkingDirectory working_directory(Pid pid);

// --- process_control.cpp ----------------------------------------------------

// The process opened for ending it. Throws NoSuchProcess, AccessDenied,
// PlatformError.
std::unique_ptr<ProcessHandle> open_for_ending(Pid pid);

// The idle process, System, and every process marked critical.
bool is_critical(Pid pid);

// --- handle_closing.cpp -----------------------------------------------------

// Closes, in `pid`, the holds whose values still name what the scan saw
// (ProcessFacility::close_handles).
std::vector<HandleClosing> close_handles_in(Pid pid, std::uint64_t start_time, const std::vector<Hold>& holds);

}  // namespace quorvel::platform::win
