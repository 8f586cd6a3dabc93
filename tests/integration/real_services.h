// The system's own probe and process facility for integration tests, with
// no handle tool (it does not exist on Linux), and small helpers for
// looking at the results.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>

#include "analysis/analysis.h"
#include "platform/errors.h"
#include "platform/kernel32.h"
#include "platform/processes.h"
#include "platform/runner.h"

namespace quorvel::testing {

class NoHandleTool final : public platform::ProgramRunner {
public:
    platform::RunResult run(const std::string& program, const std::vector<std::string>&,
                            std::chrono::milliseconds) override {
        throw platform::ProgramNotFound(program + " not found");
    }
};

inline AnalysisServices real_services() {
    AnalysisServices services;
    services.kernel32 = platform::bind_kernel32();
    services.processes = platform::system_process_facility();
    services.runner = std::make_shared<NoHandleTool>();
    return services;
}

inline int records_for(const lock_info& holders, platform::Pid pid) {
    return static_cast<int>(std::count_if(holders.begin(), holders.end(), [&](const auto& r) { return r.pid == pid; }));
}

inline const process_info* record_for(const lock_info& holders, platform::Pid pid) {
    const auto it = std::find_if(holders.begin(), holders.end(), [&](const auto& r) { return r.pid == pid; });
    return it == holders.end() ? nullptr : &*it;
}

// Runs `body` in a forked child under `uid` (group too) and returns its
// verdict: true when it returned true. The caller must be root and must have
// no other threads running.
inline bool run_as_uid(int uid, const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0) _exit(3);
        bool ok = false;
        try {
            ok = body();
        } catch (...) {
            _exit(4);
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Ordinary users, distinct from each other, for tests run as root.
inline constexpr int kNobody = 65534;
inline constexpr int kOtherUser = 65533;

}  // namespace quorvel::testing
