// Windows hands main() its arguments in the ANSI code page, which cannot
// spell every file name; its UTF-16 command line can. Standard output is in
// text mode by default, which would put a CR before each LF of a report.
#include "platform/console.h"

#include "platform/windows/win_util.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>

namespace quorvel::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    std::vector<std::string> args;
    int wargc = 0;
    wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &wargc);
    for (int i = 0; wargv != nullptr && i < wargc; ++i) args.push_back(win::narrow(wargv[i], std::wcslen(wargv[i])));
    if (wargv != nullptr) ::LocalFree(wargv);
    if (static_cast<int>(args.size()) == argc) return args;
    return std::vector<std::string>(argv, argv + argc);
}

void use_binary_stdout() { _setmode(_fileno(stdout), _O_BINARY); }

}  // namespace quorvel::platform
