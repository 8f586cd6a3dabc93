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
#include "platform/console.h"
#include "platform/paths.h"
#include "report/reports.h"

namespace {

constexpr int kUnlocked = 0;
constexpr int kLocked = 1;
constexpr int kFailed = 2;

void write(std::FILE* stream, const std::string& text) { quorvel::platform::write_out(stream, text); }

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    // Reports go out byte for byte: no CR before each LF.
    platform::use_binary_stdout();
    const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    if (argc != 2) {
        write(stderr,
              "usage: quorvel-check PATH\n"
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
        write(stdout, report::analysis_report(result.is_locked, result.holders, absolute, paths::is_directory(absolute),
                                              report::long_time()));
        return result.is_locked ? kLocked : kUnlocked;
    } catch (const std::exception& e) {
        write(stdout,
              report::error_report(std::string("Error checking file lock: ") + e.what(), report::long_time()) + "\n");
        return kFailed;
    }
}
