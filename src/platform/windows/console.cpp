// Windows hands main() its arguments in the ANSI code page, which cannot
// spell every file name; its UTF-16 command line can. Standard output is in
// text mode by default, which would put a CR before each LF of a report.
// A console shows bytes in its own code page (437, 850, ...), which garbles
// UTF-8: text for a console goes out as UTF-16 characters instead.
#include "platform/console.h"

#include "platform/command_line.h"
#include "platform/windows/win_util.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <cstdlib>

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace quorvel::platform {
namespace {

// Characters per WriteConsoleW call: older consoles refuse long writes.
constexpr std::size_t kConsoleChunk = 8192;

bool write_console(HANDLE console, const std::wstring& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        std::size_t n = std::min(kConsoleChunk, text.size() - done);
        // A surrogate pair goes in one piece.
        if (done + n < text.size() && IS_HIGH_SURROGATE(text[done + n - 1])) --n;
        // A console takes a write whole or not at all (wine does not always
        // say how much it took).
        DWORD written = 0;
        if (!::WriteConsoleW(console, text.data() + done, static_cast<DWORD>(n), &written, nullptr)) return false;
        done += n;
    }
    return true;
}

// The console behind `stream`, or null when it is something else.
HANDLE console_of(std::FILE* stream) {
    const int fd = _fileno(stream);
    if (fd < 0) return nullptr;  // no such stream (a program without a console)
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !::GetConsoleMode(handle, &mode)) return nullptr;
    return handle;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    int wargc = 0;
    wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &wargc);
    for (int i = 0; wargv != nullptr && i < wargc; ++i) args.push_back(win::narrow(wargv[i], std::wcslen(wargv[i])));
    if (wargv != nullptr) ::LocalFree(wargv);
    if (static_cast<int>(args.size()) == argc) return args;
    return std::vector<std::string>(argv, argv + argc);
}

bool argument_ends_in_escaped_quote(std::size_t index) {
    const wchar_t* line = ::GetCommandLineW();
    if (line == nullptr) return false;
    const std::vector<SplitArgument> split = split_windows_command_line(win::narrow(line, std::wcslen(line)));
    // Only where our reading of the line gives the system's arguments
    // exactly: anything else is left as the system gave it.
    int count = 0;
    wchar_t** system = ::CommandLineToArgvW(line, &count);
    if (system == nullptr) return false;
    bool same = static_cast<std::size_t>(count) == split.size();
    for (std::size_t i = 1; same && i < split.size(); ++i)
        same = win::narrow(system[i], std::wcslen(system[i])) == split[i].text;
    ::LocalFree(system);
    return same && index > 0 && index < split.size() && split[index].ends_in_escaped_quote;
}

void use_binary_stdout() { _setmode(_fileno(stdout), _O_BINARY); }

bool write_out(std::FILE* stream, const std::string& utf8) {
    // Whatever went into the stream's buffer before goes out first.
    if (std::fflush(stream) != 0) return false;
    if (const HANDLE console = console_of(stream)) return write_console(console, win::wide(utf8));
    const bool all = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
    return std::fflush(stream) == 0 && all && !std::ferror(stream);
}

// A stream the program was started without has no handle: a write to it
// fails, and nothing the program opens later can take its place.
void reserve_standard_streams() {}

void keep_running_when_reader_leaves() {}

bool write_to_terminal(const std::string& text) {
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE) {
        DWORD mode = 0;
        const bool written = ::GetConsoleMode(console, &mode) && write_console(console, win::wide(text));
        ::CloseHandle(console);
        if (written) return true;
    }
    return write_out(stderr, text);
}

void end_process_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::ExitProcess(static_cast<UINT>(status));
}

// A console, not any character device: _isatty also says yes to NUL, and a
// script that runs us with `< NUL` has nobody to answer.
bool stdin_is_terminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

void discard_typed_ahead() {
    if (stdin_is_terminal()) ::FlushConsoleInputBuffer(::GetStdHandle(STD_INPUT_HANDLE));
}

}  // namespace quorvel::platform
