// Opening a process for queries, and reading its image, command line,
// working directory and start time.
#include "platform/errors.h"
#include "platform/windows/process_access.h"
#include "platform/windows/process_parameters.h"
#include "platform/windows/win_util.h"

#include <shellapi.h>

#include <algorithm>
#include <cwchar>

namespace quorvel::platform::win {
namespace {

// Splits a command line by the system's own quoting rules into UTF-8 arguments; a blank or
// all-space line, or one the system cannot parse, gives no arguments.
std::vector<std::string> split_command_line(const std::wstring& line) {
    std::vector<std::string> args;
    // CommandLineToArgvW answers an empty line with this program's own path.
    if (line.find_first_not_of(L" \t") == std::wstring::npos) return args;
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
    if (argv == nullptr) return args;
    // Each argument is narrowed by its own length, and the single argv block is freed with
    // LocalFree once all of them are in args.
    for (int i = 0; i < argc; ++i) args.push_back(narrow(argv[i], std::wcslen(argv[i])));
    ::LocalFree(argv);
    return args;
}

// "C:\Work\" -> "C:\Work"; roots ("C:\", "\\server\share\") keep theirs.
std::wstring without_trailing_separator(std::wstring dir) {
    // Three characters or fewer covers a drive root such as "C:\", which keeps its separator.
    if (dir.size() <= 3 || dir.back() != L'\\') return dir;
    // A UNC path is a root while at most two separators follow the leading pair: "\\server\share\"
    // has two and is kept, while "\\server\share\dir\" has three and loses its last.
    if (dir.rfind(L"\\\\", 0) == 0 && std::count(dir.begin() + 2, dir.end(), L'\\') <= 2) return dir;
    dir.pop_back();
    return dir;
}

}  // namespace

std::string error_text(const char* what, Pid pid, DWORD code) {
    return std::string(what) + " " + std::to_string(pid) + " (error " + std::to_string(code) + ")";
}

// Only 1 through 0xFFFFFFFF pass, so the cast to DWORD in open_for_query keeps the pid whole; zero
// and negative values are refused before any system call.
bool valid_pid(Pid pid) { return pid > 0 && pid <= 0xFFFFFFFFll; }

// A zero timeout only polls: the handle is signalled once the process has ended, which needs the
// SYNCHRONIZE right that open_for_query adds.
bool has_exited(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

UniqueHandle open_for_query(Pid pid, DWORD access) {
    if (!valid_pid(pid)) throw NoSuchProcess(error_text("no process", pid, ERROR_INVALID_PARAMETER));
    UniqueHandle h(::OpenProcess(access | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!h) {
        const DWORD code = ::GetLastError();
        // OpenProcess reports a pid that no process has as an invalid parameter; every other
        // failure is treated as refused access.
        if (code == ERROR_INVALID_PARAMETER) throw NoSuchProcess(error_text("no process", pid, code));
        throw AccessDenied(error_text("cannot open process", pid, code));
    }
    // A process object outlives its process while anyone holds a handle to it.
    if (has_exited(h.get())) throw NoSuchProcess(error_text("process has exited:", pid, 0));
    return h;
}

std::optional<std::uint64_t> creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    // Joins the high and low halves into one 64-bit count, the same encoding the Restart Manager
    // gives for start times, so the two compare directly.
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

void read_image_and_command_line(Pid pid, ProcessAttributes& attrs) {
    UniqueHandle limited;
    try {
        limited = open_for_query(pid, PROCESS_QUERY_LIMITED_INFORMATION);
    } catch (const AccessDenied&) {
        return;  // the name is all we may know
    }
    // Starts at MAX_PATH characters and grows fourfold on each too-small answer (260, 1040, 4160,
    // 16640) over at most four tries; any other failure leaves exe unset.
    std::wstring image(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD size = static_cast<DWORD>(image.size());
        if (::QueryFullProcessImageNameW(limited.get(), 0, image.data(), &size)) {
            attrs.exe = narrow(image.data(), size);
            break;
        }
        if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
        image.assign(image.size() * 4, L'\0');
    }
    auto line = query_command_line(limited.get());
    // With no line from the limited handle, a handle with memory read access is tried; a refusal
    // leaves cmdline unset, while an exited process still throws NoSuchProcess.
    if (!line) {
        try {
            const UniqueHandle full = open_for_query(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
            line = read_command_line(full.get());
        } catch (const AccessDenied&) {
        }
    }
    if (line) attrs.cmdline = split_command_line(*line);
}

WorkingDirectory working_directory(Pid pid) {
    const UniqueHandle h = open_for_query(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
    const auto dir = read_current_directory(h.get());
    if (!dir) {
        // A failed read is told apart: an exited process is gone, and anything else counts as
        // refused.
        if (has_exited(h.get())) throw NoSuchProcess(error_text("process has exited:", pid, 0));
        throw AccessDenied(error_text("cannot read the working directory of process", pid, ::GetLastError()));
    }
    return {narrow(without_trailing_separator(*dir)), read_current_directory_handle(h.get())};
}

}  // namespace quorvel::platform::win
