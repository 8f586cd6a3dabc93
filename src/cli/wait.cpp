#include "cli/wait.h"

#include <algorithm>
#include <thread>

namespace quorvel::cli {
namespace {

using Clock = WaitSteps::Clock;

std::chrono::milliseconds until(Clock::time_point when, Clock::time_point now) {
    return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(when - now));
}

}  // namespace

WaitOutcome wait_until_free(const WaitSteps& steps, platform::CloseWatch& watch,
                            std::optional<std::chrono::milliseconds> limit) {
    const auto sleep = [&](std::chrono::milliseconds pause) {
        if (steps.sleep) steps.sleep(pause);
        else std::this_thread::sleep_for(pause);
    };
    const Clock::time_point start = steps.now();
    // No limit: an end that never comes.
    const Clock::time_point end = limit ? start + *limit : Clock::time_point::max();
    Clock::time_point analysed = start;
    WaitOutcome outcome{steps.analyse(), false};
    bool current = true;  // no look since the last analysis
    // The analysis opens the target itself; those closes are not news.
    watch.clear();
    for (;;) {
        if (!outcome.result.locked()) return outcome;
        if (limit && steps.now() >= end) {
            // The witness said held meanwhile; the report names who holds it now.
            if (!current) outcome.result = steps.analyse();
            outcome.timed_out = outcome.result.locked();
            return outcome;
        }
        std::chrono::milliseconds pause = kRecheckInterval;
        if (limit) pause = std::min(pause, until(end, steps.now()));
        watch.wait(pause);

        if (steps.witness) {
            const std::optional<bool> held = steps.witness();
            watch.clear();  // the witness' own open and close
            if (held && *held) {
                current = false;
                continue;
            }
        }
        // Only a full analysis can tell: not sooner than the gap allows.
        Clock::time_point next = analysed + kAnalysisGap;
        next = std::min(next, end);
        if (const auto left = until(next, steps.now()); left.count() > 0) sleep(left);
        analysed = steps.now();
        outcome.result = steps.analyse();
        current = true;
        watch.clear();
    }
}

}  // namespace quorvel::cli
