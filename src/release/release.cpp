/*
 * Builds the texts of the Force Release and Close Handles dialogs, and runs the two loops that act
 * on the holders of a target. Both loops first narrow the holder list through endable(), then
 * handle each remaining holder in order and report to the optional `each` and `progress` callbacks
 * after every one. terminate_holders() relies on end_one(), which checks that the pid still
 * belongs to the scanned process, asks it to terminate, waits out the grace period (counting down
 * once a second when someone listens), then kills it. close_holder_handles() asks
 * ProcessFacility::close_handles for one outcome per hold and tallies closed handles and
 * processes. Every name, user or command taken from the system passes through
 * report::escape_controls before it joins a message.
 */
#include "release/release.h"

#include "platform/errors.h"
#include "report/reports.h"

#include <algorithm>
#include <vector>

namespace quorvel::release {

namespace {
// True when any service hosted by the holder belongs to the login session; holder_line() then
// gives the session warning instead of the plain service note.
bool runs_session(const std::vector<platform::Service>& services) {
    return std::any_of(services.begin(), services.end(), [](const platform::Service& s) { return s.session; });
}

// holder_line()s, joined with line feeds.
std::string process_list(const lock_info& processes) {
    std::string list;
    // The first line gets no leading line feed, so an empty list yields an empty string.
    for (const process_info& holder : processes) list += (list.empty() ? "" : "\n") + holder_line(holder);
    return list;
}
}  // namespace

std::string holder_line(const process_info& holder) {
    std::string line = "• " + report::escape_controls(holder.name) + " (PID: " + std::to_string(holder.pid) + ")";
    // A holder this program runs under is marked first; the network or service note below can
    // follow it on the same line.
    if (holder.ancestor) line += " — " + kAncestorText;
    const auto& services = holder.services;
    const auto& served = holder.remote;
    // Only one of the three notes is added, in this order: a holder that serves network clients
    // shows only the network note, even if it also runs services.
    if (!served.empty()) {
        std::string clients;
        // Each client is its user, followed by " from " and the machine name, or the address when
        // no name is known; with neither, the user stands alone. Clients are joined with ", ".
        for (const platform::Remote& r : served)
            clients += (clients.empty() ? "" : ", ") + report::escape_controls(r.user) +
                       (r.machine || r.address ? " from " + report::escape_controls(r.machine ? *r.machine : *r.address)
                                               : std::string());
        // The closing words follow the client count: one client gives "that client", two or more
        // give "those clients".
        line += " — serves " + clients + " over the network; ending it disconnects " +
                (served.size() == 1 ? "that client" : "those clients");
    } else if (runs_session(services)) {
        line += std::string(services.size() == 1 ? " — service " : " — services ") +
                report::escape_controls(service_names(services)) + " of the login session: " + kEndsSessionText;
    } else if (!services.empty())
        line += std::string(services.size() == 1 ? " — service " : " — services ") +
                report::escape_controls(service_names(services)) + ", which its manager may restart";
    return line;
}

// Uses are joined with ", " inside the parentheses; an empty vector gives "()".
std::string only_kernel_text(const std::vector<std::string>& uses) {
    std::string list;
    for (const std::string& use : uses) list += (list.empty() ? "" : ", ") + report::escape_controls(use);
    return "The file/folder is in use by the kernel itself (" + list + "); no process holds it for Quorvel to end.";
}

std::string remote_user_text(const platform::Remote& r) {
    std::string out = report::escape_controls(r.user);
    if (r.machine || r.address) out += " from " + report::escape_controls(r.machine ? *r.machine : *r.address);
    // Only the protocols "nfs" and "smb" are shown in upper case; any other protocol string is
    // shown escaped, exactly as it came.
    return out + " over " +
           (r.protocol == "nfs"   ? "NFS"
            : r.protocol == "smb" ? "SMB"
                                  : report::escape_controls(r.protocol));
}

// Asks is_system_critical anew for every pid and keeps list order, so the result reflects the
// system at call time rather than at scan time.
lock_info endable(platform::ProcessFacility& processes, const lock_info& holders) {
    lock_info out;
    for (const process_info& holder : holders)
        if (!processes.is_system_critical(holder.pid)) out.push_back(holder);
    return out;
}

std::string confirmation_text(const lock_info& holders, const lock_info& spared) {
    // The list form: holder_line() for each holder, and nothing left beyond the spared processes.
    return confirmation_text(process_list(holders), spared, "");
}

std::string confirmation_text(const std::string& list, const lock_info& spared, const std::string& left) {
    std::string text = list;
    if (!spared.empty()) text += "\n\nThese system processes will not be ended:\n" + process_list(spared);
    text += left;
    // Anything spared or left means the lock may survive, so the question replaces its promise to
    // release the lock with a warning that it stays held.
    const bool stays_held = !spared.empty() || !left.empty();
    return "⚠️ WARNING: Force Release Operation\n\n"
           "The following processes are locking the target:\n\n" +
           text +
           "\n\n"
           "Terminating these processes will:\n"
           "• Close the applications immediately\n" +
           (stays_held ? "• Not release the file/folder lock: what is left alone above still holds it\n"
                       : "• Release the file/folder lock\n") +
           "• May cause data loss if unsaved work exists\n\n"
           "Are you sure you want to proceed?";
}

std::string success_text(int count) {
    return "✅ Successfully terminated " + std::to_string(count) +
           " process(es).\n\nThe file/folder lock has been released.\nRefreshing analysis...";
}

std::string progress_text(int done, int total) {
    // For example, progress_text(2, 5) gives kReleasingText followed by " (2 of 5)".
    return kReleasingText + " (" + std::to_string(done) + " of " + std::to_string(total) + ")";
}

namespace {

// How to stop a service by hand, each command in the shell it is safe in.
std::string stop_advice(const platform::Service& service) {
    // A session service gets a warning only, never a stop command.
    if (service.session) return "it belongs to the login session, which stopping it would end.";
    const std::vector<platform::StopCommand> commands = platform::stop_service_commands(service);
    // No shell's quoting keeps its name as it is.
    if (commands.empty()) return "stop it in Services (services.msc).";
    std::string out;
    for (const platform::StopCommand& c : commands) {
        if (!out.empty()) out += "; ";
        // Each command is prefixed with its shell's name when it has one; commands are joined with
        // "; ".
        if (!c.shell.empty()) out += c.shell + ": ";
        out += report::escape_controls(c.command);
    }
    return "stop it there (" + out + ").";
}

}  // namespace

// Only services that were hosted by an ended holder and now appear again among the holders are
// named.
std::string restarted_services_text(const lock_info& ended, const lock_info& holders_after) {
    std::vector<platform::Service> ended_services;
    // A file server's process serves other machines: its unit is the file
    // server itself, never stopped on our advice.
    for (const auto& before : ended)
        if (before.remote.empty())
            ended_services.insert(ended_services.end(), before.services.begin(), before.services.end());
    const auto among = [](const std::vector<platform::Service>& list, const platform::Service& s) {
        // Matches with Service's operator==.
        return std::find(list.begin(), list.end(), s) != list.end();
    };
    // One paragraph per service, each with its own command: a process that
    // hosts several is stopped by stopping each.
    std::string out;
    std::vector<platform::Service> named;
    for (const auto& now : holders_after) {
        for (const platform::Service& service : now.services) {
            // Skips services we did not end, and services already named because another holder
            // hosts the same one.
            if (!among(ended_services, service) || among(named, service)) continue;
            named.push_back(service);
            out += "\n\n" + report::escape_controls(service.name) + " was started again by its service manager; " +
                   stop_advice(service);
        }
    }
    return out;
}

std::string still_locked_text(int count) {
    return "Ended " + std::to_string(count) + " process(es), but the file/folder is still locked.";
}

namespace {

// Ended when the holder was seen to end; killed when it ended only on the
// kill; skipped when it was not ours to end; survived when it outlived even
// the kill.
Outcome end_one(platform::ProcessFacility& processes, const process_info& holder, std::chrono::milliseconds grace,
                const std::function<void(int seconds_left)>& waiting) {
    // Non-positive pids and this program's own pid are skipped before any process is opened.
    if (holder.pid <= 0 || holder.pid == processes.self_pid()) return Outcome::skipped;
    // Without its start time we cannot tell the holder from a later process
    // that took over its pid.
    if (!holder.start_time) return Outcome::skipped;
    const auto process = processes.open_process(holder.pid);
    const auto now = process->start_time();
    // Comparing start times guards against pid reuse: a process started since the scan is never
    // terminated.
    if (!now || *now != *holder.start_time) return Outcome::skipped;  // a different process has this pid now
    process->terminate();
    // Waited for a second at a time when someone follows the countdown.
    const std::chrono::milliseconds slice = waiting ? std::chrono::milliseconds(1000) : grace;
    // Trace with grace 5000 ms and a listener: each timed-out 1000 ms step lowers left, reporting
    // (4000+999)/1000 = 4, then 3, 2, 1. When left reaches 0 the loop breaks without reporting 0.
    // A grace of 0 gives one zero-length wait.
    for (std::chrono::milliseconds left = grace;;) {
        const std::chrono::milliseconds step = std::min(slice, left);
        try {
            process->wait(step);
            return Outcome::ended;
        } catch (const platform::TimeoutExpired&) {
        }
        left -= step;
        if (left.count() <= 0) break;
        if (waiting) waiting(static_cast<int>((left.count() + 999) / 1000));
    }
    // The kill comes only after the whole grace has passed; being seen gone within kKillWait
    // counts as killed, otherwise as survived.
    process->kill();
    try {
        process->wait(kKillWait);
        return Outcome::killed;
    } catch (const platform::TimeoutExpired&) {
        return Outcome::survived;
    }
}

}  // namespace

std::string waiting_text(const process_info& holder, int index, int total, int seconds_left) {
    // For example, holder 2 of 3 with 4 s left gives the progress text "(2 of 3)" followed by the
    // name, pid and "ending it in 4 s".
    return progress_text(index, total) + " — waiting for " + report::escape_controls(holder.name) + " (PID " +
           std::to_string(holder.pid) + "), ending it in " + std::to_string(seconds_left) + " s";
}

std::string forced_text(const lock_info& forced, std::chrono::milliseconds grace) {
    if (forced.empty()) return "";
    std::string names;
    for (const process_info& holder : forced) {
        if (!names.empty()) names += ", ";
        names += report::escape_controls(holder.name) + " (PID " + std::to_string(holder.pid) + ")";
    }
    // Rounds up to whole seconds: a grace of 1500 ms is reported as 2 seconds, and 5000 ms as 5.
    const long long seconds = (grace.count() + 999) / 1000;
    return "\n\nEnded by force after " + std::to_string(seconds) + " seconds (unsaved work is lost): " + names;
}

int terminate_holders(platform::ProcessFacility& processes, const lock_info& holders, std::chrono::milliseconds grace,
                      const Progress& progress, const EachOutcome& each, const Waiting& waiting) {
    int terminated_count = 0;
    // Asked again here, whatever list the caller planned with: ending one of
    // these stops the system.
    const lock_info endable = release::endable(processes, holders);
    // The total counts only endable holders, so progress reaches total/total even when critical
    // holders were dropped.
    const int total = static_cast<int>(endable.size());
    for (int i = 0; i < total; ++i) {
        const process_info& holder = endable[static_cast<std::size_t>(i)];
        Outcome outcome = Outcome::skipped;
        std::function<void(int)> countdown;
        // The countdown captures `holder` and `i` by reference; this holds because it is used only
        // within end_one() during the same iteration.
        if (waiting) countdown = [&](int seconds_left) { waiting(holder, i + 1, total, seconds_left); };
        try {
            // NoSuchProcess and AccessDenied leave the outcome as skipped and move on; any other
            // exception leaves the loop and abandons the remaining holders.
            outcome = end_one(processes, holder, grace, countdown);
        } catch (const platform::NoSuchProcess&) {
        } catch (const platform::AccessDenied&) {
        }
        // Both ended and killed count toward the returned number.
        if (ended(outcome)) ++terminated_count;
        if (each) each(holder, outcome);
        if (progress) progress(i + 1, total);
    }
    return terminated_count;
}

// --- Closing handles -----------------------------------------------------------

int closable_handles(const process_info& holder) {
    int count = 0;
    // Each closable hold adds 1, since the bool converts to 0 or 1.
    for (const Hold& hold : holder.holds) count += hold.closable();
    return count;
}

int closable_handles(const lock_info& holders) {
    int count = 0;
    for (const process_info& holder : holders) count += closable_handles(holder);
    return count;
}

std::string close_confirmation_text(const lock_info& holders, const lock_info& spared,
                                    const std::vector<platform::Remote>& network, const std::string& left) {
    std::string list;
    for (const process_info& holder : holders) {
        if (!list.empty()) list += "\n";
        // Each holder line shows its own count of closable handles, not the total for all holders.
        list += "• " + report::escape_controls(holder.name) + " (PID: " + std::to_string(holder.pid) +
                "): " + std::to_string(closable_handles(holder)) + " handle(s)";
    }
    for (const platform::Remote& open : network) {
        if (!list.empty()) list += "\n";
        // Network opens are listed after the local holders, one line each.
        list += "• " + remote_user_text(open) + ": a network open";
    }
    if (!spared.empty()) list += "\n\nThese system processes will be left alone:\n" + process_list(spared);
    list += left;
    // As in confirmation_text, anything spared or left makes the question say the target stays
    // held.
    const bool stays_held = !spared.empty() || !left.empty();
    return "Close these handles to the file/folder?\n\n" + list +
           (stays_held ? "\n\nWhat is left alone above still holds the file/folder." : "") +
           "\n\nA program whose handle is closed may fail or lose unsaved work. Save your work in these programs "
           "first.";
}

std::string closed_text(int handles, int processes) {
    return "Closed " + std::to_string(handles) + " handle(s) in " + std::to_string(processes) +
           " process(es). The file/folder is now free.";
}

std::string closed_still_locked_text(int handles, bool beyond_handles) {
    std::string text = "Closed " + std::to_string(handles) + " handle(s), but the file/folder is still locked.";
    // The Force Release hint is added only when something other than a handle still holds the
    // target.
    if (beyond_handles) text += "\n\n" + kUseForceReleaseText;
    return text;
}

bool held_beyond_handles(const lock_info& holders) {
    for (const process_info& holder : holders) {
        // A holder with no recorded holds counts as held beyond handles, since nothing says how it
        // holds the target.
        if (holder.holds.empty()) return true;
        for (const Hold& hold : holder.holds)
            if (!hold.closable()) return true;
    }
    return false;
}

ClosedHandles close_holder_handles(platform::ProcessFacility& processes, const lock_info& holders,
                                   const Progress& progress, const EachClosing& each) {
    using platform::HandleClosing;
    ClosedHandles done;
    // The same critical-process filter as terminate_holders; progress totals count only these
    // holders.
    const lock_info closable = endable(processes, holders);
    const int total = static_cast<int>(closable.size());
    for (int i = 0; i < total; ++i) {
        const process_info& holder = closable[static_cast<std::size_t>(i)];
        std::vector<HandleClosing> outcomes;
        // A non-positive pid, our own process or a holder with no closable handle leaves
        // `outcomes` empty, and every one of its holds is reported as not_a_handle.
        if (holder.pid > 0 && holder.pid != processes.self_pid() && closable_handles(holder) > 0) {
            // Without its start time the holder cannot be told from a later
            // process with its pid: nothing of it is closed.
            outcomes.assign(holder.holds.size(), HandleClosing::changed);
            if (holder.start_time) {
                try {
                    outcomes = processes.close_handles(holder.pid, *holder.start_time, holder.holds);
                } catch (const platform::NoSuchProcess&) {
                    // A vanished process marks all of its holds gone; a refused one marks them
                    // refused.
                    outcomes.assign(holder.holds.size(), HandleClosing::gone);
                } catch (const platform::AccessDenied&) {
                    outcomes.assign(holder.holds.size(), HandleClosing::refused);
                }
            }
        }
        // Pads a shorter answer with not_a_handle, or trims a longer one, so that each hold has
        // exactly one outcome.
        outcomes.resize(holder.holds.size(), HandleClosing::not_a_handle);
        int closed = 0;
        for (std::size_t h = 0; h < holder.holds.size(); ++h) {
            // A hold that is no handle stays what it is, whatever happened to the process.
            const Hold& hold = holder.holds[h];
            // Holds that are not handles always report not_a_handle, even when the process-wide
            // outcome was gone or refused.
            const HandleClosing outcome = hold.closable() ? outcomes[h] : HandleClosing::not_a_handle;
            closed += outcome == HandleClosing::closed;
            if (each) each(holder, hold, outcome);
        }
        done.handles += closed;
        // A process counts once if at least one of its handles closed. The network field is left
        // at 0 here.
        done.processes += closed > 0;
        if (progress) progress(i + 1, total);
    }
    return done;
}

}  // namespace quorvel::release
