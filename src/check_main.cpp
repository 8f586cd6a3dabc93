// quorvel-check PATH: the window's analysis from a terminal or a script.
//
// Prints the same report the window appends after an analysis and answers
// with its exit status: 0 not locked, 1 locked, 2 no valid target or a
// failure (then the error report is printed instead).
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/paths.h"
#include "report/reports.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

constexpr int kUnlocked = 0;
constexpr int kLocked = 1;
constexpr int kFailed = 2;

void write(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The arguments in UTF-8. Windows hands main() its arguments in the ANSI
// code page, which cannot spell every file name; its UTF-16 command line can.
std::vector<std::string> utf8_arguments(int argc, char** argv) {
#ifdef _WIN32
    std::vector<std::string> args;
    int wargc = 0;
    wchar_t** wargv = ::CommandLineToArgvW(::GetCommandLineW(), &wargc);
    for (int i = 0; wargv != nullptr && i < wargc; ++i)
        args.push_back(quorvel::paths::to_utf8(std::u16string(reinterpret_cast<const char16_t*>(wargv[i]))));
    if (wargv != nullptr) ::LocalFree(wargv);
    if (static_cast<int>(args.size()) == argc) return args;
#endif
    return std::vector<std::string>(argv, argv + argc);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
#ifdef _WIN32
    // Reports go out byte for byte: no CR before each LF.
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const std::vector<std::string> args = utf8_arguments(argc, argv);
    if (argc != 2) {
        write(stderr, "usage: quorvel-check PATH\n"
                      "Tells whether PATH (a file or folder) can be opened exclusively, and which processes hold "
                      "it.\nExit status: 0 not locked, 1 locked, 2 invalid path or failure.\n");
        return kFailed;
    }
    const std::string path = args[1];
    if (path.empty() || !paths::exists(path)) {
        write(stderr, "Please select a valid file or folder to analyze.\n");
        return kFailed;
    }
    try {
        const std::string absolute = paths::make_absolute(path);
        const ProbeResult result = is_file_locked(AnalysisServices::system(), absolute);
        // The kind is decided when the report is written, as in the window.
        write(stdout, report::analysis_report(result.is_locked, result.holders, absolute,
                                              paths::is_directory(absolute), report::long_time()));
        return result.is_locked ? kLocked : kUnlocked;
    } catch (const std::exception& e) {
        write(stdout, report::error_report(std::string("Error checking file lock: ") + e.what(), report::long_time()) +
                          "\n");
        return kFailed;
    }
}
