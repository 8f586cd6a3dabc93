// Another process's command line and current directory, read from its
// process environment block.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quorvel::platform::win {

// The command line as the system answers it directly (newer systems; the
// handle needs only PROCESS_QUERY_LIMITED_INFORMATION). Absent where that
// query does not exist, as under wine.
std::optional<std::wstring> query_command_line(HANDLE process);

// From the block itself: `process` needs PROCESS_QUERY_INFORMATION and
// PROCESS_VM_READ. A 32-bit process under WOW64 is read through its own
// 32-bit block, the one its program keeps current (the 64-bit copy keeps
// what it started with). Absent when the block cannot be read (the process
// is exiting or protected).
std::optional<std::wstring> read_command_line(HANDLE process);
std::optional<std::wstring> read_current_directory(HANDLE process);

// The handle the process keeps open on its current directory, by value;
// absent when the block cannot be read or it keeps none.
std::optional<std::uint64_t> read_current_directory_handle(HANDLE process);

// --- The layout, over any memory (tests read a made-up block) ---

// Reads `size` bytes at `address` of the process; false when it cannot.
using ReadMemory = std::function<bool(std::uint64_t address, void* out, std::size_t size)>;

enum class BlockWidth { bits64, bits32 };
enum class Parameter { command_line, current_directory };

// The counted string `which` of the process parameters that the block at
// `block` (of `width`) points at.
std::optional<std::wstring> read_parameter(const ReadMemory& read, std::uint64_t block, BlockWidth width,
                                           Parameter which);

// The current directory's handle (the one after its counted string).
std::optional<std::uint64_t> read_directory_handle(const ReadMemory& read, std::uint64_t block, BlockWidth width);

}  // namespace quorvel::platform::win
