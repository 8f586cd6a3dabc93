// A stand-in Windows application for the tests: holds files and folders the
// way real programs do, says "ready" on standard output, and lives until its
// standard input closes (so it never outlives the test that started it) or
// it is ended.
//
//   quorvel_win_holder [--cwd DIR] [--hold PATH]... [--hold-dir DIR]...
//                      [--hold-attributes PATH]... [--hold-protected PATH]...
//                      [--map PATH]... [--load DLL]...
//                      [--spawn-hold PATH] [--hang] [--exit-after-ready]
//
// --hold opens read-only with every kind of sharing allowed;
// --hold-attributes opens a file or folder for its attributes only, as
// shells and indexers do; --hold-protected holds as --hold with a handle
// protected from closing; --map maps the file and closes its file and
// section handles, keeping the view; --load loads a DLL; --spawn-hold
// starts a second holder of PATH that hangs, for tests that need a
// grandchild; --hang ignores standard input and never ends by itself.
#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>

namespace {

void say(const char* text) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

bool spawn_holder(const std::wstring& path) {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" --hang --hold \"" + path + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return true;
}

}  // namespace

int main() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    bool hang = false, exit_after_ready = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == L"--hang") {
            hang = true;
        } else if (arg == L"--exit-after-ready") {
            exit_after_ready = true;
        } else if (arg == L"--cwd" && has_value) {
            if (!::SetCurrentDirectoryW(argv[++i])) return 3;
        } else if (arg == L"--hold" && has_value) {
            const HANDLE h =
                ::CreateFileW(argv[++i], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) return 4;
        } else if (arg == L"--hold-dir" && has_value) {
            const HANDLE h =
                ::CreateFileW(argv[++i], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (h == INVALID_HANDLE_VALUE) return 5;
        } else if (arg == L"--hold-attributes" && has_value) {
            const HANDLE h = ::CreateFileW(argv[++i], FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
            if (h == INVALID_HANDLE_VALUE) return 7;
        } else if (arg == L"--hold-protected" && has_value) {
            // Held as --hold, the handle protected from being closed.
            const HANDLE h =
                ::CreateFileW(argv[++i], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
            if (h == INVALID_HANDLE_VALUE) return 9;
            if (!::SetHandleInformation(h, HANDLE_FLAG_PROTECT_FROM_CLOSE, HANDLE_FLAG_PROTECT_FROM_CLOSE)) return 10;
        } else if (arg == L"--map" && has_value) {
            // A view of the file kept after its file and section handles are closed.
            const HANDLE file =
                ::CreateFileW(argv[++i], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return 11;
            const HANDLE section = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
            if (section == nullptr) return 12;
            if (::MapViewOfFile(section, FILE_MAP_READ, 0, 0, 0) == nullptr) return 13;
            ::CloseHandle(section);
            ::CloseHandle(file);
        } else if (arg == L"--load" && has_value) {
            if (::LoadLibraryW(argv[++i]) == nullptr) return 8;
        } else if (arg == L"--spawn-hold" && has_value) {
            if (!spawn_holder(argv[++i])) return 6;
        } else {
            return 2;
        }
    }
    say("ready\n");
    if (exit_after_ready) return 0;
    if (hang) {
        ::Sleep(INFINITE);
    }
    char buf[64];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) && got > 0) {
    }
    return 0;
}
