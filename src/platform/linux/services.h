// Which systemd unit a process runs in, from its control group.
#pragma once

#include <optional>
#include <string>

#include "platform/processes.h"

namespace quorvel::platform::linux_services {

// The service named by the text of /proc/PID/cgroup: the innermost
// "*.service" of the unified hierarchy (cgroup v2, "0::/...") or of the v1
// "name=systemd" one. A unit below a user manager (user@UID.service) is that
// user's own. Absent when the process runs in no service (a session scope,
// a container of its own, the root).
std::optional<Service> service_from_cgroup(const std::string& text);

}  // namespace quorvel::platform::linux_services
