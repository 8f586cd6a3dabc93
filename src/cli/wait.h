// quorvel-check --wait: analyse again until the target is free.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "analysis/process_info.h"
#include "platform/close_watch.h"

namespace quorvel::cli {

// The longest pause between two analyses.
constexpr std::chrono::milliseconds kRecheckInterval{1000};

struct WaitOutcome {
    ProbeResult result;  // the last analysis' answer
    bool timed_out = false;
};

// Runs `analyse` until its answer is no longer "locked", or until `limit`
// (absent: no limit) has passed since the start; between two analyses it
// blocks on `watch` for at most kRecheckInterval. Exceptions of `analyse`
// propagate.
WaitOutcome wait_until_free(const std::function<ProbeResult()>& analyse, platform::CloseWatch& watch,
                            std::optional<std::chrono::milliseconds> limit);

}  // namespace quorvel::cli
