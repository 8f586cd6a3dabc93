// Writes each of its arguments, as the system's command-line parser splits
// them, to standard output in UTF-8, each followed by a NUL byte; exits with
// the number of arguments. The runner tests check what arrives.
#include <windows.h>

#include <shellapi.h>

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
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    return argc - 1;
}
