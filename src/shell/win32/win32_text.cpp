// Text conversions between the program (UTF-8, line feeds) and the Win32
// controls (UTF-16, CR LF), the file-dialog filter format, and the start-up
// failure box.
#include <windows.h>

#include <stdexcept>

#include "platform/text.h"
#include "shell/texts.h"
#include "shell/win32/win32_view.h"
#include "shell/window.h"

namespace quorvel::shell::win32 {

// The program's one codec, so that a name reads the same in the window as in
// the probe and the reports (no silent U+FFFD in one place only).
std::wstring widen(const std::string& utf8) {
    const std::u16string text = platform::to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string narrow(const std::wstring& utf16) { return platform::to_utf8(std::u16string(utf16.begin(), utf16.end())); }

// Every LF becomes CR LF and nothing else changes, so the mapping can be
// undone exactly: a CR LF of the text itself goes in as CR CR LF and comes
// back as CR LF.
std::wstring to_control_text(const std::string& utf8) {
    const std::wstring text = widen(utf8);
    std::wstring out;
    out.reserve(text.size() + text.size() / 16);
    for (wchar_t c : text) {
        if (c == L'\n') out += L'\r';
        out += c;
    }
    return out;
}

std::string from_control_text(const std::wstring& utf16) {
    std::wstring out;
    out.reserve(utf16.size());
    for (std::size_t i = 0; i < utf16.size(); ++i) {
        if (utf16[i] == L'\r' && i + 1 < utf16.size() && utf16[i + 1] == L'\n') continue;
        out += utf16[i];
    }
    return narrow(out);
}

std::wstring win32_filter_string(const std::vector<FileFilter>& filters) {
    std::wstring out;
    for (const FileFilter& f : filters) {
        out += widen(f.name);
        out += L'\0';
        out += widen(f.patterns);
        out += L'\0';
    }
    out += L'\0';
    return out;
}

void show_startup_failure(const std::string& what, const DialogAnswerer& answerer) {
    const std::string text = startup_failure_text(what);
    if (answerer) {
        answerer({DialogRequest::Kind::error, kFatalTitle, text, {}});
        return;
    }
    ::MessageBoxW(nullptr, widen(text).c_str(), widen(kFatalTitle).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace quorvel::shell::win32
