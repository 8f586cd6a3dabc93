#include "cli/wait.h"

#include <algorithm>

namespace quorvel::cli {

WaitOutcome wait_until_free(const std::function<ProbeResult()>& analyse, platform::CloseWatch& watch,
                            std::optional<std::chrono::milliseconds> limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    for (;;) {
        WaitOutcome outcome{analyse(), false};
        // The analysis opens the target itself; those closes are not news.
        watch.clear();
        if (!outcome.result.locked()) return outcome;
        std::chrono::milliseconds pause = kRecheckInterval;
        if (limit) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(start + *limit - Clock::now());
            if (left.count() <= 0) {
                outcome.timed_out = true;
                return outcome;
            }
            pause = std::min(pause, left);
        }
        watch.wait(pause);
    }
}

}  // namespace quorvel::cli
