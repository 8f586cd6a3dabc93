// The process facility over /proc, with process control through pidfds.
//
// Every query opens /proc/PID once and reads the process's entries relative
// to that descriptor. A process can vanish between any two reads: a read
// that fails with ENOENT/ESRCH is told apart afterwards (gone, or a zombie
// whose tables are already released). The holders come from the one scan
// (holder_scan.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/errors.h"
#include "platform/linux/account.h"
#include "platform/linux/kernel_scan.h"
#include "platform/linux/proc.h"
#include "platform/linux/process_control.h"
#include "platform/linux/services.h"
#include "platform/linux/terminal_sessions.h"
#include "platform/processes.h"

namespace quorvel::platform {
namespace {

std::string describe(Pid pid, const char* what, int err) {
    return std::string(what) + " of process " + std::to_string(pid) + ": " + std::strerror(err);
}

// Throws the failure that `err` (from a read of the process's /proc entry
// through `pid_dir`, or from opening it: then -1) stands for.
// A zombie's entries read as missing to root and as closed to others.
[[noreturn]] void throw_for(Pid pid, int pid_dir, const char* what, int err) {
    const bool denied = err == EACCES || err == EPERM;
    if (denied || err == ENOENT || err == ESRCH) {
        if (pid_dir >= 0 && linux_proc::is_zombie_at(pid_dir))
            throw ZombieProcess("process " + std::to_string(pid) + " is a zombie");
        if (denied) throw AccessDenied(describe(pid, what, err));
        throw NoSuchProcess("process " + std::to_string(pid) + " no longer exists");
    }
    throw PlatformError(describe(pid, what, err));
}

class LinuxProcesses final : public ProcessFacility {
public:
    ProcessAttributes attributes(Pid pid) override {
        const UniqueFd proc = open_process_dir(pid, "name");
        auto attrs = linux_proc::attributes_at(proc.get());
        if (!attrs) throw_for(pid, proc.get(), "name", errno);
        return std::move(*attrs);
    }

    std::optional<std::uint64_t> start_time(Pid pid) override {
        const UniqueFd proc = open_process_dir(pid, "start time");
        const auto fields = linux_proc::read_stat_at(proc.get());
        if (!fields) {
            if (errno == EINVAL) return std::nullopt;
            throw_for(pid, proc.get(), "start time", errno);
        }
        return fields->start_time;
    }

    // As /proc names us: the scan's pids are /proc's.
    Pid self_pid() override { return linux_account::pid_in_proc(); }

    // Parent by parent from our own, as /proc names them; a chain that
    // cannot be read further (a parent outside /proc's pid namespace reads
    // as 0) ends there.
    std::vector<Pid> ancestors() override {
        std::vector<Pid> out;
        const auto own = linux_proc::read_stat(self_pid());
        for (Pid pid = own ? static_cast<Pid>(own->ppid) : 0; pid > 1 && out.size() < 4096;) {
            out.push_back(pid);
            const auto fields = linux_proc::read_stat(pid);
            if (!fields) break;
            pid = static_cast<Pid>(fields->ppid);
        }
        return out;
    }

    std::vector<Pid> stream_peers(const std::vector<Pid>& candidates) override {
        return linux_sessions::stream_peers(candidates, self_pid());
    }

    bool is_terminal_session(Pid pid) override { return linux_sessions::is_terminal_session(pid); }

    // init (pid 1; in a container, the container's) ends the system with it;
    // kernel threads are the kernel's own. A process we cannot read is
    // nothing to spare: a release cannot end it either.
    bool is_system_critical(Pid pid) override {
        if (pid <= 1) return true;
        const auto fields = linux_proc::read_stat(pid);
        return fields && (fields->flags & linux_proc::kKernelThreadFlag) != 0;
    }

    std::map<Pid, Identity> identify(HolderScan& scan, const std::vector<Pid>& others) override {
        return linux_services::identify(scan, others, [this](Pid pid) { return start_time(pid); });
    }

    HolderScan scan_holders(const Target& target, const ScanControl& control) override {
        return linux_kernel_scan::scan_holders(target, control);
    }

    std::unique_ptr<ProcessHandle> open_process(Pid pid) override { return linux_control::open_process(pid); }

private:
    // The process's /proc folder; throws as a failed read of it would.
    static UniqueFd open_process_dir(Pid pid, const char* what) {
        UniqueFd dir = linux_proc::open_pid_dir(pid);
        if (!dir) throw_for(pid, -1, what, errno);
        return dir;
    }
};

}  // namespace

std::shared_ptr<ProcessFacility> system_process_facility() { return std::make_shared<LinuxProcesses>(); }

}  // namespace quorvel::platform
