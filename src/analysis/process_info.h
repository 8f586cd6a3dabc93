// One holder of a target, and the ordered list of holders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/remote.h"

namespace quorvel {

inline const std::string kUnknown = "Unknown";
inline const std::string kFoundViaHandle = "Found via handle.exe";
// What a process table of a part of the system (HolderScan::outside) does
// not show, among the sources not read.
inline const std::string kOutsideText =
    "the processes outside this container or pid namespace cannot be listed from it";
// What cannot be seen of a file of an overlay whose layers were not found
// (Target::layers_unknown), among the sources not read.
inline const std::string kLayersUnknownText = "the overlay's layers that hold this file could not be found";

// One thing a holder has of the target (or, for a folder, of something below
// it): the platform's own record, by the same names here.
using platform::Hold;
using platform::HoldAccess;
using platform::HoldKind;

// The names of `services`, joined by ", ".
inline std::string service_names(const std::vector<platform::Service>& services) {
    std::string out;
    for (const platform::Service& s : services) out += (out.empty() ? "" : ", ") + s.name;
    return out;
}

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
    // The services it runs as, where a service manager started it (a
    // Windows process may host several).
    std::vector<platform::Service> services;
    // The users of other machines it serves with the target open (a file
    // server's process): ending it disconnects them.
    std::vector<platform::Remote> remote;
    // This program runs under it (ProcessFacility::ancestors): ending it may
    // end this program and its session. Set when a release is planned.
    bool ancestor = false;

    friend bool operator==(const process_info&, const process_info&) = default;
};

// At most one record per pid, in discovery order.
using lock_info = std::vector<process_info>;

// The answer to "can it be opened exclusively right now".
//   unlocked:      it can, and nothing holds the folder's contents;
//   locked:        it cannot because something holds it (listed when found);
//   access_denied: it cannot for lack of access, and no holder was found;
//   not_verified:  no holder was found and no kernel witness settled it, but
//                  some processes could not be inspected or are hidden.
enum class Verdict { unlocked, locked, access_denied, not_verified };

// What a scan could not see.
struct Unseen {
    int denied = 0;       // processes that refused us
    int timed_out = 0;    // processes not reached in time
    bool hidden = false;  // other users' processes are hidden from us
    int unreadable = 0;   // processes whose entries could not be read (short of descriptors, ...)
    // Sources of remote holders that could not be read, each with its reason.
    std::vector<std::string> sources;
    // The target is on a network file system: other machines' opens cannot
    // be seen from this one.
    bool other_machines = false;
    // A source refused us for lack of administrator rights.
    bool sources_need_admin_rights = false;
    int count() const { return denied + timed_out + unreadable; }
    bool any() const { return count() > 0 || hidden || !sources.empty() || other_machines; }
    // Whether a look with administrator rights could see more.
    bool rights_would_help() const { return count() > 0 || hidden || sources_need_admin_rights; }
    friend bool operator==(const Unseen&, const Unseen&) = default;
};

struct ProbeResult {
    Verdict verdict = Verdict::unlocked;
    // The holders found, in discovery order (for every verdict but unlocked
    // and not_verified a holder may be listed; locked may have none).
    lock_info holders;
    // Holders that are no local process: users of other machines.
    std::vector<platform::Remote> remote;
    // The kernel's own uses of the target ("swap", "loop device /dev/loop0").
    std::vector<std::string> kernel;
    // Held on this file server, whose open files only its administrators
    // may read ("\\SERVER").
    std::optional<std::string> held_on_server;
    Unseen unseen;
    // A kernel witness (the real exclusive open on Windows, a write lease
    // or an exclusive device open on Linux) settled the verdict.
    bool witnessed = false;
    // The analysis ran with administrator rights: what it could not see,
    // no elevated look would see either.
    bool with_admin_rights = false;

    bool locked() const { return verdict == Verdict::locked; }
    // Something holds it that is no local process.
    bool held_elsewhere() const { return !remote.empty() || !kernel.empty(); }
    // Whether the report must say that not every process was seen: always
    // when something was unseen, unless a witness said the target is free.
    bool incomplete() const { return unseen.any() && !(witnessed && verdict == Verdict::unlocked); }
};

}  // namespace quorvel
