// Small helpers shared by the Windows platform files: wide strings and the
// final path of an open handle. Include after our own
// platform headers and before nothing else that needs the Windows macros.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/file_id.h"
#include "platform/text.h"
#include "platform/windows/unique_handle.h"

namespace quorvel::platform::win {

inline std::wstring wide(const std::string& utf8) {
    const std::u16string u = to_utf16(utf8);
    return std::wstring(u.begin(), u.end());
}

inline std::string narrow(const wchar_t* text, std::size_t length) {
    return to_utf8(std::u16string(reinterpret_cast<const char16_t*>(text), length));
}

inline std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share"; other
// forms unchanged.
inline std::wstring strip_long_prefix(std::wstring path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + path.substr(7);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

// The normalised DOS path of what `h` refers to, without the long-path
// prefix. Absent when the system cannot name it (a pipe, a volume with no
// drive letter). Can block on a synchronous pipe handle of another process:
// callers with foreign handles run it under a watchdog.
inline std::optional<std::wstring> final_path(HANDLE h) {
    std::wstring buf(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD n = ::GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return std::nullopt;
        if (n < buf.size()) {
            buf.resize(n);
            return strip_long_prefix(std::move(buf));
        }
        buf.assign(n + 1, L'\0');  // n is the size needed, terminator included
    }
    return std::nullopt;
}

// The identity (volume serial, file index) of the file `h` refers to;
// absent when the system cannot tell.
inline std::optional<FileId> file_id_of(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
    return FileId{info.dwVolumeSerialNumber,
                  (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

}  // namespace quorvel::platform::win
