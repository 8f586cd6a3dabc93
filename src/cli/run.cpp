#include "cli/run.h"

#include <cstdio>
#include <ctime>
#include <exception>

#include "cli/json.h"
#include "cli/options.h"
#include "cli/wait.h"
#include "platform/console.h"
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

const char* outcome_name(release::Outcome outcome) {
    switch (outcome) {
        case release::Outcome::ended: return "ended";
        case release::Outcome::survived: return "survived";
        case release::Outcome::skipped: break;
    }
    return "skipped";
}

std::string outcome_line(const process_info& holder, release::Outcome outcome) {
    const std::string who = report::escape_controls(holder.name) + " (PID: " + std::to_string(holder.pid) + ")";
    switch (outcome) {
        case release::Outcome::ended: return "Ended " + who + "\n";
        case release::Outcome::survived: return "Could not end " + who + ": it outlived the kill\n";
        case release::Outcome::skipped: break;
    }
    return "Did not end " + who + ": it is gone, has changed, or may not be ended\n";
}

std::string holder_list(const lock_info& holders) {
    std::string out;
    for (const auto& h : holders)
        out += "• " + report::escape_controls(h.name) + " (PID: " + std::to_string(h.pid) + ")\n";
    return out;
}

bool said_yes(const std::optional<std::string>& answer) {
    if (!answer) return false;
    std::string a;
    for (char c : *answer)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') a += static_cast<char>(c | 0x20);
    return a == "y" || a == "yes";
}

const char* closing_name(platform::HandleClosing outcome) {
    switch (outcome) {
        case platform::HandleClosing::closed: return "closed";
        case platform::HandleClosing::gone: return "gone";
        case platform::HandleClosing::changed: return "changed";
        case platform::HandleClosing::refused: return "refused";
        case platform::HandleClosing::not_a_handle: break;
    }
    return "not_a_handle";
}

std::string hold_kind_text(const Hold& hold) {
    switch (hold.how) {
        case HoldKind::working_directory: return "as its working directory";
        case HoldKind::root: return "as its root folder";
        case HoldKind::executable: return "as its running program";
        case HoldKind::module: return "as a loaded module";
        case HoldKind::mapping: return "mapped in memory";
        case HoldKind::descriptor: break;
    }
    return "in a way that no handle closes";
}

std::string closing_line(const process_info& holder, const Hold& hold, platform::HandleClosing outcome) {
    const std::string who = report::escape_controls(holder.name) + " (PID: " + std::to_string(holder.pid) + ")";
    const std::string path = report::escape_controls(hold.path);
    if (outcome == platform::HandleClosing::not_a_handle)
        return "Left alone: " + who + " holds " + path + " " + hold_kind_text(hold) + "\n";
    char value[24];
    std::snprintf(value, sizeof value, "0x%X", static_cast<unsigned>(hold.fd.value_or(0)));
    const std::string handle = std::string("handle ") + value + " of " + who;
    switch (outcome) {
        case platform::HandleClosing::closed: return "Closed " + handle + ": " + path + "\n";
        case platform::HandleClosing::gone: return "Did not close " + handle + ": it was already closed\n";
        case platform::HandleClosing::changed:
            return "Did not close " + handle + ": it now names something else, or the process is another\n";
        case platform::HandleClosing::refused: return "Could not close " + handle + ": the system refused\n";
        case platform::HandleClosing::not_a_handle: break;
    }
    return "";
}

// Before a release without --yes: asks on the terminal, or refuses when
// there is none. True to go on; otherwise `status` is the exit status.
bool confirmed(const Options& options, const CheckServices& services, const std::string& question, CheckOutput& output,
               int& status) {
    if (options.yes) return true;
    if (!services.interactive || !services.interactive() || !services.ask) {
        output.err += "Refusing to release without --yes: standard input is not a terminal.\n";
        status = kExitFailed;
        return false;
    }
    if (said_yes(services.ask(question))) return true;
    status = kExitLocked;
    return false;
}

// The target looked up and analysed again after a release.
ProbeResult analyse_after(const AnalysisServices& analysis, platform::Target& target) {
    try {
        target = analysis.resolve(target.absolute);
        return analyse(analysis, target);
    } catch (const platform::TargetMissing&) {
        // Its holder removed it (a lock file): nothing holds it now.
        return ProbeResult{};
    }
}

int exit_after(const ProbeResult& after) {
    switch (after.verdict) {
        case Verdict::unlocked: return kExitUnlocked;
        case Verdict::locked: return kExitLocked;
        default: return exit_status(after);
    }
}

// {"release":KIND,"LIST_NAME":[LIST],"after":VERDICT}
std::string release_json(const Options& options, const char* kind, const char* list_name, const std::string& list,
                         const ProbeResult& after, const platform::Target& target) {
    const std::string verdict = verdict_text(options, after, target);
    return std::string("{\"release\":\"") + kind + "\",\"" + list_name + "\":[" + list +
           "],\"after\":" + verdict.substr(0, verdict.size() - 1) + "}\n";
}

// --release=close on a held target: the holders' handles closed in their
// processes, which keep running, then the target analysed again.
int close_handles_of(const Options& options, const CheckServices& services, CheckOutput& output,
                     platform::Target& target, const ProbeResult& before) {
    const AnalysisServices& analysis = services.analysis;
    const release::ReleasePlan plan = release::plan_release(*analysis.processes, before.holders);
    if (release::closable_handles(plan.to_end) == 0) {
        output.err += release::kNoHandlesText + " Use --release=end to end the processes that hold it.\n";
        output.out += verdict_text(options, before, target);
        return kExitLocked;
    }
    int status = 0;
    if (!confirmed(options, services, release::close_confirmation_text(plan.to_end, plan.spared) + "\nProceed? [y/N] ",
                   output, status)) {
        if (status == kExitLocked)
            output.out += options.json ? verdict_text(options, before, target) : "Nothing was closed.\n";
        return status;
    }
    std::string lines, json_list;
    release::close_holder_handles(
        *analysis.processes, before.holders, {},
        [&](const process_info& holder, const Hold& hold, platform::HandleClosing outcome) {
            lines += closing_line(holder, hold, outcome);
            if (!json_list.empty()) json_list += ",";
            json_list += "{\"pid\":" + std::to_string(holder.pid) + ",\"name\":" + json_string(holder.name) +
                         ",\"hold\":" + hold_json(hold) + ",\"outcome\":\"" + closing_name(outcome) + "\"}";
        });
    const ProbeResult after = analyse_after(analysis, target);
    if (options.json) {
        output.out += release_json(options, "close", "handles", json_list, after, target);
    } else {
        std::string advice;
        if (after.locked() && release::held_beyond_handles(after.holders))
            advice = "Use --release=end to end the processes that still hold it.\n";
        output.out += lines + advice + "\n" + verdict_text(options, after, target);
    }
    return exit_after(after);
}

// --release=end on a held target: the holders ended, then the target
// analysed again.
int end_holders_of(const Options& options, const CheckServices& services, CheckOutput& output, platform::Target& target,
                   const ProbeResult& before) {
    const AnalysisServices& analysis = services.analysis;
    int status = 0;
    if (!confirmed(options, services,
                   "These processes hold " + target.absolute + ":\n" + holder_list(before.holders) + "Proceed? [y/N] ",
                   output, status)) {
        if (status == kExitLocked)
            output.out += options.json ? verdict_text(options, before, target) : "Nothing was ended.\n";
        return status;
    }
    std::string lines, json_list;
    lock_info ended;
    release::terminate_holders(*analysis.processes, before.holders, services.grace_period, {},
                               [&](const process_info& holder, release::Outcome outcome) {
                                   if (outcome == release::Outcome::ended) ended.push_back(holder);
                                   lines += outcome_line(holder, outcome);
                                   if (!json_list.empty()) json_list += ",";
                                   json_list += "{\"pid\":" + std::to_string(holder.pid) +
                                                ",\"name\":" + json_string(holder.name) + ",\"outcome\":\"" +
                                                outcome_name(outcome) + "\"}";
                               });
    const ProbeResult after = analyse_after(analysis, target);
    if (options.json) {
        output.out += release_json(options, "end", "processes", json_list, after, target);
    } else {
        std::string restarted = after.locked() ? release::restarted_services_text(ended, after.holders) : "";
        if (!restarted.empty()) restarted = restarted.substr(2) + "\n";  // a line of its own
        output.out += lines + restarted + "\n" + verdict_text(options, after, target);
    }
    return exit_after(after);
}

// --release: a target that nothing holds is only reported.
int release_target(const Options& options, const CheckServices& services, CheckOutput& output) {
    const bool close = options.release == Options::Release::close;
    if (close && !services.analysis.processes->closes_handles()) {
        output.err += "Closing handles of other processes is not available on this system.\n";
        return kExitFailed;
    }
    platform::Target target = services.analysis.resolve(options.path);
    const ProbeResult before = analyse(services.analysis, target);
    if (!before.locked() || before.holders.empty()) {
        output.out += verdict_text(options, before, target);
        return exit_status(before);
    }
    return close ? close_handles_of(options, services, output, target, before)
                 : end_holders_of(options, services, output, target, before);
}

}  // namespace

CheckServices CheckServices::system(const std::string& version) {
    CheckServices s;
    s.analysis = AnalysisServices::system();
    s.version = version;
    s.interactive = platform::stdin_is_terminal;
    s.ask = platform::ask_on_terminal;
    s.argument_ends_in_escaped_quote = platform::argument_ends_in_escaped_quote;
    return s;
}

int run(const std::vector<std::string>& args, CheckOutput& output, const CheckServices& services) {
    const ParsedOptions parsed = parse_options(args);
    if (!parsed.options) {
        output.err += parsed.error + "\n";
        return kExitFailed;
    }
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
    if (options.path.empty()) {
        output.err += kInvalidPath;
        return kExitFailed;
    }
    const AnalysisServices& analysis = services.analysis;
    try {
        if (options.release != Options::Release::none) return release_target(options, services, output);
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
