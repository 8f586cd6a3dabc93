// The process facility over /proc, with process control through pidfds.
//
// Everything a scan reads is relative to an open descriptor of the process's
// fd folder (readlinkat/fstatat), so one descriptor costs two system calls
// and no path is walked twice. A process can vanish between any two reads:
// a read that fails with ENOENT/ESRCH is told apart afterwards (gone, or a
// zombie whose tables are already released).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/errors.h"
#include "platform/linux/process_control.h"
#include "platform/linux/proc.h"
#include "platform/processes.h"

namespace quorvel::platform {
namespace {

using linux_proc::pid_path;

std::string describe(Pid pid, const char* what, int err) {
    return std::string(what) + " of process " + std::to_string(pid) + ": " + std::strerror(err);
}

// Throws the failure that `err` (from a read of the process's /proc entry)
// stands for.
[[noreturn]] void throw_for(Pid pid, const char* what, int err) {
    if (err == EACCES || err == EPERM) throw AccessDenied(describe(pid, what, err));
    if (err == ENOENT || err == ESRCH) {
        if (linux_proc::is_zombie(pid)) throw ZombieProcess("process " + std::to_string(pid) + " is a zombie");
        throw NoSuchProcess("process " + std::to_string(pid) + " no longer exists");
    }
    throw PlatformError(describe(pid, what, err));
}

// The targets of a descriptor that name a place in the file system start
// with '/'; sockets, pipes and anonymous inodes read "socket:[...]" etc.
bool names_a_path(const std::string& target) { return !target.empty() && target[0] == '/'; }

class LinuxProcesses final : public ProcessFacility {
public:
    std::vector<Pid> list_pids() override { return linux_proc::list_pids(); }

    std::optional<std::vector<OpenFile>> open_files(Pid pid) override {
        std::vector<OpenFile> files;
        std::unordered_set<std::string> seen;
        int fd_error = 0;
        const bool listed = linux_proc::for_each_fd(pid, [&](int fd_dir, const char* name) {
            auto target = linux_proc::read_link_at(fd_dir, name);
            if (!target) {
                // EACCES here means the whole table is closed to us; ENOENT
                // only that this one descriptor was closed meanwhile.
                if (errno == EACCES || errno == EPERM) {
                    fd_error = errno;
                    return false;
                }
                return true;
            }
            if (!names_a_path(*target)) return true;
            struct stat st {};
            if (::fstatat(fd_dir, name, &st, 0) != 0) return true;
            if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return true;  // devices, FIFOs, sockets by path
            if (seen.insert(*target).second)
                files.push_back({std::move(*target), linux_proc::to_file_id(st.st_dev, st.st_ino)});
            return true;
        });
        if (!listed) fd_error = errno;
        if (fd_error == EACCES || fd_error == EPERM) return std::nullopt;
        if (fd_error != 0) throw_for(pid, "open files", fd_error);

        const auto maps = linux_proc::mappings(pid);
        if (!maps) {
            const int err = errno;
            if (err == EACCES || err == EPERM) return files;  // the descriptors are what we could see
            throw_for(pid, "memory mappings", err);
        }
        for (const auto& m : *maps) {
            if (seen.insert(m.path).second) files.push_back({m.path, m.id});
        }
        // A zombie has released its descriptors and memory: its empty lists
        // say nothing about what it held.
        if (files.empty() && linux_proc::is_zombie(pid))
            throw ZombieProcess("process " + std::to_string(pid) + " is a zombie");
        return files;
    }

    std::string cwd(Pid pid) override {
        const auto dir = linux_proc::read_link(pid_path(pid, "cwd"));
        if (!dir) throw_for(pid, "working directory", errno);
        return *dir;
    }

    ProcessAttributes attributes(Pid pid) override {
        ProcessAttributes attrs;
        auto comm = linux_proc::read_file(pid_path(pid, "comm"));
        if (!comm) throw_for(pid, "name", errno);
        if (!comm->empty() && comm->back() == '\n') comm->pop_back();

        if (const auto raw = linux_proc::read_file(pid_path(pid, "cmdline")); raw && !raw->empty()) {
            std::vector<std::string> args;
            std::size_t pos = 0;
            while (pos < raw->size()) {
                std::size_t end = raw->find('\0', pos);
                if (end == std::string::npos) end = raw->size();
                args.emplace_back(*raw, pos, end - pos);
                pos = end + 1;
            }
            attrs.cmdline = std::move(args);
        }
        // Kernel threads have no command line and no executable: both stay absent.

        attrs.name = full_name(*comm, attrs.cmdline);
        if (auto exe = linux_proc::read_link(pid_path(pid, "exe")); exe && !exe->empty()) attrs.exe = std::move(*exe);
        return attrs;
    }

    std::optional<std::uint64_t> start_time(Pid pid) override {
        const auto fields = linux_proc::read_stat(pid);
        if (!fields) {
            if (errno == EINVAL) return std::nullopt;
            throw_for(pid, "start time", errno);
        }
        return fields->start_time;
    }

    Pid self_pid() override { return ::getpid(); }

    std::unique_ptr<ProcessHandle> open_process(Pid pid) override { return linux_control::open_process(pid); }

private:
    // The kernel cuts the name in comm to 15 bytes; the command line's first
    // word usually carries the whole of it.
    static std::string full_name(const std::string& comm, const std::optional<std::vector<std::string>>& cmdline) {
        constexpr std::size_t kCommLimit = 15;
        if (comm.size() != kCommLimit || !cmdline || cmdline->empty()) return comm;
        const std::string& first = cmdline->front();
        const std::size_t slash = first.rfind('/');
        const std::string base = slash == std::string::npos ? first : first.substr(slash + 1);
        if (base.size() > comm.size() && base.compare(0, comm.size(), comm) == 0) return base;
        return comm;
    }
};

}  // namespace

std::shared_ptr<ProcessFacility> system_process_facility() { return std::make_shared<LinuxProcesses>(); }

}  // namespace quorvel::platform
