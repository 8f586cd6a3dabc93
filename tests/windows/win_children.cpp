/*
 * Starts and watches the helper processes the Windows tests need, and offers the text conversions
 * and polling they share. Child makes two pipes, keeps only its own ends out of inheritance,
 * starts the program with a quoted command line and, if asked, a security descriptor, then polls
 * the child's output until "ready" appears. Its destructor closes the child's input, waits, and
 * ends the child if it still runs. WriteProtected first tries the read-only attribute and falls
 * back to a chattr run through /bin/sh, which reports success only by leaving a mark file.
 * wait_until is the one poller that Child and chattr both use.
 */
#include "win_children.h"

#include <sddl.h>

#include <optional>
#include <stdexcept>
#include <thread>

namespace quorvel::testing {
namespace {

// Takes the running executable's path, cuts it after the last slash or backslash and appends
// `name`: "C:\t\tests.exe" with "x.dll" gives "C:\t\x.dll". With no separator, find_last_of gives
// npos, npos + 1 wraps to 0, and the result is `name` alone.
std::wstring beside_tests(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring dir(self, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + name;
}

std::wstring quoted(const std::wstring& arg) {
    // The tests pass no quotes and no trailing backslashes: plain quoting is enough here.
    return L"\"" + arg + L"\"";
}

}  // namespace

std::wstring holder_program() { return beside_tests(L"quorvel_win_holder.exe"); }
std::wstring echo_program() { return beside_tests(L"quorvel_echo_args.exe"); }
std::wstring test_module() { return beside_tests(L"quorvel_test_module.dll"); }

// Works in two passes: a call with no buffer returns the needed count, then the string is sized
// and filled. Passing the explicit size rather than -1 keeps embedded NULs and adds no terminator.
// An empty input gives n of 0 and so an empty result.
std::wstring widen(const std::string& utf8) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// Uses the same two-pass sizing as widen, in the other direction.
std::string narrow(const std::wstring& text) {
    const int n =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The condition is checked before the clock, so one that already holds returns true even with a
// zero deadline. False comes only from a failed check at or after the end, and there are 10 ms
// between checks.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

Child::Child(const std::vector<std::wstring>& args, const ChildOptions& options) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE stdin_read = nullptr, stdout_write = nullptr;
    // Both pipes are created inheritable, and then our ends are taken out of inheritance. If the
    // child held a copy of stdin_write_, closing it in close_input would never give the child end
    // of input.
    if (!::CreatePipe(&stdin_read, &stdin_write_, &inherit, 0) ||
        !::CreatePipe(&stdout_read_, &stdout_write, &inherit, 0))
        throw std::runtime_error("cannot create pipes");
    ::SetHandleInformation(stdin_write_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(stdout_read_, HANDLE_FLAG_INHERIT, 0);

    // The program is quoted first as well, because the command line's first token is what the
    // child sees as its own name.
    std::wstring line = quoted(options.program);
    for (const auto& a : args) line += L" " + quoted(a);

    // This is used only when an SDDL string is given. Its FALSE keeps the new process handle from
    // being inherited.
    SECURITY_ATTRIBUTES process_security{sizeof process_security, nullptr, FALSE};
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!options.sddl.empty()) {
        // The system allocates the descriptor. It is freed with LocalFree after CreateProcessW,
        // whether the start succeeded or not.
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(options.sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                    nullptr))
            throw std::runtime_error("bad security descriptor");
        process_security.lpSecurityDescriptor = sd;
    }
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = stdin_read;
    si.hStdOutput = stdout_write;
    // The child's errors go to our own error stream, so they show in the test log.
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // Handle inheritance must be TRUE so that the child receives the pipe ends named in si.
    const BOOL ok = ::CreateProcessW(options.program.c_str(), line.data(), sd ? &process_security : nullptr, nullptr,
                                     TRUE, options.own_console ? CREATE_NO_WINDOW : 0, nullptr,
                                     options.working_dir.empty() ? nullptr : options.working_dir.c_str(), &si, &pi);
    // The error is read at once, before LocalFree and CloseHandle can overwrite it.
    const DWORD error = ::GetLastError();
    if (sd != nullptr) ::LocalFree(sd);
    ::CloseHandle(stdin_read);
    ::CloseHandle(stdout_write);
    if (!ok) throw std::runtime_error("cannot start the holder (error " + std::to_string(error) + ")");
    ::CloseHandle(pi.hThread);
    // Only the process handle is kept. The thread handle was already closed because nothing waits
    // on it.
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    if (!options.wait_ready) return;

    std::string seen;
    // PeekNamedPipe first, so ReadFile asks only for bytes already there and never blocks the
    // poll.
    const auto drain = [&] {
        DWORD avail = 0;
        if (::PeekNamedPipe(stdout_read_, nullptr, 0, nullptr, &avail, nullptr) && avail > 0) {
            std::string buf(avail, '\0');
            DWORD got = 0;
            if (::ReadFile(stdout_read_, buf.data(), avail, &got, nullptr)) seen.append(buf.data(), got);
        }
    };
    // True means either "ready" was seen or the child ended. False means 30 s passed with neither,
    // so the check below tells the three outcomes apart.
    const bool ready = wait_until(
        [&] {
            drain();
            if (seen.find("ready") != std::string::npos) return true;
            if (!exited()) return false;
            drain();  // it may have written its line and ended since the last look
            return true;
        },
        std::chrono::seconds(30));
    if (!ready || seen.find("ready") == std::string::npos) {
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        throw std::runtime_error("the holder did not get ready (exit code " + std::to_string(code) + ")");
    }
}

// Closing the input first lets a holder without --hang end on its own. After 5 s it is terminated
// with exit code 1, and the destructor waits up to 5 s more.
Child::~Child() {
    close_input();
    if (::WaitForSingleObject(process_, 5000) != WAIT_OBJECT_0) {
        ::TerminateProcess(process_, 1);
        ::WaitForSingleObject(process_, 5000);
    }
    ::CloseHandle(stdout_read_);
    ::CloseHandle(process_);
}

bool Child::wait_exit(std::chrono::milliseconds deadline) const {
    return ::WaitForSingleObject(process_, static_cast<DWORD>(deadline.count())) == WAIT_OBJECT_0;
}

// The handle is reset to null, so a later call, including the one in the destructor, closes
// nothing twice.
void Child::close_input() {
    if (stdin_write_ != nullptr) ::CloseHandle(stdin_write_);
    stdin_write_ = nullptr;
}

namespace {

bool opens_for_writing(const std::wstring& path) {
    // Every share mode is requested, so only a denial of write access, or a handle opened without
    // sharing, makes this fail. OPEN_EXISTING keeps it from creating the file.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(h);
    return true;
}

// Under wine: the Linux name of a Windows path. Absent elsewhere.
std::optional<std::string> unix_name(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    // Through void (*)(): the usual way from GetProcAddress's type to the real one.
    const auto to_unix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void (*)()>(::GetProcAddress(::GetModuleHandleW(L"kernel32"), "wine_get_unix_file_name")));
    if (to_unix == nullptr) return std::nullopt;
    char* name = to_unix(path.c_str());
    if (name == nullptr) return std::nullopt;
    std::string out = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

// Under wine: runs `chattr FLAG` on `path` as a Linux program. Wine hands
// back no exit status of a Linux program, so the command leaves a mark
// beside the file when it succeeds; true when the mark appears.
bool chattr(const std::wstring& path, const char* flag) {
    const auto name = unix_name(path);
    // The script wraps the name in single quotes, so a name containing one is refused rather than
    // run.
    if (!name || name->find('\'') != std::string::npos) return false;
    const std::wstring mark = path + L".chattr-done";
    ::DeleteFileW(mark.c_str());
    // With "+i" and "/tmp/a b" this becomes chattr +i -- '/tmp/a b' && : > '/tmp/a b.chattr-done'.
    // The "--" keeps a name that starts with '-' from being read as an option.
    const std::string script = "chattr " + std::string(flag) + " -- '" + *name + "' && : > '" + *name + ".chattr-done'";
    std::wstring line = L"/bin/sh -c \"" + widen(script) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(L"/bin/sh", line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hThread) ::CloseHandle(pi.hThread);
    if (pi.hProcess) ::CloseHandle(pi.hProcess);
    const bool done = wait_until([&] { return ::GetFileAttributesW(mark.c_str()) != INVALID_FILE_ATTRIBUTES; },
                                 std::chrono::seconds(10));
    ::DeleteFileW(mark.c_str());
    return done;
}

}  // namespace

// The read-only attribute comes first. Only when the file still opens for writing is chattr tried,
// and ok_ then needs a fresh check to confirm it.
WriteProtected::WriteProtected(const std::string& path) : path_(widen(path)) {
    ::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_READONLY);
    if (!opens_for_writing(path_)) {
        ok_ = true;
        return;
    }
    immutable_ = chattr(path_, "+i");
    ok_ = immutable_ && !opens_for_writing(path_);
}

WriteProtected::~WriteProtected() {
    // "-i" is run only if this object set "+i". The attribute is reset to normal in every case,
    // even on a file that was read-only before.
    if (immutable_) chattr(path_, "-i");
    ::SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Changes ASCII letters only: "C:\Dir" becomes "c:\dIR". UTF-8 bytes fall outside both ranges and
// stay as they are.
std::string swap_case(const std::string& path) {
    std::string out = path;
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace quorvel::testing
