// A release, either kind, as steps that the window and quorvel-check take
// alike: the plan and what stops it before the question, the question, the
// work with its after-analysis, and the message that says how it went.
// Each step is synchronous; the window runs the slow ones on workers.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "analysis/analysis.h"
#include "release/release.h"

namespace quorvel::app {

// How a release frees the target: ending its holders, or closing their
// handles while they keep running.
enum class ReleaseKind { end, close };

// How a message is shown: the window's info, success or warning box.
enum class Tone { info, success, warning };

struct Message {
    Tone tone = Tone::info;
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
};

// The holders a release would touch, from the analysis it starts with.
struct ReleasePlan {
    ReleaseKind kind = ReleaseKind::end;
    lock_info to_release;  // ended, or their handles closed
    lock_info spared;      // processes whose end stops the system
    int handles = 0;       // closable handles among to_release (close only)
    // Network opens of a file server on this system or the target's
    // (close only; a release that ends processes never touches them).
    std::vector<platform::Remote> network;
    // Holders that are no local process, left alone by the release.
    std::vector<platform::Remote> remote;
    std::vector<std::string> kernel;
    // Whether this system closes network opens (then Close Handles is offered for them).
    bool closes_network = false;
};
ReleasePlan plan_release(ReleaseKind kind, platform::ProcessFacility& processes, const ProbeResult& before);

// Why the release stops before the question, if it does: nothing holds the
// target; only system processes hold it; (close) no holder has a handle
// that a close frees.
std::optional<Message> refusal(const ProbeResult& before, const ReleasePlan& plan);

// The yes/no question: the holders about to be ended (or their handle
// counts), the system processes apart, and services marked.
std::string question(const ReleasePlan& plan);

// What the work did, and the target analysed again afterwards.
struct ReleaseResult {
    ReleaseKind kind = ReleaseKind::end;
    int ended = 0;                       // end: processes seen ended
    lock_info ended_holders;             // end: those processes
    lock_info forced;                    // end: those of them ended by force
    std::chrono::milliseconds grace{0};  // end: how long each had before that
    release::ClosedHandles closed;       // close: handles closed, in how many processes
    // The analysis after the work. `target_gone`: the target no longer
    // exists (its holder removed it), which frees it.
    std::optional<ProbeResult> after;
    platform::Target target;
    bool target_gone = false;
    // Why the target could not be looked up or analysed after the work
    // (empty when it was): what was done stands, and is said with it.
    std::string unchecked;

    // Free afterwards: seen unlocked, or gone.
    bool freed() const { return target_gone || (after && after->verdict == Verdict::unlocked); }
};

// Hooks for following the work as it goes.
struct ReleaseWatch {
    release::Progress progress;
    release::EachOutcome each_ended;
    release::EachClosing each_closed;
    release::Waiting waiting;
};

// Ends the planned holders (or closes their handles), then looks the target
// up and analyses it again. Throws what the analysis throws, except that a
// target that is gone afterwards is free.
ReleaseResult carry_out(const ReleasePlan& plan, const AnalysisServices& services, const platform::Target& target,
                        std::chrono::milliseconds grace, const ReleaseWatch& watch = {});

// How it went, for the window's box: success only when the target is seen
// free afterwards.
Message outcome_message(const ReleaseResult& result);

}  // namespace quorvel::app
