// One holder of a target, and the ordered list of holders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace quorvel {

inline const std::string kUnknown = "Unknown";
inline const std::string kFoundViaHandle = "Found via handle.exe";

struct process_info {
    platform::Pid pid = 0;
    std::string name = kUnknown;
    std::string exe = kUnknown;
    std::string cmdline = kUnknown;
    // When the scan saw the process start; kept so that a later force release
    // never signals a different process that reused the pid.
    std::optional<std::uint64_t> start_time;

    friend bool operator==(const process_info&, const process_info&) = default;
};

// At most one record per pid, in discovery order.
using lock_info = std::vector<process_info>;

// The probe's answer: `lock_info` is present exactly when `is_locked`.
struct ProbeResult {
    bool is_locked = false;
    std::optional<lock_info> holders;
};

}  // namespace quorvel
