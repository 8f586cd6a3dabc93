// A release, either kind, as steps that the window and quorvel-check take
// alike: the plan and what stops it before the question, the question, the
// work with its after-analysis, and the message that says how it went.
// Each step is synchronous; the window runs the slow ones on workers.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "analysis/analysis.h"
#include "app/release_policy.h"
#include "release/release.h"

namespace quorvel::app {

// How a message is shown: the window's info, success or warning box.
enum class Tone { info, success, warning };

struct Message {
    Tone tone = Tone::info;
    std::string text;
    friend bool operator==(const Message&, const Message&) = default;
};

// Why the release stops before the question (ReleasePlan::refusal), in
// words that fit the front, the kind and the target.
std::optional<Message> refusal(const ReleasePlan& plan);

// The yes/no question: the holders about to be ended (or their handle
// counts), those asked about marked plainly, what is left and why, and
// whether the lock is released.
std::string question(const ReleasePlan& plan);

// Why a holder is left ("this check runs under it", ...), for a line of
// its own.
std::string left_reason_text(const PlannedHolder& left);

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
