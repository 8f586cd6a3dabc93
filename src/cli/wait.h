// quorvel-check --wait: analyse again until the target is free, at little
// cost while another process keeps closing and reopening it.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "analysis/process_info.h"
#include "platform/close_watch.h"

namespace quorvel::cli {

// The longest pause between two looks at the target.
constexpr std::chrono::milliseconds kRecheckInterval{1000};
// The shortest time from the start of one full analysis to the next: at
// most a few a second, however often the target is closed.
constexpr std::chrono::milliseconds kAnalysisGap{300};

struct WaitSteps {
    using Clock = std::chrono::steady_clock;
    // A full analysis (probe and scan) of the target, looked up afresh.
    std::function<ProbeResult()> analyse;
    // What a kernel witness alone says of the target, looked up afresh,
    // without a scan: true held, false free; absent where no witness can
    // settle it (then only a full analysis can).
    std::function<std::optional<bool>()> witness;
    // The clock and the pause; tests steer both.
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;
};

struct WaitOutcome {
    ProbeResult result;  // the last full analysis' answer
    bool timed_out = false;
};

// Analyses the target, then until its answer is no longer "locked" or until
// `limit` (absent: no limit) has passed: blocks on `watch` for at most
// kRecheckInterval; then tries the witness, and while the witness says held,
// analyses nothing; otherwise analyses again, no sooner than kAnalysisGap
// after the previous analysis began. When the time runs out after only the
// witness has looked, a last analysis gives the answer. Exceptions of the
// steps propagate.
WaitOutcome wait_until_free(const WaitSteps& steps, platform::CloseWatch& watch,
                            std::optional<std::chrono::milliseconds> limit);

}  // namespace quorvel::cli
