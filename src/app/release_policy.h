// What a release may end: one rule for the window and quorvel-check. The
// plan gives every holder a fate with its reason, for a front where a person
// sees the question (the window, the check on a terminal) or one where
// nobody does (--yes); the fronts only render it.
//
//   never ended, by any front: system processes, the kernel's holds, other
//     machines' opens, the processes the check runs under (its shell, its
//     console) and the other ends of this program's standard streams;
//   named plainly in the question and ended only on its yes: the processes
//     the window runs under, a user's terminal sessions, a login session's
//     own services, a holder only the handle tool names; under --yes these
//     are left and said;
//   everything else: ended after the question (or under --yes).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/process_info.h"
#include "platform/processes.h"

namespace quorvel::app {

// How a release frees the target: ending its holders, or closing their
// handles while they keep running.
enum class ReleaseKind { end, close };

// Who answers the question: a person at the window, a person at the
// terminal the check runs in, or nobody (--yes).
enum class Front { window, terminal, unattended };

enum class Fate {
    end,    // ended (or its handles closed) after the question, or under --yes
    ask,    // named plainly in the question; touched only on its yes
    leave,  // left as it is
};

// Why a holder has its fate.
enum class Reason {
    holds_it,          // an ordinary holder
    runs_under,        // this program runs under it (its shell, terminal, console)
    reads_output,      // the other end of this program's standard streams
    terminal_session,  // a process of a user's terminal session
    login_service,     // a service the login session is made of
    only_handle_tool,  // only the handle tool names it
    system,            // its end stops the system
};

// The word a script reads for `reason` ("runs_under", ...).
const char* reason_code(Reason reason);

// What the platform says of a holder, for the policy: the facts, no rule.
struct HolderFacts {
    bool runs_under = false;
    bool reads_output = false;
    bool terminal_session = false;
    bool system = false;
};

struct PlannedHolder {
    process_info holder;
    Fate fate = Fate::end;
    Reason reason = Reason::holds_it;
};

// Why a release stops before the question.
enum class Refusal {
    not_locked,    // nothing holds the target
    only_network,  // only other machines' users hold it
    only_kernel,   // only the kernel holds it
    only_system,   // only processes whose end stops the system
    no_handles,    // (close) no holder has a handle that a close frees
    only_left,     // every local holder is one this front leaves
};

// The holders a release would touch, from the analysis it starts with.
struct ReleasePlan {
    ReleaseKind kind = ReleaseKind::end;
    Front front = Front::window;
    // Every local holder with its fate, in discovery order.
    std::vector<PlannedHolder> holders;
    int handles = 0;  // closable handles among those touched (close only)
    // Network opens of a file server on this system or the target's
    // (close only; a release that ends processes never touches them).
    std::vector<platform::Remote> network;
    // Holders that are no local process, left alone by the release.
    std::vector<platform::Remote> remote;
    std::vector<std::string> kernel;
    // Whether this system closes network opens (then Close Handles is offered for them).
    bool closes_network = false;
    // Set when the release stops before the question.
    std::optional<Refusal> refusal;

    // The holders of one fate, in order.
    lock_info with(Fate fate) const;
    // Those the release touches once the question is answered yes: the
    // ended and the asked.
    lock_info to_release() const;
    // The holders left, with their reasons.
    std::vector<PlannedHolder> left() const;
    // Whether anything keeps holding the target after the release: a
    // holder left, another machine's user, the kernel.
    bool leaves_holders() const;
    bool folder = false;  // the target is a folder
};

// The fate and reason of one holder for `front` and `kind`.
PlannedHolder decide(const process_info& holder, const HolderFacts& facts, Front front, ReleaseKind kind);

// The plan for `before`: each holder's facts read from `processes`, its
// fate decided, and the refusal if there is one.
ReleasePlan plan_release(ReleaseKind kind, Front front, platform::ProcessFacility& processes, const ProbeResult& before,
                         bool folder = false);

}  // namespace quorvel::app
