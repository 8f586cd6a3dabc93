// This program's account on Linux: root has every right an elevated look
// would have; and how /proc names this process.
#include "platform/linux/account.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/elevation.h"
#include "platform/linux/proc.h"

namespace quorvel::platform {

namespace linux_account {

Pid pid_in_proc() {
    const auto text = linux_proc::read_link_at(AT_FDCWD, "/proc/self");
    char* end = nullptr;
    const long long pid = text ? std::strtoll(text->c_str(), &end, 10) : 0;
    return pid > 0 && end && *end == '\0' ? static_cast<Pid>(pid) : static_cast<Pid>(::getpid());
}

bool proc_is_ours() { return pid_in_proc() == static_cast<Pid>(::getpid()); }

bool proc_lists_every_process() {
    if (!proc_is_ours()) return true;
    // The system's own pid namespace has a number of its own, the same on
    // every system (the kernel's PROC_PID_INIT_INO).
    const auto ns = linux_proc::read_link_at(AT_FDCWD, "/proc/self/ns/pid");
    return !ns || *ns == "pid:[4026531836]";
}

bool sees_every_process() {
    // The system's own user namespace maps every id to itself.
    const auto map = linux_proc::read_file_at(AT_FDCWD, "/proc/self/uid_map");
    if (!map) return false;
    std::istringstream ids(*map);
    unsigned long long inside = 1, outside = 1, count = 0;
    if (!(ids >> inside >> outside >> count) || inside != 0 || outside != 0 || count != 4294967295ULL) return false;
    std::string more;
    if (ids >> more) return false;
    const auto status = linux_proc::read_file_at(AT_FDCWD, "/proc/self/status");
    if (!status) return false;
    const std::size_t at = status->find("\nCapEff:");
    if (at == std::string::npos) return false;
    const unsigned long long effective = std::strtoull(status->c_str() + at + 8, nullptr, 16);
    constexpr int kSysPtrace = 19;  // CAP_SYS_PTRACE
    return (effective >> kSysPtrace) & 1ULL;
}

}  // namespace linux_account

bool running_with_admin_rights() { return ::geteuid() == 0; }

std::string path_for_elevated(const std::string& absolute) { return absolute; }

std::string path_for_elevated(const Target& target) { return target.resolved.value_or(target.absolute); }

}  // namespace quorvel::platform
