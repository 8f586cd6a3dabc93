/*
 * Carries out --release for quorvel-check. It analyses the target, and if the target is held,
 * plans the release with app::plan_release. It may refuse, asks for confirmation unless --yes is
 * given, then runs app::carry_out. Callbacks on a ReleaseWatch build the text lines and the JSON
 * list as each holder is ended or each handle closed, so a failure part-way can still report what
 * was done. The final verdict comes from the release's own analysis after it, and the exit status
 * follows that verdict.
 */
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

// Why a release of a held target ended nothing: no holder was found, and
// how many processes could not be looked at (the holder may be one of them).
std::string ended_nothing_reason(const Unseen& unseen) {
    // Example: if count() is 1 and only timed_out is nonzero, the tail reads ", but 1 process
    // could not be inspected (not reached in time); the holder may be among them."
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
        // A kill also reads "ended"; the release's callback adds "by_force" to tell it apart.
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
    // Skipped, and any value that falls through the switch, gets this line.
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
    // not_a_handle, and any value that falls through the switch, reads "not_a_handle".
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
    // Only plain descriptors fall through to this wording.
    return "in a way that no handle closes";
}

std::string closing_line(const process_info& holder, const Hold& hold, platform::HandleClosing outcome) {
    const std::string path = report::escape_controls(hold.path);
    if (outcome == platform::HandleClosing::not_a_handle)
        return "Left alone: " + who(holder) + " holds " + path + " " + hold_kind_text(hold) + "\n";
    char value[24];
    // The handle is shown in hex from the hold's fd, or 0x0 when there is none. For example, an fd
    // of 28 gives "0x1C".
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

// Appends to a comma-separated list without its brackets; callers wrap it in "[...]" themselves.
void add_json(std::string& list, const std::string& entry) { list += (list.empty() ? "" : ",") + entry; }

std::string entry_json(const process_info& holder, const Hold* hold, const char* outcome,
                       const char* reason = nullptr) {
    std::string out = "{\"pid\":" + std::to_string(holder.pid) + ",\"name\":" + json_string(holder.name);
    if (hold) out += ",\"hold\":" + hold_json(*hold);
    out += std::string(",\"outcome\":\"") + outcome + "\"";
    // The reason is written without escaping; callers pass codes from app::reason_code.
    if (reason) out += std::string(",\"reason\":\"") + reason + "\"";
    return out + "}";
}

// Whether a holder left for `reason` is said before what the release did
// (left only because nobody is asked) or after it.
bool said_first(app::Reason reason) {
    // These holders are left only because nobody is asked, so they are listed before the release's
    // own outcome lines. Others are listed after them.
    return reason == app::Reason::terminal_session || reason == app::Reason::login_service ||
           reason == app::Reason::only_handle_tool;
}

// The outcome a script reads for a holder the plan leaves.
const char* left_outcome(app::Reason reason) {
    if (reason == app::Reason::system) return "system";
    if (reason == app::Reason::terminal_session || reason == app::Reason::login_service) return "session";
    return "skipped";
}

// The holders the plan leaves (those said first, or the others): a line
// each, and their JSON entries with the reason (a release that closes
// handles has one entry per hold).
std::string left_lines(const app::ReleasePlan& plan, bool first) {
    // The same plan is walked twice, once with first true and once with false, so each left holder
    // appears exactly once across the two calls.
    std::string lines;
    for (const app::PlannedHolder& p : plan.left())
        if (said_first(p.reason) == first)
            lines += (plan.kind == app::ReleaseKind::end ? "Did not end " : "Left alone: ") + who(p.holder) + ": " +
                     app::left_reason_text(p) + "\n";
    return lines;
}

std::string left_json(const app::ReleasePlan& plan, bool first) {
    std::string list;
    for (const app::PlannedHolder& p : plan.left()) {
        if (said_first(p.reason) != first) continue;
        const char* outcome = left_outcome(p.reason);
        const char* reason = app::reason_code(p.reason);
        // A release that ends processes, or a holder with no holds, gets one entry per process.
        // Closing handles gets one entry per hold, so the list matches the per-handle outcomes.
        if (plan.kind == app::ReleaseKind::end || p.holder.holds.empty())
            add_json(list, entry_json(p.holder, nullptr, outcome, reason));
        else
            for (const Hold& hold : p.holder.holds) add_json(list, entry_json(p.holder, &hold, outcome, reason));
    }
    return list;
}

std::string all_left_json(const app::ReleasePlan& plan) {
    // Said-first entries come before the rest, in the same order as the text lines.
    std::string list = left_json(plan, true);
    if (const std::string rest = left_json(plan, false); !rest.empty()) add_json(list, rest);
    return list;
}

// {"release":KIND,"processes"|"handles":[LIST],"after":VERDICT}
std::string release_json(const Options& options, app::ReleaseKind kind, const std::string& list,
                         const ProbeResult& after, const platform::Target& target) {
    const bool close = kind == app::ReleaseKind::close;
    const std::string verdict = verdict_text(options, after, target);
    // verdict_text ends in a line feed, so its last character is dropped to nest the verdict
    // object under "after". This is only called with --json, so the verdict is JSON.
    return std::string("{\"release\":\"") + (close ? "close" : "end") + "\",\"" + (close ? "handles" : "processes") +
           "\":[" + list + "],\"after\":" + verdict.substr(0, verdict.size() - 1) + "}\n";
}

// "y" or "yes" in any case, with blanks only around it: "y e s" or
// "yes please" is no clear answer.
bool said_yes(const std::optional<std::string>& answer) {
    if (!answer) return false;
    const std::size_t first = answer->find_first_not_of(" \t\r");
    if (first == std::string::npos) return false;
    // Trims blanks at both ends. OR-ing with 0x20 lowercases ASCII letters, so " Yes\r" becomes
    // "yes" and counts as yes.
    std::string a = answer->substr(first, answer->find_last_not_of(" \t\r") + 1 - first);
    for (char& c : a) c = static_cast<char>(c | 0x20);
    return a == "y" || a == "yes";
}

// Before a release without --yes: asks on the terminal, or refuses when
// there is none. True to go on; otherwise `status` is the exit status.
bool confirmed(const Options& options, const CheckServices& services, const std::string& question, CheckOutput& output,
               int& status) {
    if (options.yes) return true;
    // With no terminal, or without the functions to check for one or to ask, the release is
    // refused with kExitFailed, and refuse has already printed why.
    if (!services.interactive || !services.interactive() || !services.ask) {
        status = refuse(options.json, output, "Refusing to release without --yes: standard input is not a terminal.");
        return false;
    }
    if (said_yes(services.ask(question))) return true;
    // A declined question gives 1, as the target stays locked. The caller uses this status to tell
    // a declined question from a refusal.
    status = kExitLocked;
    return false;
}

// The verdict after the work: the release's own analysis, or nothing held
// where the target is gone (its holder removed it: a lock file).
ProbeResult verdict_after(const app::ReleaseResult& result) { return result.after.value_or(ProbeResult{}); }

// A target still locked answers 1; any other verdict maps as exit_status does.
int exit_after(const ProbeResult& after) { return after.locked() ? kExitLocked : exit_status(after); }

}  // namespace

int release_target(const Options& options, const CheckServices& services, CheckOutput& output) {
    const AnalysisServices& analysis = services.analysis;
    const app::ReleaseKind kind =
        options.release == Options::Release::close ? app::ReleaseKind::close : app::ReleaseKind::end;
    // Refused before any analysis, so nothing is touched on a system that cannot close other
    // processes' handles.
    if (kind == app::ReleaseKind::close && !analysis.processes->closes_handles())
        return refuse(options.json, output, "Closing handles of other processes is not available on this system.");
    const platform::Target target = analysis.resolve(options.path);
    const ProbeResult before = analyse(analysis, target);
    // Nothing to free: the plain verdict and its status, with no release.
    if (!before.locked()) {
        output.out += verdict_text(options, before, target);
        return exit_status(before);
    }
    // Only when no local holder was found and held_elsewhere() is false. With --json, the release
    // object has an empty list, the reason, and the verdict nested under "after".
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

    // Nobody is asked under --yes: what the policy leaves then is said.
    const app::Front front = options.yes ? app::Front::unattended : app::Front::terminal;
    const app::ReleasePlan plan = app::plan_release(kind, front, *analysis.processes, before, target.folder());
    // A refused plan releases nothing and returns 1. With no_handles only the verdict is printed;
    // otherwise the holders the plan leaves are listed before the verdict.
    if (const auto stop = app::refusal(plan)) {
        output.err += stop->text + "\n";
        if (plan.refusal == app::Refusal::no_handles) {
            output.out += verdict_text(options, before, target);
        } else if (options.json) {
            output.out += release_json(options, kind, all_left_json(plan), before, target);
        } else {
            const std::string left = left_lines(plan, true) + left_lines(plan, false);
            output.out += (left.empty() ? "" : left + "\n") + verdict_text(options, before, target);
        }
        return kExitLocked;
    }
    int status = 0;
    if (!confirmed(options, services, app::question(plan) + "\n\nProceed? [y/N] ", output, status)) {
        // Only a declined answer prints that nothing was done, or the unchanged verdict under
        // --json. A refusal has already printed its message.
        if (status == kExitLocked)
            output.out += options.json
                              ? verdict_text(options, before, target)
                              : (kind == app::ReleaseKind::end ? "Nothing was ended.\n" : "Nothing was closed.\n");
        return status;
    }

    // Holders left only because nobody is asked are listed first; the watch callbacks then add
    // each outcome in the order it happens.
    std::string lines = left_lines(plan, true), json_list = left_json(plan, true);
    app::ReleaseWatch watch;
    int ended_so_far = 0, closed_so_far = 0;
    watch.each_ended = [&](const process_info& holder, release::Outcome outcome) {
        // The running counts are kept so that a failure part-way can say how many processes were
        // ended or handles closed.
        ended_so_far += release::ended(outcome);
        lines += outcome_line(holder, outcome);
        std::string entry = entry_json(holder, nullptr, outcome_name(outcome));
        // Ended only by the kill, after the grace period.
        if (outcome == release::Outcome::killed) entry.insert(entry.size() - 1, ",\"by_force\":true");
        add_json(json_list, entry);
    };
    watch.each_closed = [&](const process_info& holder, const Hold& hold, platform::HandleClosing outcome) {
        closed_so_far += outcome == platform::HandleClosing::closed;
        lines += closing_line(holder, hold, outcome);
        add_json(json_list, entry_json(holder, &hold, closing_name(outcome)));
    };
    app::ReleaseResult result;
    ProbeResult after;
    report::Doing doing = kind == app::ReleaseKind::end ? report::Doing::releasing : report::Doing::closing;
    // Whatever fails, what was already ended or closed is told with it.
    const auto failed = [&](const std::string& text) {
        report::Failure failure;
        failure.text = text;
        // Once the release is done and only the check after it remains, the counts are left out of
        // the failure.
        if (doing != report::Doing::checking) {
            failure.ended = ended_so_far;
            failure.closed = closed_so_far;
        }
        const std::string message = report::describe(failure);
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
        lines += left_lines(plan, false);
        if (const std::string left = left_json(plan, false); !left.empty()) add_json(json_list, left);
        doing = report::Doing::checking;
        // Never a verdict that was not seen.
        if (!result.unchecked.empty()) return failed(app::outcome_message(result).text);
        after = verdict_after(result);
    } catch (const std::exception& e) {
        // The exception is described for the step named by `doing` at the time: releasing, closing
        // or checking.
        return failed(report::failure_of(e, doing).text);
    }

    if (options.json) {
        // The verdict is written for result.target, the target as carry_out gives it back.
        output.out += release_json(options, kind, json_list, after, result.target);
        return exit_after(after);
    }
    std::string advice;
    // After ending processes, a still-locked target may come with restarted-service advice. After
    // closing handles, a hold that no handle covers instead suggests --release=end.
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
