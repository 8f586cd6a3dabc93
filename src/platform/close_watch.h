// Waiting for a target to be let go, without using the processor meanwhile.
// Each system folder (linux/, windows/) defines watch_closes in its
// close_watch.cpp.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace quorvel::platform {

class CloseWatch {
public:
    virtual ~CloseWatch() = default;
    // Forgets what has happened so far (the analysis' own opens included).
    virtual void clear() = 0;
    // Blocks until the target (or, for a folder, a file in it) may have been
    // closed since the last clear(), or until `timeout` passes. Returning
    // early without a close is allowed; returning late is not.
    virtual void wait(std::chrono::milliseconds timeout) = 0;
};

// A watch on the closes of `path`. Where the system cannot watch it, the
// watch only sleeps for the timeout. Never throws for a path it cannot watch.
std::unique_ptr<CloseWatch> watch_closes(const std::string& path);

}  // namespace quorvel::platform
