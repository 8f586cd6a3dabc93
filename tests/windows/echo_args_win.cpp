// Writes each of its arguments, as the system's command-line parser splits
// them, to standard output in UTF-8, each followed by a NUL byte; exits with
// the number of arguments. The runner tests check what arrives.
//
// Copied under the name handle.exe it stands in for the handle tool: two
// holder lines in CR LF lines, the second naming its first argument, exit 0.
// As handle.exe given "--pid=N" it names process N alone; given "--flood=MB"
// it writes MB megabytes of the tool's usual lines, one holder line
// (pid:4242) in each, and exits 0.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

int main() {
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const int wlen = static_cast<int>(std::wcslen(argv[i]));
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, argv[i], wlen, nullptr, 0, nullptr, nullptr);
        std::string arg(static_cast<std::size_t>(n), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, argv[i], wlen, arg.data(), n, nullptr, nullptr);
        out += arg;
        out += '\0';
    }
    wchar_t self[MAX_PATH];
    const std::wstring name(self, ::GetModuleFileNameW(nullptr, self, MAX_PATH));
    if (name.size() >= 10 &&
        ::CompareStringOrdinal(name.c_str() + name.size() - 10, 10, L"handle.exe", 10, TRUE) == CSTR_EQUAL) {
        const std::string first = out.substr(0, out.find('\0'));
        const HANDLE stdout_handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD done = 0;
        if (first.rfind("--pid=", 0) == 0) {
            const std::string line = "holder.exe pid:" + first.substr(6) + " named\r\n";
            ::WriteFile(stdout_handle, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
            return 0;
        }
        if (first.rfind("--flood=", 0) == 0) {
            std::string block = "editor.exe pid:4242 type: File 1A4: C:\\data\\report.txt\r\n";
            const std::string filler = "  1A4: File  (RW-)   C:\\Users\\someone\\AppData\\Local\\entry.dat\r\n";
            while (block.size() + filler.size() <= 1000000) block += filler;
            for (int i = std::atoi(first.c_str() + 8); i > 0; --i)
                ::WriteFile(stdout_handle, block.data(), static_cast<DWORD>(block.size()), &done, nullptr);
            return 0;
        }
        out = "Stand-in handle tool\r\n\r\nholder.exe pid:77 type: File\r\npid:78 " + out.substr(0, out.find('\0')) +
              "\r\n";
        argc = 1;
    }
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    return argc - 1;
}
