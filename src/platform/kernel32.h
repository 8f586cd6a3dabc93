// The Windows file interface used by the exclusive-open probe, with the
// Windows names and types. On Windows it is the real kernel32. On Linux it
// is a stub whose calls fail (linux/kernel32.cpp): the system's probe answers
// the same question there without it. Elsewhere it is a test's seam.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::platform {

using DWORD = std::uint32_t;
using BOOL = int;
using HANDLE = void*;
using WCHAR = char16_t;  // UTF-16 code unit, as on Windows
using LPCWSTR = const WCHAR*;
using LPSECURITY_ATTRIBUTES = void*;

inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

// <windows.h> defines these names as macros: a file that includes it must
// include this header first.
inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;

// Error codes the probe tells apart, as last_error() reports them.
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_DRIVE = 15;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_BAD_NETPATH = 53;
inline constexpr DWORD ERROR_BAD_NET_NAME = 67;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_DRIVE_LOCKED = 108;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_BAD_PATHNAME = 161;
inline constexpr DWORD ERROR_USER_MAPPED_FILE = 1224;

// What a refused open says of the target.
enum class OpenRefusal {
    held,             // another open's sharing, a lock or a mapping is in the way
    access,           // this account may not open it so
    write_protected,  // the medium may not be written
    missing,          // the name names nothing (no file, folder, share or server)
    other,            // anything else: a failure, which says nothing of holders
};

// Only the system's documented conflicts with another open mean "held":
// sharing and lock violations, a mapped section, a volume locked by another
// process. A name that leads nowhere is no target; every other failure is one
// of its own.
inline OpenRefusal open_refusal(DWORD error) {
    switch (error) {
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_USER_MAPPED_FILE:
        case ERROR_DRIVE_LOCKED: return OpenRefusal::held;
        case ERROR_ACCESS_DENIED: return OpenRefusal::access;
        case ERROR_WRITE_PROTECT: return OpenRefusal::write_protected;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return OpenRefusal::missing;
        default: return OpenRefusal::other;
    }
}

class Kernel32 {
public:
    virtual ~Kernel32() = default;

    // Opens the named file. Returns INVALID_HANDLE_VALUE on failure. Never
    // blocks on the target (FIFOs, terminals) and never changes it.
    virtual HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                               DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) = 0;

    virtual BOOL CloseHandle(HANDLE hObject) = 0;

    // The reason for the last failure of CreateFileW on this thread, as
    // Windows tells it (open_refusal() reads it).
    virtual DWORD last_error() const = 0;

    // The system's own words for an error code ("The parameter is
    // incorrect."); empty where it has none.
    virtual std::string error_text(DWORD /*code*/) const { return {}; }

    // True when the kernel itself decided the last CreateFileW on this
    // thread, so that processes a scan could not inspect cannot change the
    // answer. The real kernel32 always does; a test's fake says.
    virtual bool last_open_witnessed() const { return true; }
};

// The system's own implementation for this operating system.
std::shared_ptr<Kernel32> bind_kernel32();

}  // namespace quorvel::platform
