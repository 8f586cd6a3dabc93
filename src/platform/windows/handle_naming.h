// Which processes hold a target through their file handles: each handle of
// the table that may hold data is duplicated into this process, named and
// closed again at once, one at a time on a worker thread under a watchdog.
//
// Naming a handle can block: a query on a synchronous file object waits
// behind the I/O its process has pending on it (a pipe read, a folder
// watch). The watchdog cancels a stalled query, then leaves that worker and
// starts another; the process whose handle stalled counts as not reached in
// time. After a few stalls, naming stops and every process with handles not
// yet named counts the same way, so the whole step is bounded.
#pragma once

#include <windows.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/target.h"
#include "platform/windows/handle_table.h"

namespace quorvel::platform::win {

// What naming one handle found.
struct NamedHandle {
    enum class Outcome {
        file,     // a disk file or folder: `path` and/or `id` say which
        other,    // not a disk file (pipe, console, device), or closed since
        refused,  // its process, or the handle, was refused to us
    } outcome = Outcome::other;
    std::string path;          // empty when the system cannot name it
    std::optional<FileId> id;  // absent when the system cannot tell
};

// The system seam: duplicate a handle out of its process, name it, close the
// duplicate. Called on worker threads, several of which may be in it at once
// (a stalled one is left behind). May block; the caller bounds it.
class HandleNamer {
public:
    virtual ~HandleNamer() = default;
    virtual NamedHandle name(const HandleRecord& record) = 0;
};

std::shared_ptr<HandleNamer> system_handle_namer();

struct NamingLimits {
    std::chrono::milliseconds tick{50};
    int ticks_before_cancel = 4;   // no progress this long: cancel the worker's I/O
    int ticks_before_give_up = 8;  // then leave it and go on with a new worker
    int max_stalls = 8;            // then stop naming
};

// One process's holds found among its handles.
struct HandleHolds {
    std::vector<Hold> holds;
    bool itself = false;
};

struct HandleFindings {
    std::map<std::uint32_t, HandleHolds> holders;
    std::set<std::uint32_t> refused;    // a handle or the process was refused to us
    std::set<std::uint32_t> timed_out;  // a handle stalled, or was not named in time
    bool cancelled = false;
};

// Names the handles of `records` that may hold data (holds_data) and keeps
// those that are `target` or lie below it (holder_match.h). A handle the
// system names but cannot identify is matched by name; one it identifies but
// cannot name, by identity (and shown under the target's name). Stops at
// `control`'s deadline (the rest counts as timed out) or cancel.
HandleFindings find_handle_holders(const Target& target, const std::vector<HandleRecord>& records,
                                   const std::shared_ptr<HandleNamer>& namer, const ScanControl& control,
                                   const NamingLimits& limits = {});

}  // namespace quorvel::platform::win
