// quorvel-check [--json] [--wait[=SECONDS]] [--] PATH: the window's analysis
// from a terminal or a script.
//
// Prints the same report the window appends after an analysis (or, with
// --json, one JSON object) and answers with its exit status: 0 unlocked,
// 1 locked, 2 no valid target, a bad command line or a failure (then the
// error report is printed instead), 3 access denied, 4 no holder found but
// not every process could be inspected.
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/diagnostics.h"
#include "cli/json.h"
#include "cli/options.h"
#include "cli/wait.h"
#include "platform/close_watch.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "report/reports.h"

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION comes from the build"
#endif

namespace {

using namespace quorvel;

const std::string kInvalidPath = "Please select a valid file or folder to analyze.\n";

// The target went away while we waited for it.
struct TargetGone {};

void write(std::FILE* stream, const std::string& text) { quorvel::platform::write_out(stream, text); }

void print_verdict(const cli::Options& options, const ProbeResult& result, const std::string& absolute) {
    // The kind is decided when the answer is written, as in the window.
    const bool folder = paths::is_directory(absolute);
    if (options.json)
        write(stdout, cli::analysis_json(result, absolute, folder, cli::iso_local_time(std::time(nullptr))));
    else write(stdout, report::analysis_report(result, absolute, folder, report::long_time()));
}

void print_failure(const cli::Options& options, const std::string& message) {
    if (options.json)
        write(stdout, "{\"error\":" + cli::json_string(message) +
                          ",\"analysis_time\":" + cli::json_string(cli::iso_local_time(std::time(nullptr))) + "}\n");
    else write(stdout, report::error_report(message, report::long_time()) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Reports go out byte for byte: no CR before each LF.
    platform::use_binary_stdout();
    const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    const cli::ParsedOptions parsed =
        cli::parse_options(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
    if (!parsed.options) {
        write(stderr, parsed.error + "\n");
        return cli::kExitFailed;
    }
    cli::Options options = *parsed.options;
    // cmd completes a folder in quotes as "C:\dir one\", which arrives as
    // `C:\dir one"`: no Windows name holds a quote, so it was the backslash.
    if (!options.path.empty() && options.path.back() == '"' &&
        platform::argument_ends_in_escaped_quote(options.path_index + 1))
        options.path.back() = '\\';
    switch (options.action) {
        case cli::Options::Action::help: write(stdout, cli::usage_text()); return 0;
        case cli::Options::Action::version: write(stdout, "quorvel-check " QUORVEL_VERSION "\n"); return 0;
        case cli::Options::Action::check: break;
    }
    if (options.path.empty() || !paths::exists(options.path)) {
        write(stderr, kInvalidPath);
        return cli::kExitFailed;
    }
    // Standard output carries the one JSON object and nothing else.
    if (options.json) send_diagnostics_to(stderr);
    try {
        const std::string absolute = paths::make_absolute(options.path);
        const AnalysisServices services = AnalysisServices::system();
        if (!options.wait) {
            const ProbeResult result = is_file_locked(services, absolute);
            print_verdict(options, result, absolute);
            return cli::exit_status(result);
        }
        const auto watch = platform::watch_closes(absolute);
        const cli::WaitOutcome outcome = cli::wait_until_free(
            [&] {
                if (!paths::exists(absolute)) throw TargetGone{};
                return is_file_locked(services, absolute);
            },
            *watch, options.wait_limit);
        print_verdict(options, outcome.result, absolute);
        return outcome.timed_out ? cli::kExitLocked : cli::exit_status(outcome.result);
    } catch (const TargetGone&) {
        write(stderr, kInvalidPath);
        return cli::kExitFailed;
    } catch (const std::exception& e) {
        print_failure(options, std::string("Error checking file lock: ") + e.what());
        return cli::kExitFailed;
    }
}
