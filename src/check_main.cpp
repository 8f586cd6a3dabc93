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
#include "platform/target.h"
#include "report/reports.h"

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION comes from the build"
#endif

namespace {

using namespace quorvel;

const std::string kInvalidPath = "Please select a valid file or folder to analyze.\n";

void write(std::FILE* stream, const std::string& text) { quorvel::platform::write_out(stream, text); }

void print_verdict(const cli::Options& options, const ProbeResult& result, const platform::Target& target) {
    const std::string& absolute = target.absolute;
    const bool folder = target.folder();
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
    const cli::Options& options = *parsed.options;
    switch (options.action) {
        case cli::Options::Action::help: write(stdout, cli::usage_text()); return 0;
        case cli::Options::Action::version: write(stdout, "quorvel-check " QUORVEL_VERSION "\n"); return 0;
        case cli::Options::Action::check: break;
    }
    if (options.path.empty()) {
        write(stderr, kInvalidPath);
        return cli::kExitFailed;
    }
    // Standard output carries the one JSON object and nothing else.
    if (options.json) send_diagnostics_to(stderr);
    try {
        const AnalysisServices services = AnalysisServices::system();
        platform::Target target = services.resolve(options.path);
        if (!options.wait) {
            const ProbeResult result = analyse(services, target);
            print_verdict(options, result, target);
            return cli::exit_status(result);
        }
        const auto watch = platform::watch_closes(target.absolute);
        const cli::WaitOutcome outcome = cli::wait_until_free(
            [&] {
                // Looked up afresh each time: the name may now mean another file.
                target = services.resolve(target.absolute);
                return analyse(services, target);
            },
            *watch, options.wait_limit);
        print_verdict(options, outcome.result, target);
        return outcome.timed_out ? cli::kExitLocked : cli::exit_status(outcome.result);
    } catch (const platform::TargetMissing&) {
        write(stderr, kInvalidPath);
        return cli::kExitFailed;
    } catch (const platform::FileSystemNotAnswering& e) {
        print_failure(options, e.what());
        return cli::kExitFailed;
    } catch (const std::exception& e) {
        print_failure(options, std::string("Error checking file lock: ") + e.what());
        return cli::kExitFailed;
    }
}
