#include "cli/run.h"

#include <cstdlib>
#include <exception>

#include "cli/options.h"
#include "cli/output.h"
#include "cli/release_command.h"
#include "cli/wait.h"
#include "platform/console.h"
#include "platform/processes.h"
#include "platform/target.h"
#include "report/failure.h"

namespace quorvel::cli {
namespace {

const std::string kInspectOnlyText =
    "Refusing to release: this check was started through pkexec, with rights given only for inspecting.";

// --wait: the target analysed until it is free; between two analyses only
// the kernel's witness is asked, while it can answer.
int wait_for(const Options& options, const CheckServices& services, CheckOutput& output) {
    const AnalysisServices& analysis = services.analysis;
    platform::Target target = analysis.resolve(options.path);
    const auto watch = services.watch_closes(target.absolute);
    const std::shared_ptr<platform::ExclusiveProbe> probe =
        analysis.probe ? analysis.probe : platform::system_probe(analysis.kernel32);
    WaitSteps steps;
    // Looked up afresh each time: the name may now mean another file.
    steps.analyse = [&] {
        target = analysis.resolve(target.absolute);
        return analyse(analysis, target);
    };
    steps.witness = [&]() -> std::optional<bool> {
        const platform::Target now = analysis.resolve(target.absolute);
        const std::optional<platform::OpenProbe> seen = probe->witness(now);
        if (!seen) return std::nullopt;
        return seen->verdict == platform::OpenVerdict::held;
    };
    const WaitOutcome outcome = wait_until_free(steps, *watch, options.wait_limit);
    output.out += verdict_text(options, outcome.result, target);
    return outcome.timed_out ? kExitLocked : exit_status(outcome.result);
}

}  // namespace

CheckServices CheckServices::system(const std::string& version) {
    CheckServices s;
    s.analysis = AnalysisServices::system();
    s.version = version;
    s.interactive = platform::stdin_is_terminal;
    s.ask = platform::ask_on_terminal;
    // pkexec names the user who asked for it in the program's environment.
    s.inspect_only = [] { return std::getenv("PKEXEC_UID") != nullptr; };
    s.argument_ends_in_escaped_quote = platform::argument_ends_in_escaped_quote;
    return s;
}

int run(const std::vector<std::string>& args, CheckOutput& output, const CheckServices& services) {
    const ParsedOptions parsed = parse_options(args);
    if (!parsed.options) return refuse(wants_json(args), output, parsed.error);
    Options options = *parsed.options;
    // cmd completes a folder in quotes as "C:\dir one\", which arrives as
    // `C:\dir one"`: no Windows name holds a quote, so it was the backslash.
    if (!options.path.empty() && options.path.back() == '"' && services.argument_ends_in_escaped_quote &&
        services.argument_ends_in_escaped_quote(options.path_index + 1))
        options.path.back() = '\\';
    switch (options.action) {
        case Options::Action::help: output.out += usage_text(); return 0;
        case Options::Action::version: output.out += "quorvel-check " + services.version + "\n"; return 0;
        case Options::Action::check: break;
    }
    if (options.path.empty()) return refuse(options.json, output, report::kInvalidPathText);
    // With --json, standard output carries one object: a failure part-way
    // replaces whatever was written before it.
    const std::size_t written = output.out.size();
    const auto failed = [&](const std::string& message, bool on_stderr) {
        if (options.json) output.out.resize(written);
        return on_stderr ? refuse(options.json, output, message) : report_failure(options.json, output, message);
    };
    const AnalysisServices& analysis = services.analysis;
    try {
        if (options.release != Options::Release::none) {
            if (services.inspect_only && services.inspect_only()) return refuse(options.json, output, kInspectOnlyText);
            return release_target(options, services, output);
        }
        if (options.wait) return wait_for(options, services, output);
        const platform::Target target = analysis.resolve(options.path);
        const ProbeResult result = analyse(analysis, target);
        output.out += verdict_text(options, result, target);
        return exit_status(result);
    } catch (const std::exception& e) {
        const report::Failure failure = report::failure_of(e, report::Doing::checking);
        // A path that names nothing, or that may not be looked up, is the
        // caller's to mend: standard error.
        return failed(failure.text,
                      failure.kind == report::Failure::Kind::missing || failure.kind == report::Failure::Kind::denied);
    }
}

}  // namespace quorvel::cli
