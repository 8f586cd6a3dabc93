// Closing a handle inside another process without closing the wrong one.
//
// Between the scan that found a handle and the moment it is closed, its
// process may have closed it and opened something else that got the same
// value, or the process may have ended and its pid gone to another. The
// rule here decides, from what the handle names now, whether it is still
// the one the scan saw; the system seam does the looking and the closing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/processes.h"

namespace quorvel::platform {

// One process, opened for closing its handles.
class HandleOwner {
public:
    virtual ~HandleOwner() = default;
    // When the opened process started (the facility's unit); absent when
    // the system does not say.
    virtual std::optional<std::uint64_t> start_time() = 0;
    // What `value` names in the process now, read afresh at each call:
    // absent when it is no longer an open file handle.
    virtual std::optional<HandleFacts> look(std::uint64_t value) = 0;
    // Asks the system to close `value` in the process; false when it said
    // no (which may not be so: the caller looks again).
    virtual bool close(std::uint64_t value) = 0;
};

// Whether `now` is the handle the scan saw as `then`: the same access, the
// same kernel object where both tell it, the same file where both tell it,
// and at least one of these two known on both sides.
bool same_handle(const HandleFacts& then, const HandleFacts& now);

// Closes each of `holds` whose value still names what the scan saw, in a
// process that still started at `start_time`; one outcome per hold, in order.
// A hold is `closed` only when, after the close, its value no longer names
// what the scan saw; otherwise `refused`, whatever the system answered.
std::vector<HandleClosing> close_same_handles(HandleOwner& owner, std::uint64_t start_time,
                                              const std::vector<Hold>& holds);

}  // namespace quorvel::platform
