// The exclusive-open probe and the discovery of the processes that hold a
// target. Both are stateless and may run on any thread at once.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "analysis/handle_tool.h"
#include "analysis/process_info.h"
#include "platform/kernel32.h"
#include "platform/processes.h"
#include "platform/runner.h"

namespace quorvel {

struct AnalysisServices {
    std::shared_ptr<platform::Kernel32> kernel32;
    std::shared_ptr<platform::ProcessFacility> processes;
    std::shared_ptr<platform::ProgramRunner> runner;
    std::chrono::milliseconds handle_timeout = kHandleTimeout;

    // The system's own services.
    static AnalysisServices system();
};

// The probe failed; the message begins "Failed to check file lock: ".
struct ProbeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Can `path` be opened for reading and writing with no sharing? When not,
// who holds it. A folder is opened with backup semantics and also counts as
// locked when anything holds a file or works below it. Throws ProbeError.
ProbeResult is_file_locked(const AnalysisServices& services, const std::string& path);

// The holders of `path`: processes with it (or, for a folder, anything
// below it) open or mapped, processes working in it, then the handle tool's
// holders; one record per pid. Never throws for a failure of the scan: it
// writes "Error finding processes: " and the cause to standard output and
// returns what it had found.
lock_info find_processes_using_file(const AnalysisServices& services, const std::string& path);

}  // namespace quorvel
