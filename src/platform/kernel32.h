// The Windows file interface used by the exclusive-open probe, with the
// Windows names and types. On Windows it is the real kernel32. On Linux it
// is a stub whose calls fail (linux/kernel32.cpp): the system's probe answers
// the same question there without it. Elsewhere it is a test's seam.
#pragma once

#include <cstdint>
#include <memory>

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
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_LOCK_VIOLATION = 33;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;

class Kernel32 {
public:
    virtual ~Kernel32() = default;

    // Opens the named file. Returns INVALID_HANDLE_VALUE on failure. Never
    // blocks on the target (FIFOs, terminals) and never changes it.
    virtual HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                               LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                               DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) = 0;

    virtual BOOL CloseHandle(HANDLE hObject) = 0;

    // The reason for the last failure of CreateFileW on this thread: held
    // (ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION) or not permitted
    // (ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT), as Windows tells them.
    virtual DWORD last_error() const = 0;

    // True when the kernel itself decided the last CreateFileW on this
    // thread, so that processes a scan could not inspect cannot change the
    // answer. The real kernel32 always does; a test's fake says.
    virtual bool last_open_witnessed() const { return true; }
};

// The system's own implementation for this operating system.
std::shared_ptr<Kernel32> bind_kernel32();

}  // namespace quorvel::platform
