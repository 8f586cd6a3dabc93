// The services a process hosts, from the service manager.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace quorvel::platform::win {

// One running service as the service manager lists it.
struct RunningService {
    std::string name;
    std::uint32_t pid = 0;
};

// The services that `pid` hosts, in the manager's order; none for pid 0.
std::vector<Service> services_of(Pid pid, const std::vector<RunningService>& running);

// The running Win32 services; empty when the manager cannot be asked.
std::vector<RunningService> running_services();

}  // namespace quorvel::platform::win
