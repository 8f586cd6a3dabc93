// Windows share-mode semantics on Linux, for the exclusive-open probe.
//
// An open fails when the target is missing; when it is a directory and
// FILE_FLAG_BACKUP_SEMANTICS is not given; when this user may not have the
// requested access (mode bits, a file with no write bit at all, which is
// what Windows calls read-only, a read-only mount, an immutable file); or,
// unless every kind of sharing is allowed, when any process holds the file:
// an open descriptor to it, a file-backed mapping of it, or, for a
// directory, a working directory or root at it.
//
// The emulation never opens the target itself: stat() and faccessat() only,
// so nothing blocks on a FIFO, no terminal becomes ours, no watcher sees a
// write-mode open, and two probes in this process never see each other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kernel32.h"
#include "platform/linux/proc.h"
#include "platform/paths.h"
#include "platform/split_scan.h"
#include "platform/text.h"

namespace quorvel::platform {
namespace {

constexpr DWORD kShareAll = 0x1 | 0x2 | 0x4;  // read | write | delete

thread_local DWORD t_last_error = 0;

struct ProbeHandle {
    FileId id;
};

bool same_file(const struct stat& st, const FileId& id) { return linux_proc::to_file_id(st.st_dev, st.st_ino) == id; }

// True when process `pid` has a descriptor of the file `id`, or, for a
// directory, works in it or has it as its root.
bool process_has_open(Pid pid, const FileId& id, bool dir, bool system_root) {
    const UniqueFd proc = linux_proc::open_pid_dir(pid);
    if (!proc) return false;  // gone since the listing
    bool held = false;
    linux_proc::for_each_fd_at(proc.get(), [&](int fd_dir, const char* name) {
        struct stat st {};
        if (::fstatat(fd_dir, name, &st, 0) != 0)
            return errno == ENOENT ? linux_proc::FdStep::absent : linux_proc::FdStep::next;
        held = same_file(st, id);
        return held ? linux_proc::FdStep::stop : linux_proc::FdStep::next;
    });
    if (held) return true;
    if (dir) {
        struct stat st {};
        if (::fstatat(proc.get(), "cwd", &st, 0) == 0 && same_file(st, id)) return true;
        // Every process has a root; only a root other than the system's
        // own (a chroot) says that the process holds this folder.
        return !system_root && ::fstatat(proc.get(), "root", &st, 0) == 0 && same_file(st, id);
    }
    return false;
}

// True when process `pid` maps the file `id`.
bool process_maps(Pid pid, const FileId& id) {
    const UniqueFd proc = linux_proc::open_pid_dir(pid);
    if (!proc) return false;  // gone since the listing
    if (const auto maps = linux_proc::mappings_at(proc.get())) {
        for (const auto& m : *maps)
            if (m.id == id) return true;
    }
    return false;
}

// True when `holds` is true for some pid. A large process table is searched
// in two halves at once; the first hit ends both searches. A failure counts
// as a hit: an exclusive open is not granted blindly.
template <typename Holds>
bool any_process(const std::vector<Pid>& pids, const Holds& holds) {
    std::atomic<bool> found{false};
    scan_in_two_halves(pids.size(), [&](std::size_t begin, std::size_t end) {
        try {
            for (std::size_t i = begin; i < end && !found.load(std::memory_order_relaxed); ++i)
                if (holds(pids[i])) found = true;
        } catch (const std::exception&) {
            found = true;
        }
    });
    return found;
}

// True when some process holds the file `id` (a directory when `dir`).
// Descriptors are searched first in every process, mappings only after: a
// held file is nearly always held by a descriptor, and the mappings are the
// larger read.
bool held_by_any_process(const FileId& id, bool dir) {
    std::vector<Pid> pids;
    try {
        pids = linux_proc::list_pids();
    } catch (const std::exception&) {
        return true;  // cannot tell: an exclusive open would not be granted blindly
    }
    struct stat root_st {};
    const bool system_root = dir && ::stat("/", &root_st) == 0 && same_file(root_st, id);
    if (any_process(pids, [&](Pid pid) { return process_has_open(pid, id, dir, system_root); })) return true;
    return !dir && any_process(pids, [&](Pid pid) { return process_maps(pid, id); });
}

class LinuxKernel32 final : public Kernel32 {
public:
    HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                       DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) override {
        if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING) return fail(ERROR_INVALID_PARAMETER);
        const std::string path = to_utf8(std::u16string(lpFileName));
        // A name longer than PATH_MAX is looked up from its folder, opened in
        // pieces. A shorter one holds no descriptor of ours during the scan.
        std::string leaf = path;
        UniqueFd parent;
        if (path.size() >= PATH_MAX) parent.reset(paths::open_parent(path, leaf));
        const int at = path.size() >= PATH_MAX ? parent.get() : AT_FDCWD;
        struct stat st {};
        if (path.empty() || at == -1 || ::fstatat(at, leaf.c_str(), &st, 0) != 0)
            return fail(errno == ENOENT || errno == ENOTDIR || path.empty() ? ERROR_FILE_NOT_FOUND
                                                                            : ERROR_ACCESS_DENIED);
        const bool dir = S_ISDIR(st.st_mode);
        if (dir && (dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) == 0) return fail(ERROR_ACCESS_DENIED);

        int mode = 0;
        if (dwDesiredAccess & GENERIC_READ) mode |= R_OK;
        if (dwDesiredAccess & GENERIC_WRITE) mode |= W_OK;
        if (mode != 0 && ::faccessat(at, leaf.c_str(), mode, AT_EACCESS) != 0) return fail(ERROR_ACCESS_DENIED);
        if ((dwDesiredAccess & GENERIC_WRITE) && !dir && (st.st_mode & 0222) == 0) return fail(ERROR_ACCESS_DENIED);
        parent.reset();  // the scan below must not see it

        const FileId id = linux_proc::to_file_id(st.st_dev, st.st_ino);
        if ((dwShareMode & kShareAll) != kShareAll && held_by_any_process(id, dir))
            return fail(ERROR_SHARING_VIOLATION);

        auto handle = std::make_unique<ProbeHandle>(ProbeHandle{id});
        const HANDLE key = handle.get();
        std::lock_guard lock(mutex_);
        open_.emplace(key, std::move(handle));
        return key;
    }

    BOOL CloseHandle(HANDLE hObject) override {
        std::lock_guard lock(mutex_);
        return open_.erase(hObject) == 0 ? 0 : 1;
    }

    DWORD last_error() const override { return t_last_error; }

private:
    static HANDLE fail(DWORD code) {
        t_last_error = code;
        return INVALID_HANDLE_VALUE;
    }

    std::mutex mutex_;
    std::unordered_map<HANDLE, std::unique_ptr<ProbeHandle>> open_;  // the handles given out and not closed
};

}  // namespace

std::shared_ptr<Kernel32> bind_kernel32() { return std::make_shared<LinuxKernel32>(); }

}  // namespace quorvel::platform
