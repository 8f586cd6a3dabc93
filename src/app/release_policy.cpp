/*
 * Turns a lock analysis into a release plan. plan_release reads each holder's facts from the
 * process facility, decide gives each holder a fate and a reason, and refusal_of picks why the
 * release stops before any question. The plan's filters (with, to_release, left) keep discovery
 * order, and leaves_holders says whether anything still holds the target afterwards. The window
 * and the check read the same plan, so a rule changed here changes both alike.
 */
#include "app/release_policy.h"

#include <algorithm>

namespace quorvel::app {

// A value outside the enumeration falls through the switch and reads as holds_it.
const char* reason_code(Reason reason) {
    switch (reason) {
        case Reason::holds_it: return "holds_it";
        case Reason::runs_under: return "runs_under";
        case Reason::reads_output: return "reads_output";
        case Reason::terminal_session: return "terminal_session";
        case Reason::login_service: return "login_service";
        case Reason::only_handle_tool: return "only_handle_tool";
        case Reason::system: return "system";
    }
    return "holds_it";
}

// The checks run in order and the first match wins. A system process that also runs this program
// gets Reason::system, and the terminal-session and login-service rules apply only to ending, not
// to closing handles. Example: a holder only the handle tool names gets ask under Front::terminal
// and leave under unattended; a holder with no fact at all is ended as holds_it.
PlannedHolder decide(const process_info& holder, const HolderFacts& facts, Front front, ReleaseKind kind) {
    const bool someone_sees = front != Front::unattended;
    const auto planned = [&](Fate fate, Reason reason) { return PlannedHolder{holder, fate, reason}; };
    // Never, by any front: ending these stops the system, or cuts off the
    // answer this program is giving.
    if (facts.system) return planned(Fate::leave, Reason::system);
    if (facts.reads_output) return planned(Fate::leave, Reason::reads_output);
    // The check would end the shell or console it answers in; the window
    // names its starters plainly and ends them only on Yes.
    if (facts.runs_under) return planned(front == Front::window ? Fate::ask : Fate::leave, Reason::runs_under);
    const bool session_service = std::any_of(holder.services.begin(), holder.services.end(),
                                             [](const platform::Service& s) { return s.session; });
    // Closing a handle ends no session: only ending does.
    if (kind == ReleaseKind::end) {
        if (facts.terminal_session) return planned(someone_sees ? Fate::ask : Fate::leave, Reason::terminal_session);
        if (session_service) return planned(someone_sees ? Fate::ask : Fate::leave, Reason::login_service);
    }
    // Seen by no scan of ours: a person decides.
    if (holder.source == HolderSource::handle_tool)
        return planned(someone_sees ? Fate::ask : Fate::leave, Reason::only_handle_tool);
    return planned(Fate::end, Reason::holds_it);
}

lock_info ReleasePlan::with(Fate fate) const {
    lock_info out;
    for (const PlannedHolder& p : holders)
        if (p.fate == fate) out.push_back(p.holder);
    return out;
}

lock_info ReleasePlan::to_release() const {
    lock_info out;
    for (const PlannedHolder& p : holders)
        if (p.fate != Fate::leave) out.push_back(p.holder);
    return out;
}

std::vector<PlannedHolder> ReleasePlan::left() const {
    std::vector<PlannedHolder> out;
    for (const PlannedHolder& p : holders)
        if (p.fate == Fate::leave) out.push_back(p);
    return out;
}

bool ReleasePlan::leaves_holders() const {
    // For close, a closable remote open is released by the close itself, so only a remote open
    // that cannot be closed counts as left; for end, every remote open counts.
    if (!left().empty() || !kernel.empty()) return true;
    // A release that closes handles closes a server's opens too.
    for (const platform::Remote& r : remote)
        if (kind == ReleaseKind::end || !r.closable()) return true;
    return false;
}

namespace {

// Counts closable holds, not processes: a holder with three holds, two of them closable, adds 2.
int closable_handles(const lock_info& holders) {
    int count = 0;
    for (const process_info& holder : holders)
        for (const Hold& hold : holder.holds) count += hold.closable();
    return count;
}

std::optional<Refusal> refusal_of(const ReleasePlan& plan, const ProbeResult& before) {
    // This test comes first, so every later rule may assume the target is locked.
    if (!before.locked() || (before.holders.empty() && !before.held_elsewhere())) return Refusal::not_locked;
    const bool processes = !plan.holders.empty();
    const bool touched = !plan.to_release().empty();
    const auto all_system = [&] {
        return std::all_of(plan.holders.begin(), plan.holders.end(),
                           [](const PlannedHolder& p) { return p.reason == Reason::system; });
    };
    // The remote test comes before the kernel test, so a target held by both remote opens and the
    // kernel reads only_network.
    if (!processes && plan.kind == ReleaseKind::end && !plan.remote.empty()) return Refusal::only_network;
    if (!processes && plan.remote.empty() && !plan.kernel.empty()) return Refusal::only_kernel;
    // For close, nothing closable is reached. Touched holders without a closable handle give
    // no_handles, while a plan that touches nobody says whether every holder was a system process.
    if (plan.kind == ReleaseKind::close && plan.handles == 0 && plan.network.empty()) {
        if (!processes) return Refusal::only_network;
        if (!touched) return all_system() ? Refusal::only_system : Refusal::only_left;
        return Refusal::no_handles;
    }
    if (plan.kind == ReleaseKind::end && !touched) return all_system() ? Refusal::only_system : Refusal::only_left;
    return std::nullopt;
}

}  // namespace

ReleasePlan plan_release(ReleaseKind kind, Front front, platform::ProcessFacility& processes, const ProbeResult& before,
                         bool folder) {
    ReleasePlan plan;
    plan.kind = kind;
    plan.front = front;
    plan.folder = folder;
    if (before.locked()) {
        // Ancestors are fetched once for the whole plan, and stream peers are looked up for all
        // holder pids in one call, not per holder.
        const std::vector<platform::Pid> above = processes.ancestors();
        std::vector<platform::Pid> pids;
        for (const process_info& holder : before.holders) pids.push_back(holder.pid);
        const std::vector<platform::Pid> peers = processes.stream_peers(pids);
        const auto among = [](const std::vector<platform::Pid>& list, platform::Pid pid) {
            return std::find(list.begin(), list.end(), pid) != list.end();
        };
        for (const process_info& holder : before.holders) {
            HolderFacts facts;
            facts.system = processes.is_system_critical(holder.pid);
            facts.runs_under = among(above, holder.pid);
            facts.reads_output = among(peers, holder.pid);
            // Only non-system holders are asked, because decide gives a system holder
            // Reason::system whatever else is true of it.
            facts.terminal_session = !facts.system && processes.is_terminal_session(holder.pid);
            plan.holders.push_back(decide(holder, facts, front, kind));
        }
        plan.remote = before.remote;
        plan.kernel = before.kernel;
        // closes_network is set for both kinds, so an end refusal can suggest Close Handles.
        // handles and network are filled only for close, and handles counts only the touched
        // holders.
        for (const platform::Remote& r : before.remote) plan.closes_network = plan.closes_network || r.closable();
        if (kind == ReleaseKind::close) {
            plan.handles = closable_handles(plan.to_release());
            for (const platform::Remote& r : before.remote)
                if (r.closable()) plan.network.push_back(r);
        }
    }
    // Runs even when the probe is not locked, so an unlocked target always carries
    // Refusal::not_locked.
    plan.refusal = refusal_of(plan, before);
    return plan;
}

}  // namespace quorvel::app
