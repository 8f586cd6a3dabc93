// The analysis of a target: the exclusive-open probe and the discovery of
// the processes that hold it. Stateless; may run on any thread at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis/handle_tool.h"
#include "analysis/process_info.h"
#include "platform/kernel32.h"
#include "platform/probe.h"
#include "platform/processes.h"
#include "platform/remote.h"
#include "platform/runner.h"
#include "platform/target.h"

namespace quorvel {

struct AnalysisServices {
    std::shared_ptr<platform::Kernel32> kernel32;
    // The probe; when empty, the system's probe for `kernel32`.
    std::shared_ptr<platform::ExclusiveProbe> probe;
    std::shared_ptr<platform::ProcessFacility> processes;
    std::shared_ptr<platform::ProgramRunner> runner;
    // Holders no process list shows (other machines' users, the kernel's
    // own uses); none: not asked.
    std::shared_ptr<platform::RemoteSources> remote;
    std::chrono::milliseconds handle_timeout = kHandleTimeout;
    // The handle tool to ask, looked up at each analysis (see
    // platform::handle_tool_program); absent: it is not asked.
    std::function<std::optional<std::string>()> handle_tool = platform::handle_tool_program;
    // Looks a path up (bounded); tests may steer it.
    std::function<platform::Target(const std::string&)> resolve = [](const std::string& path) {
        return platform::resolve_target(path);
    };
    std::chrono::milliseconds scan_bound = platform::kScanBound;
    // Whether the analysis runs with administrator rights already.
    bool admin_rights = false;

    // The system's own services.
    static AnalysisServices system();
};

// The analysis failed; the message begins "Failed to check file lock: ".
struct ProbeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A newer analysis made this one stale; nobody will read its answer.
struct AnalysisCancelled : std::runtime_error {
    AnalysisCancelled() : std::runtime_error("analysis cancelled") {}
};

// The whole answer for a target looked up already: the probe, and the
// holders (for a folder, of it or anything below it). The checker's own
// process is never a holder. A scan that fails as a whole fails the
// analysis (ProbeError), never reads as free. Throws AnalysisCancelled once
// `cancel` is set.
ProbeResult analyse(const AnalysisServices& services, const platform::Target& target,
                    const std::atomic<bool>* cancel = nullptr);

// Looks `path` up and analyses it. Throws platform::TargetMissing,
// platform::FileSystemNotAnswering, ProbeError.
ProbeResult is_file_locked(const AnalysisServices& services, const std::string& path);

// The holders of `path` alone (no verdict); throws as is_file_locked.
lock_info find_processes_using_file(const AnalysisServices& services, const std::string& path);

}  // namespace quorvel
