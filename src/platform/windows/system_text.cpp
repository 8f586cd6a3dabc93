// Other programs write text in the system's ANSI code page.
#include "platform/errors.h"
#include "platform/text.h"

#include "platform/windows/system_message.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {

// Converts in two passes, first asking how many wide characters the bytes make, then filling a
// string of exactly that size, and hands back UTF-8 with folded line endings.
std::string decode_system_text(const std::string& bytes) {
    if (bytes.empty()) return {};
    // MultiByteToWideChar takes the length as an int, so larger input cannot be passed whole.
    if (bytes.size() > 0x7FFFFFFF) throw PlatformError("output too large to decode");
    const int n =
        ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    // With MB_ERR_INVALID_CHARS, a zero count for nonempty input means a byte sequence the ANSI
    // code page does not map.
    if (n == 0) throw PlatformError("output is not text in the system's encoding");
    std::wstring text(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    return fold_line_endings(win::narrow(text));
}

namespace win {

std::string system_message(std::uint32_t code) {
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
    HMODULE network = nullptr;
    if (code >= 2100 && code < 3000) {
        network = ::LoadLibraryExW(L"netmsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_SEARCH_SYSTEM32);
        // Only when the message table loads does the lookup switch to it; otherwise the system's
        // table is asked as before.
        if (network != nullptr) flags = (flags & ~FORMAT_MESSAGE_FROM_SYSTEM) | FORMAT_MESSAGE_FROM_HMODULE;
    }
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(flags, network, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    if (network != nullptr) ::FreeLibrary(network);
    // One line: the system ends its messages with a line break, and some
    // break them inside.
    std::wstring line;
    for (const wchar_t c : text) {
        const bool space = c == L'\r' || c == L'\n' || c == L' ';
        // Runs of CR, LF and space become one space and leading ones are dropped, so "Access is
        // denied.\r\n" ends as "Access is denied. " before the trailing space is trimmed.
        if (space && (line.empty() || line.back() == L' ')) continue;
        line += space ? L' ' : c;
    }
    while (!line.empty() && line.back() == L' ') line.pop_back();
    return narrow(line);
}

}  // namespace win

}  // namespace quorvel::platform
