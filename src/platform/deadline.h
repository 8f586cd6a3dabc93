// Waiting against one deadline: each wait is given what is left of it.
#pragma once

#include <algorithm>
#include <chrono>
#include <limits>

namespace quorvel::platform {

using Clock = std::chrono::steady_clock;

// Whole milliseconds left until `deadline`, rounded up so that a wait given
// this never wakes before the deadline (and a caller never spins on a zero
// wait while time is still left); 0 once it has passed.
inline int milliseconds_until(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, std::numeric_limits<int>::max()));
}

// Waits by steps until `done` answers true or `deadline` passes. Each step
// is given what is left, in milliseconds (0 once it has passed), and waits
// at most that long; it is asked at least once. Returns whether it answered
// true in time.
template <class Step>
bool wait_until(Clock::time_point deadline, Step&& done) {
    for (;;) {
        if (done(milliseconds_until(deadline))) return true;
        if (Clock::now() >= deadline) return false;
    }
}

}  // namespace quorvel::platform
