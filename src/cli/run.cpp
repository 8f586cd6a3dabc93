#include "cli/run.h"

#include <ctime>
#include <exception>

#include "cli/json.h"
#include "cli/options.h"
#include "cli/wait.h"
#include "platform/target.h"
#include "report/reports.h"

namespace quorvel::cli {
namespace {

const std::string kInvalidPath = "Please select a valid file or folder to analyze.\n";

std::string verdict_text(const Options& options, const ProbeResult& result, const platform::Target& target) {
    if (options.json)
        return analysis_json(result, target.absolute, target.folder(), iso_local_time(std::time(nullptr)));
    return report::analysis_report(result, target.absolute, target.folder(), report::long_time());
}

std::string failure_text(const Options& options, const std::string& message) {
    if (options.json)
        return "{\"error\":" + json_string(message) +
               ",\"analysis_time\":" + json_string(iso_local_time(std::time(nullptr))) + "}\n";
    return report::error_report(message, report::long_time()) + "\n";
}

}  // namespace

CheckServices CheckServices::system(const std::string& version) {
    CheckServices s;
    s.analysis = AnalysisServices::system();
    s.version = version;
    return s;
}

int run(const std::vector<std::string>& args, CheckOutput& output, const CheckServices& services) {
    const ParsedOptions parsed = parse_options(args);
    if (!parsed.options) {
        output.err += parsed.error + "\n";
        return kExitFailed;
    }
    const Options& options = *parsed.options;
    switch (options.action) {
        case Options::Action::help: output.out += usage_text(); return 0;
        case Options::Action::version: output.out += "quorvel-check " + services.version + "\n"; return 0;
        case Options::Action::check: break;
    }
    if (options.path.empty()) {
        output.err += kInvalidPath;
        return kExitFailed;
    }
    const AnalysisServices& analysis = services.analysis;
    try {
        platform::Target target = analysis.resolve(options.path);
        if (!options.wait) {
            const ProbeResult result = analyse(analysis, target);
            output.out += verdict_text(options, result, target);
            return exit_status(result);
        }
        const auto watch = services.watch_closes(target.absolute);
        const WaitOutcome outcome = wait_until_free(
            [&] {
                // Looked up afresh each time: the name may now mean another file.
                target = analysis.resolve(target.absolute);
                return analyse(analysis, target);
            },
            *watch, options.wait_limit);
        output.out += verdict_text(options, outcome.result, target);
        return outcome.timed_out ? kExitLocked : exit_status(outcome.result);
    } catch (const platform::TargetMissing&) {
        output.err += kInvalidPath;
        return kExitFailed;
    } catch (const platform::FileSystemNotAnswering& e) {
        output.out += failure_text(options, e.what());
        return kExitFailed;
    } catch (const std::exception& e) {
        output.out += failure_text(options, std::string("Error checking file lock: ") + e.what());
        return kExitFailed;
    }
}

}  // namespace quorvel::cli
