#include "cli/release_command.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "app/release_steps.h"
#include "cli/json.h"
#include "cli/output.h"
#include "report/failure.h"
#include "report/reports.h"

namespace quorvel::cli {
namespace {

constexpr const char* kOnlyAncestorsText =
    "The file/folder is held by processes this check runs under (the shell that started it, say), which it does "
    "not end. Leave the folder in them, or run the check from another one.";

// Why a release of a held target ended nothing: no holder was found, and
// how many processes could not be looked at (the holder may be one of them).
std::string ended_nothing_reason(const Unseen& unseen) {
    std::string why = "Ended nothing: no process holding it was found";
    const int n = unseen.count();
    if (n == 0) return why + ".";
    std::string reasons;
    if (unseen.denied > 0) reasons = "access denied";
    if (unseen.timed_out > 0) reasons += std::string(reasons.empty() ? "" : ", ") + "not reached in time";
    if (unseen.unreadable > 0) reasons += std::string(reasons.empty() ? "" : ", ") + "could not be read";
    return why + ", but " + std::to_string(n) + (n == 1 ? " process" : " processes") + " could not be inspected (" +
           reasons + "); the holder may be among them.";
}

std::string who(const process_info& holder) {
    return report::escape_controls(holder.name) + " (PID: " + std::to_string(holder.pid) + ")";
}

const char* outcome_name(release::Outcome outcome) {
    switch (outcome) {
        case release::Outcome::ended:
        case release::Outcome::killed: return "ended";
        case release::Outcome::survived: return "survived";
        case release::Outcome::skipped: break;
    }
    return "skipped";
}

std::string outcome_line(const process_info& holder, release::Outcome outcome) {
    switch (outcome) {
        case release::Outcome::ended: return "Ended " + who(holder) + "\n";
        case release::Outcome::killed:
            return "Ended by force " + report::escape_controls(holder.name) + " (PID " + std::to_string(holder.pid) +
                   ")\n";
        case release::Outcome::survived: return "Could not end " + who(holder) + ": it outlived the kill\n";
        case release::Outcome::skipped: break;
    }
    return "Did not end " + who(holder) + ": it is gone, has changed, or may not be ended\n";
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
    const std::string path = report::escape_controls(hold.path);
    if (outcome == platform::HandleClosing::not_a_handle)
        return "Left alone: " + who(holder) + " holds " + path + " " + hold_kind_text(hold) + "\n";
    char value[24];
    std::snprintf(value, sizeof value, "0x%X", static_cast<unsigned>(hold.fd.value_or(0)));
    const std::string handle = std::string("handle ") + value + " of " + who(holder);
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

// The processes a release leaves alone because their end stops the system:
// a line each, and their JSON entries ("outcome": "system"; a release that
// closes handles has one entry per hold).
std::string spared_lines(const app::ReleasePlan& plan) {
    std::string lines;
    for (const process_info& holder : plan.spared)
        lines += (plan.kind == app::ReleaseKind::end ? "Did not end " : "Left alone: ") + who(holder) +
                 ": a system process, which Quorvel does not end\n";
    return lines;
}

void add_json(std::string& list, const std::string& entry) { list += (list.empty() ? "" : ",") + entry; }

std::string entry_json(const process_info& holder, const Hold* hold, const char* outcome) {
    std::string out = "{\"pid\":" + std::to_string(holder.pid) + ",\"name\":" + json_string(holder.name);
    if (hold) out += ",\"hold\":" + hold_json(*hold);
    return out + ",\"outcome\":\"" + outcome + "\"}";
}

std::string spared_json(const app::ReleasePlan& plan) {
    std::string list;
    for (const process_info& holder : plan.spared) {
        if (plan.kind == app::ReleaseKind::end || holder.holds.empty())
            add_json(list, entry_json(holder, nullptr, "system"));
        else
            for (const Hold& hold : holder.holds) add_json(list, entry_json(holder, &hold, "system"));
    }
    return list;
}

// {"release":KIND,"processes"|"handles":[LIST],"after":VERDICT}
std::string release_json(const Options& options, app::ReleaseKind kind, const std::string& list,
                         const ProbeResult& after, const platform::Target& target) {
    const bool close = kind == app::ReleaseKind::close;
    const std::string verdict = verdict_text(options, after, target);
    return std::string("{\"release\":\"") + (close ? "close" : "end") + "\",\"" + (close ? "handles" : "processes") +
           "\":[" + list + "],\"after\":" + verdict.substr(0, verdict.size() - 1) + "}\n";
}

// This check's own starters among the holders, taken out of the plan: the
// shell waiting for its answer (run in the folder it releases, say) and the
// session above it.
lock_info take_ancestors(app::ReleasePlan& plan) {
    lock_info own;
    const auto is_ancestor = [](const process_info& p) { return p.ancestor; };
    std::copy_if(plan.to_release.begin(), plan.to_release.end(), std::back_inserter(own), is_ancestor);
    std::erase_if(plan.to_release, is_ancestor);
    return own;
}

std::string ancestor_lines(const app::ReleasePlan& plan, const lock_info& own) {
    std::string lines;
    for (const process_info& holder : own)
        lines += (plan.kind == app::ReleaseKind::end ? "Did not end " : "Left alone: ") + who(holder) +
                 ": this check runs under it\n";
    return lines;
}

std::string ancestors_json(const app::ReleasePlan& plan, const lock_info& own) {
    std::string list;
    for (const process_info& holder : own) {
        if (plan.kind == app::ReleaseKind::end || holder.holds.empty())
            add_json(list, entry_json(holder, nullptr, "skipped"));
        else
            for (const Hold& hold : holder.holds) add_json(list, entry_json(holder, &hold, "skipped"));
    }
    return list;
}

// "y" or "yes" in any case, with blanks only around it: "y e s" or
// "yes please" is no clear answer.
bool said_yes(const std::optional<std::string>& answer) {
    if (!answer) return false;
    const std::size_t first = answer->find_first_not_of(" \t\r");
    if (first == std::string::npos) return false;
    std::string a = answer->substr(first, answer->find_last_not_of(" \t\r") + 1 - first);
    for (char& c : a) c = static_cast<char>(c | 0x20);
    return a == "y" || a == "yes";
}

// Before a release without --yes: asks on the terminal, or refuses when
// there is none. True to go on; otherwise `status` is the exit status.
bool confirmed(const Options& options, const CheckServices& services, const std::string& question, CheckOutput& output,
               int& status) {
    if (options.yes) return true;
    if (!services.interactive || !services.interactive() || !services.ask) {
        status = refuse(options.json, output, "Refusing to release without --yes: standard input is not a terminal.");
        return false;
    }
    if (said_yes(services.ask(question))) return true;
    status = kExitLocked;
    return false;
}

// The verdict after the work: the release's own analysis, or nothing held
// where the target is gone (its holder removed it: a lock file).
ProbeResult verdict_after(const app::ReleaseResult& result) { return result.after.value_or(ProbeResult{}); }

int exit_after(const ProbeResult& after) { return after.locked() ? kExitLocked : exit_status(after); }

}  // namespace

int release_target(const Options& options, const CheckServices& services, CheckOutput& output) {
    const AnalysisServices& analysis = services.analysis;
    const app::ReleaseKind kind =
        options.release == Options::Release::close ? app::ReleaseKind::close : app::ReleaseKind::end;
    if (kind == app::ReleaseKind::close && !analysis.processes->closes_handles())
        return refuse(options.json, output, "Closing handles of other processes is not available on this system.");
    const platform::Target target = analysis.resolve(options.path);
    const ProbeResult before = analyse(analysis, target);
    if (!before.locked()) {
        output.out += verdict_text(options, before, target);
        return exit_status(before);
    }
    if (before.holders.empty() && !before.held_elsewhere()) {
        // Held, and no holder found: nothing to end. Said, with why.
        const std::string why = ended_nothing_reason(before.unseen);
        if (options.json) {
            const std::string verdict = verdict_text(options, before, target);
            output.out += std::string("{\"release\":\"") + (kind == app::ReleaseKind::close ? "close" : "end") +
                          "\",\"" + (kind == app::ReleaseKind::close ? "handles" : "processes") +
                          "\":[],\"reason\":" + json_string(why) +
                          ",\"after\":" + verdict.substr(0, verdict.size() - 1) + "}\n";
        } else {
            output.err += why + "\n";
            output.out += verdict_text(options, before, target);
        }
        return exit_status(before);
    }

    app::ReleasePlan plan = app::plan_release(kind, *analysis.processes, before);
    const lock_info own = take_ancestors(plan);
    if (!own.empty() && plan.to_release.empty()) {
        output.err += std::string(kOnlyAncestorsText) + "\n";
        std::string list = ancestors_json(plan, own);
        if (const std::string spared = spared_json(plan); !spared.empty()) add_json(list, spared);
        output.out += options.json ? release_json(options, kind, list, before, target)
                                   : ancestor_lines(plan, own) + spared_lines(plan) + "\n" +
                                         verdict_text(options, before, target);
        return kExitLocked;
    }
    if (const auto stop = app::refusal(before, plan)) {
        if (plan.to_release.empty()) {
            // Held only by processes whose end stops the system, by other
            // machines' users, or by the kernel.
            output.err += stop->text + "\n";
            output.out += options.json ? release_json(options, kind, spared_json(plan), before, target)
                                       : spared_lines(plan) + "\n" + verdict_text(options, before, target);
        } else {
            output.err += release::kNoHandlesText + " Use --release=end to end the processes that hold it.\n";
            output.out += verdict_text(options, before, target);
        }
        return kExitLocked;
    }
    // Nobody is asked under --yes: the processes this check runs under (the
    // shell or script that started it, its terminal) and a login session's
    // own services are left, and said; ending one is for a question
    // answered on the terminal.
    lock_info kept;
    if (options.yes && kind == app::ReleaseKind::end) {
        lock_info to_end;
        for (process_info& holder : plan.to_release)
            (release::ends_session(holder) ? kept : to_end).push_back(std::move(holder));
        plan.to_release = std::move(to_end);
    }
    int status = 0;
    std::string question = app::question(plan);
    if (!own.empty()) {
        question += "\n\nThis check runs under these, which will not be ";
        question += kind == app::ReleaseKind::end ? "ended:" : "touched:";
        for (const process_info& holder : own) question += "\n• " + who(holder);
    }
    if (!confirmed(options, services, question + "\n\nProceed? [y/N] ", output, status)) {
        if (status == kExitLocked)
            output.out += options.json
                              ? verdict_text(options, before, target)
                              : (kind == app::ReleaseKind::end ? "Nothing was ended.\n" : "Nothing was closed.\n");
        return status;
    }

    std::string lines, json_list;
    for (const process_info& holder : kept) {
        lines += "Did not end " + who(holder) +
                 ": this check or a login session may end with it; without --yes it is asked about\n";
        add_json(json_list, entry_json(holder, nullptr, "session"));
    }
    app::ReleaseWatch watch;
    int ended_so_far = 0;
    watch.each_ended = [&](const process_info& holder, release::Outcome outcome) {
        ended_so_far += release::ended(outcome);
        lines += outcome_line(holder, outcome);
        std::string entry = entry_json(holder, nullptr, outcome_name(outcome));
        // Ended only by the kill, after the grace period.
        if (outcome == release::Outcome::killed) entry.insert(entry.size() - 1, ",\"by_force\":true");
        add_json(json_list, entry);
    };
    watch.each_closed = [&](const process_info& holder, const Hold& hold, platform::HandleClosing outcome) {
        lines += closing_line(holder, hold, outcome);
        add_json(json_list, entry_json(holder, &hold, closing_name(outcome)));
    };
    app::ReleaseResult result;
    ProbeResult after;
    report::Doing doing = kind == app::ReleaseKind::end ? report::Doing::releasing : report::Doing::closing;
    // Whatever fails, what was already ended or closed is told with it.
    const auto failed = [&](std::string message) {
        if (doing != report::Doing::checking && ended_so_far > 0)
            message = "Ended " + std::to_string(ended_so_far) + " process(es) before this failure. " + message;
        if (!options.json) output.out += lines + "\n";
        return report_failure(options.json, output, message,
                              std::string(",\"release\":\"") + (kind == app::ReleaseKind::close ? "close" : "end") +
                                  "\",\"" + (kind == app::ReleaseKind::close ? "handles" : "processes") + "\":[" +
                                  json_list + "]");
    };
    try {
        result = app::carry_out(plan, analysis, target, services.grace_period, watch);
        if (result.closed.network > 0)
            lines += "Closed " + std::to_string(result.closed.network) + " network open(s) of the file server\n";
        lines += ancestor_lines(plan, own) + spared_lines(plan);
        for (const std::string& left : {ancestors_json(plan, own), spared_json(plan)})
            if (!left.empty()) add_json(json_list, left);
        doing = report::Doing::checking;
        // Never a verdict that was not seen.
        if (!result.unchecked.empty()) return failed(app::outcome_message(result).text);
        after = verdict_after(result);
    } catch (const std::exception& e) {
        return failed(report::failure_of(e, doing).text);
    }

    if (options.json) {
        output.out += release_json(options, kind, json_list, after, result.target);
        return exit_after(after);
    }
    std::string advice;
    if (after.locked() && kind == app::ReleaseKind::end) {
        advice = release::restarted_services_text(result.ended_holders, after.holders);
        if (!advice.empty()) advice = advice.substr(2) + "\n";  // a line of its own
    } else if (after.locked() && release::held_beyond_handles(after.holders)) {
        advice = "Use --release=end to end the processes that still hold it.\n";
    }
    output.out += lines + advice + "\n" + verdict_text(options, after, result.target);
    return exit_after(after);
}

}  // namespace quorvel::cli
