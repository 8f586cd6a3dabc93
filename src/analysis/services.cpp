// The system's own services for an analysis: the file interface, the
// process facility and the program runner of this operating system.
#include "analysis/analysis.h"
#include "platform/elevation.h"

namespace quorvel {

AnalysisServices AnalysisServices::system() {
    AnalysisServices services;
    services.kernel32 = platform::bind_kernel32();
    services.probe = platform::system_probe(services.kernel32);
    services.processes = platform::system_process_facility();
    services.runner = platform::system_program_runner();
    services.remote = platform::system_remote_sources();
    services.admin_rights = platform::running_with_admin_rights();
    return services;
}

}  // namespace quorvel
