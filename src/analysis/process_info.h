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

// One thing a holder has of the target (or, for a folder, of something below
// it): the platform's own record, under the names the analysis uses.
using HoldKind = platform::OpenKind;
using HoldAccess = platform::OpenAccess;
using Hold = platform::HeldFile;

// Where a record came from.
enum class HolderSource { scan, handle_tool };

struct process_info {
    platform::Pid pid = 0;
    std::string name = kUnknown;
    std::string exe = kUnknown;
    std::string cmdline = kUnknown;
    // The argument list `cmdline` was joined from, where the system gave one.
    std::optional<std::vector<std::string>> arguments;
    // When the scan saw the process start; kept so that a later force release
    // never signals a different process that reused the pid.
    std::optional<std::uint64_t> start_time;
    HolderSource source = HolderSource::scan;
    // What of the target this process has; empty where the source does not say.
    std::vector<Hold> holds;

    friend bool operator==(const process_info&, const process_info&) = default;
};

// At most one record per pid, in discovery order.
using lock_info = std::vector<process_info>;

// The answer to "can it be opened exclusively right now".
//   unlocked:      the open succeeded and nothing holds the folder's contents;
//   locked:        the open failed and a holder exists (or the failure says held);
//   access_denied: the open failed for lack of access and no holder was found.
enum class Verdict { unlocked, locked, access_denied };

// The probe's answer: `lock_info` is present exactly when `is_locked`, and
// `verdict` is locked exactly when `is_locked`.
struct ProbeResult {
    bool is_locked = false;
    std::optional<lock_info> holders;
    Verdict verdict = Verdict::unlocked;
    // Processes whose open files could not be inspected (access denied).
    int uninspected = 0;
    // A kernel witness (the real exclusive open on Windows, a write lease on
    // Linux) settled the answer, so the uninspected processes cannot change it.
    bool witnessed = false;
};

}  // namespace quorvel
