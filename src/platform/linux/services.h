// Which systemd service a process runs as, from its control group, and the
// command that stops it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace quorvel::platform::linux_services {

// The service named by the text of /proc/PID/cgroup, read from the unified
// hierarchy (cgroup v2, "0::/...") or else the v1 "name=systemd" one. Slices
// are passed over; the first unit below them is the process's own, and only
// a ".service" is a service: a scope (a login session, a terminal's or a
// desktop app's "app-….scope", a container) is none. Below a user's manager
// (user@UID.service) the first unit below its slices is that user's own
// unit, a service of that user or none; the manager's own process
// (init.scope) is its system service. The manager, and a user's service in
// its session.slice (the session's bus, its compositor), are the login
// session's: stopping one ends the session.
std::optional<Service> service_from_cgroup(const std::string& text);

// The command that stops `service` for a checker running as user `as_uid`:
// "systemctl stop NAME"; a user's unit "systemctl --user stop NAME", and
// "systemctl --user --machine=USER@ stop NAME" when that user is another
// (`owner_name`, the owner's login name; its number where it has none).
// Names the shell would read otherwise are in single quotes. Empty for a
// login session's service (Service::session).
std::string stop_command_as(const Service& service, std::uint32_t as_uid, const std::string& owner_name);

// The pass after a scan (ProcessFacility::identify) over /proc: each holder's
// service, read only while its pid still has the start time the scan saw,
// and each of `others`' start time (from `start_time`) and service.
std::map<Pid, Identity> identify(HolderScan& scan, const std::vector<Pid>& others,
                                 const std::function<std::optional<std::uint64_t>(Pid)>& start_time);

}  // namespace quorvel::platform::linux_services
