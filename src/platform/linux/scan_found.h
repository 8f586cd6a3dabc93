// What the holder scan (holder_scan.cpp) gathers: the holds of one process
// and the outcome of one half of the process table.
#pragma once

#include <cerrno>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/processes.h"

namespace quorvel::platform::linux_scan {

// Only these say that a process is gone; any other failure (short of
// descriptors or memory, an I/O error) leaves it unread, never absent.
inline bool gone(int error) { return error == ENOENT || error == ESRCH; }
inline bool refused(int error) { return error == EACCES || error == EPERM; }

struct Found {
    std::vector<Hold> holds;
    std::set<std::tuple<int, int, std::string>> seen;
    bool itself = false;
    // Why it may hold more than was found: its entries may not be read;
    // its table never held still; an entry could not be read at all.
    bool denied = false, unsettled = false, unreadable = false;

    // Notes a failed read (errno `error`) of one of its entries.
    void failed(int error) {
        if (refused(error)) denied = true;
        else if (!gone(error)) unreadable = true;
    }

    void add(Hold hold, bool is_itself) {
        itself = itself || is_itself;
        if (seen.emplace(static_cast<int>(hold.how), hold.fd.value_or(-1), hold.path).second)
            holds.push_back(std::move(hold));
    }
};

// The outcome of one half of the process table.
struct Part {
    std::vector<ScannedHolder> holders;
    int denied = 0;
    int timed_out = 0;
    int unreadable = 0;
    bool cancelled = false;
};

}  // namespace quorvel::platform::linux_scan
