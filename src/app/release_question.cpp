// The words of a release plan: the question, the refusal, and why a holder
// is left. Both fronts show these; the policy itself is release_policy.cpp.
#include "app/release_steps.h"
#include "report/reports.h"

namespace quorvel::app {
namespace {

// Only holders the plan leaves are scanned, so the same reason on a holder that is ended does not
// count.
bool any_left_for(const ReleasePlan& plan, Reason reason) {
    for (const PlannedHolder& p : plan.left())
        if (p.reason == reason) return true;
    return false;
}

// How the question marks a holder it asks about plainly, beyond what
// release::holder_line says already (this program runs under it, a login
// session's service).
std::string ask_mark(const PlannedHolder& p) {
    switch (p.reason) {
        case Reason::terminal_session:
            return " — a process of a terminal session: ending it closes that terminal and what runs in it";
        case Reason::only_handle_tool:
            return " — only handle.exe names it: Quorvel could not see it hold the file/folder itself";
        default: return "";
    }
}

// The holders that the question lists: those ended, and those asked about.
std::string asked_list(const ReleasePlan& plan) {
    std::string list;
    for (const PlannedHolder& p : plan.holders) {
        if (p.fate == Fate::leave) continue;
        // The copy's ancestor flag comes from runs_under, so holder_line marks the processes this
        // program runs under; the plan's own holders are not changed.
        process_info holder = p.holder;
        holder.ancestor = p.reason == Reason::runs_under;
        // Lines are joined with a newline between them and none after the last. Only asked holders
        // get a mark.
        list += (list.empty() ? "" : "\n") + release::holder_line(holder) + (p.fate == Fate::ask ? ask_mark(p) : "");
    }
    return list;
}

// What the release leaves, apart from the system processes (said on their
// own): its own starters and readers, other machines' users, the kernel.
// Each paragraph begins with a blank line.
std::string left_paragraphs(const ReleasePlan& plan) {
    std::string text, own;
    // System holders are skipped because question passes them separately to the confirmation text.
    // Names pass through escape_controls before they are shown.
    for (const PlannedHolder& p : plan.left())
        if (p.reason != Reason::system)
            own += "\n• " + report::escape_controls(p.holder.name) + " (PID: " + std::to_string(p.holder.pid) + ") — " +
                   left_reason_text(p);
    if (!own.empty())
        text += std::string("\n\nThese will not be ") + (plan.kind == ReleaseKind::end ? "ended:" : "touched:") + own;
    std::string others;
    // For end, every remote open is listed as left; for close, only those that cannot be closed
    // are, matching ReleasePlan::leaves_holders.
    for (const platform::Remote& r : plan.remote)
        if (plan.kind == ReleaseKind::end || !r.closable()) others += "\n• " + release::remote_user_text(r);
    for (const std::string& use : plan.kernel) others += "\n• the kernel (" + report::escape_controls(use) + ")";
    if (!others.empty()) text += "\n\nAlso held by these, which Quorvel leaves alone:" + others;
    return text;
}

}  // namespace

std::string left_reason_text(const PlannedHolder& left) {
    // The suffix goes on the three reasons that decide leaves only for the unattended front; a
    // person at a front would be asked about these holders instead.
    const std::string without_yes = std::string("; without --yes it is asked about");
    switch (left.reason) {
        case Reason::runs_under: return "this check runs under it";
        case Reason::reads_output: return "it is at the other end of this program's output";
        case Reason::terminal_session: return "a process of a terminal session, which ending closes" + without_yes;
        case Reason::login_service: return "this check or a login session may end with it" + without_yes;
        case Reason::only_handle_tool:
            return "only handle.exe names it, Quorvel could not see it hold the file/folder" + without_yes;
        case Reason::system: return "a system process, which Quorvel does not end";
        // holds_it yields an empty string, since decide never leaves a holds_it holder.
        case Reason::holds_it: break;
    }
    return "";
}

std::string question(const ReleasePlan& plan) {
    // System holders are split out of the left list so the confirmation states them apart;
    // left_paragraphs skips them.
    lock_info system;
    for (const PlannedHolder& p : plan.left())
        if (p.reason == Reason::system) system.push_back(p.holder);
    if (plan.kind == ReleaseKind::close) {
        lock_info touched = plan.to_release();
        // The close text gets copies with the ancestor flag cleared. For ending, asked_list sets
        // that flag from runs_under instead.
        for (process_info& holder : touched) holder.ancestor = false;
        return release::close_confirmation_text(touched, system, plan.network, left_paragraphs(plan));
    }
    return release::confirmation_text(asked_list(plan), system, left_paragraphs(plan));
}

std::optional<Message> refusal(const ReleasePlan& plan) {
    if (!plan.refusal) return std::nullopt;
    const bool end = plan.kind == ReleaseKind::end;
    const bool window = plan.front == Front::window;
    switch (*plan.refusal) {
        case Refusal::not_locked: return Message{Tone::info, release::kNotLockedText};
        case Refusal::only_network:
            // The Close Handles hint is added only to an end refusal, and only when some remote
            // open is closable on this system.
            return Message{Tone::warning, release::kOnlyNetworkText +
                                              (end && plan.closes_network ? " " + release::kUseCloseHandlesText : "")};
        case Refusal::only_kernel: return Message{Tone::warning, release::only_kernel_text(plan.kernel)};
        case Refusal::only_system: return Message{Tone::warning, release::kOnlySystemText};
        case Refusal::no_handles:
            // The window points to its force-release action; the terminal names the --release=end
            // option.
            return Message{Tone::warning,
                           window ? release::kNoHandlesText + "\n\n" + release::kUseForceReleaseText
                                  : release::kNoHandlesText + " Use --release=end to end the processes that hold it."};
        case Refusal::only_left: break;
    }
    // Only only_left reaches here. Its message names the first reason found among the left
    // holders, checking runs_under before reads_output.
    const std::string verb = end ? "end" : "touch";
    if (any_left_for(plan, Reason::runs_under))
        return Message{Tone::warning,
                       "The file/folder is held by processes this check runs under (the shell that started it, say), "
                       "which it does not " +
                           verb + ". " +
                           (plan.folder ? "Leave the folder in them, or run the check from another one."
                                        : "Close the file/folder in them, or run the check from another terminal.")};
    if (any_left_for(plan, Reason::reads_output))
        return Message{Tone::warning,
                       "The file/folder is held by the other ends of this program's output (a "
                       "pipeline's reader, say), which it does not " +
                           verb + "."};
    // Reached when neither runs_under nor reads_output is among the left. Because only_left also
    // means not every holder is a system process, the holders left carry the three reasons decide
    // leaves only under --yes, which this text names.
    return Message{Tone::warning,
                   "The file/folder is held only by processes that --yes leaves: a terminal session's, a login "
                   "session's services, or ones only handle.exe names. Run the check without --yes to be asked about "
                   "them."};
}

}  // namespace quorvel::app
