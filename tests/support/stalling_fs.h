// A FUSE file system that stops answering on request (fuse_stall.cpp), for
// tests of what the checker does with a target it cannot look up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "children.h"

namespace quorvel::testing {

// True when this process may mount a FUSE file system at `at`.
bool fuse_mount_permitted(const std::string& at);

// The stalling server, mounted at `mountpoint`. Ending it aborts the
// connection and unmounts; the destructor unmounts again in case the server
// had to be killed.
class StallingServer {
public:
    StallingServer(const std::string& mountpoint, const std::string& marker);
    ~StallingServer() { end(); }
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    // Stops all answers; true once the server says so.
    bool stall();
    // Requests the server took and left unanswered.
    std::uintmax_t unanswered() const;
    // Frees everything waiting on the mount and removes it.
    void end();

private:
    std::string mountpoint_, marker_;
    std::unique_ptr<Child> server_;
};

}  // namespace quorvel::testing
