// The process facility over /proc, with process control through pidfds.
//
// Every query opens /proc/PID once and reads the process's entries relative
// to that descriptor; a scan reads each descriptor relative to an open
// descriptor of the fd folder (readlinkat/fstatat), so one descriptor costs
// two system calls and no path is walked twice. A process can vanish between any two reads:
// a read that fails with ENOENT/ESRCH is told apart afterwards (gone, or a
// zombie whose tables are already released).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "platform/errors.h"
#include "platform/linux/holder_scan.h"
#include "platform/linux/proc.h"
#include "platform/linux/process_control.h"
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

// One descriptor of another process, read through its fd folder only as far
// as the caller asks: readlinkat for the path, fstatat for identity and type.
class FdEntry final : public OpenFileEntry {
public:
    FdEntry(int fd_dir, const char* name) : fd_dir_(fd_dir), name_(name) {}

    const std::string& path() override {
        if (!path_read_) {
            path_read_ = true;
            if (auto target = linux_proc::read_link_at(fd_dir_, name_)) path_ = std::move(*target);
            else note_failure(errno);
        }
        return path_;
    }

    std::optional<FileId> id() override {
        read_status();
        if (!stat_ok_) return std::nullopt;
        return linux_proc::to_file_id(st_.st_dev, st_.st_ino);
    }

    // Regular files and folders are what a process holds open; sockets,
    // pipes, anonymous inodes and devices are not.
    bool is_file_or_folder() {
        read_status();
        return stat_ok_ && (S_ISREG(st_.st_mode) || S_ISDIR(st_.st_mode));
    }

    // EACCES/EPERM here mean the whole table is closed to us; other failures
    // only that this one descriptor was closed meanwhile.
    bool denied() const { return denied_; }

    // True when there is no descriptor by this name. Costs a call only when
    // nothing has been read yet.
    bool absent() {
        if (!path_read_ && !stat_read_) read_status();
        return absent_;
    }

private:
    void read_status() {
        if (stat_read_) return;
        stat_read_ = true;
        // Answered from what the kernel knows: never waits on a file
        // system that has stopped answering.
        struct statx sx {};
        stat_ok_ = ::statx(fd_dir_, name_, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO, &sx) == 0;
        if (stat_ok_) {
            st_.st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
            st_.st_ino = sx.stx_ino;
            st_.st_mode = sx.stx_mode;
        }
        if (!stat_ok_) note_failure(errno);
    }
    void note_failure(int err) {
        denied_ = denied_ || err == EACCES || err == EPERM;
        absent_ = absent_ || err == ENOENT;
    }

    int fd_dir_;
    const char* name_;
    std::string path_;
    struct stat st_ {};
    bool path_read_ = false, stat_read_ = false, stat_ok_ = false, denied_ = false, absent_ = false;
};

// A mapping: its path and identity come with the maps line.
class MappingEntry final : public OpenFileEntry {
public:
    explicit MappingEntry(const linux_proc::Mapping& m) : m_(m) {}
    const std::string& path() override { return m_.path; }
    std::optional<FileId> id() override { return m_.id; }

private:
    const linux_proc::Mapping& m_;
};

class LinuxProcesses final : public ProcessFacility {
public:
    std::vector<Pid> list_pids() override { return linux_proc::list_pids(); }

    std::optional<std::vector<OpenFile>> open_files(Pid pid) override {
        std::vector<OpenFile> files;
        std::unordered_set<std::string> seen;
        const auto complete = walk(pid, [&](OpenFileEntry& entry, FdEntry* fd) {
            // The target of a descriptor that names no place in the file
            // system ("socket:[...]", "pipe:[...]") needs no further look.
            const std::string& path = entry.path();
            if (fd != nullptr && (path.empty() || path[0] != '/' || !fd->is_file_or_folder())) return false;
            if (seen.insert(path).second) files.push_back({path, entry.id()});
            return false;
        });
        if (!complete) return std::nullopt;
        return files;
    }

    std::optional<bool> any_open_file(Pid pid, const std::function<bool(OpenFileEntry&)>& matches) override {
        bool found = false;
        const auto complete = walk(pid, [&](OpenFileEntry& entry, FdEntry* fd) {
            // Checked after the match, so that a caller that decides by
            // identity alone costs one call per descriptor.
            found = matches(entry) && (fd == nullptr || fd->is_file_or_folder());
            return found;
        });
        if (!complete) return std::nullopt;
        return found;
    }

    std::string cwd(Pid pid) override {
        const UniqueFd proc = open_process_dir(pid, "working directory");
        const auto dir = linux_proc::read_link_at(proc.get(), "cwd");
        if (!dir) throw_for(pid, proc.get(), "working directory", errno);
        return *dir;
    }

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

    Pid self_pid() override { return ::getpid(); }

    // init (pid 1; in a container, the container's) ends the system with it;
    // kernel threads are the kernel's own. A process we cannot read is
    // nothing to spare: a release cannot end it either.
    bool is_system_critical(Pid pid) override {
        if (pid <= 1) return true;
        const auto fields = linux_proc::read_stat(pid);
        return fields && (fields->flags & linux_proc::kKernelThreadFlag) != 0;
    }

    // One pass over /proc, taken over from the probe just before when it
    // scanned for the same target.
    std::optional<HolderScan> scan_holders(const HolderQuery& target) override {
        const linux_scan::Query query = linux_scan::query_for(target);
        if (auto kept = linux_scan::recall(query)) return std::move(kept->scan);
        return linux_scan::scan(query).scan;
    }

    std::unique_ptr<ProcessHandle> open_process(Pid pid) override { return linux_control::open_process(pid); }

private:
    // The process's /proc folder; throws as a failed read of it would.
    static UniqueFd open_process_dir(Pid pid, const char* what) {
        UniqueFd dir = linux_proc::open_pid_dir(pid);
        if (!dir) throw_for(pid, -1, what, errno);
        return dir;
    }

    // Calls `visit(entry, fd)` for each descriptor (fd set) and then each
    // mapping (fd null) until it returns true. False when access is denied.
    template <typename Visit>
    static bool walk(Pid pid, Visit&& visit) {
        bool stop = false, denied = false, any = false;
        const UniqueFd proc = open_process_dir(pid, "open files");
        const bool listed = linux_proc::for_each_fd_at(proc.get(), [&](int fd_dir, const char* name) {
            FdEntry entry(fd_dir, name);
            stop = visit(static_cast<OpenFileEntry&>(entry), &entry);
            denied = entry.denied();
            if (stop || denied) return linux_proc::FdStep::stop;
            if (entry.absent()) return linux_proc::FdStep::absent;
            any = true;
            return linux_proc::FdStep::next;
        });
        if (!listed) {
            const int err = errno;
            if ((err == EACCES || err == EPERM) && !linux_proc::is_zombie_at(proc.get())) return false;
            throw_for(pid, proc.get(), "open files", err);
        }
        if (denied) return false;
        if (stop) return true;

        const auto maps = linux_proc::mappings_at(proc.get());
        if (!maps) {
            const int err = errno;
            if (err == EACCES || err == EPERM) return true;  // the descriptors are what we could see
            throw_for(pid, proc.get(), "memory mappings", err);
        }
        for (const auto& m : *maps) {
            any = true;
            MappingEntry entry(m);
            if (visit(static_cast<OpenFileEntry&>(entry), nullptr)) return true;
        }
        // A zombie has released its descriptors and memory: its empty tables
        // say nothing about what it held.
        if (!any && linux_proc::is_zombie_at(proc.get()))
            throw ZombieProcess("process " + std::to_string(pid) + " is a zombie");
        return true;
    }
};

}  // namespace

std::shared_ptr<ProcessFacility> system_process_facility() { return std::make_shared<LinuxProcesses>(); }

}  // namespace quorvel::platform
