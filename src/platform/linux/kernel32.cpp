// Windows share-mode semantics on Linux, for the exclusive-open probe.
//
// An open fails when the target is missing; when it is a directory and
// FILE_FLAG_BACKUP_SEMANTICS is not given; when this user may not have the
// requested access (mode bits, a file with no write bit at all, which is
// what Windows calls read-only, a read-only mount, an immutable file):
// ERROR_ACCESS_DENIED or ERROR_WRITE_PROTECT; or, unless every kind of
// sharing is allowed, when any process holds the file (an open descriptor
// to it, a file-backed mapping of it, or, for a directory, a working
// directory or root at it): ERROR_SHARING_VIOLATION. Access is checked
// before sharing, as on Windows.
//
// Who holds it comes from the scan that discovery uses too (holder_scan.h):
// the probe keeps its result for the discovery that follows. For a regular
// file that this user owns (or with CAP_LEASE) the kernel answers first: a
// write lease can be taken only when no other open file of it exists
// anywhere, whoever and wherever its holder. That lease, on a read-only,
// non-blocking descriptor of the very file that was checked, given back at
// once, is the emulation's one side effect on a target; nothing else opens
// it, so nothing blocks on a FIFO, no terminal becomes ours and no watcher
// sees a write-mode open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <linux/capability.h>
#include <sys/syscall.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/kernel32.h"
#include "platform/linux/holder_scan.h"
#include "platform/linux/proc.h"
#include "platform/linux/unique_fd.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace quorvel::platform {
namespace {

constexpr DWORD kShareAll = 0x1 | 0x2 | 0x4;  // read | write | delete

thread_local DWORD t_last_error = 0;
thread_local bool t_witnessed = false;

struct ProbeHandle {
    FileId id;
};

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool has_cap_lease() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_LEASE / 32].effective & (1U << (CAP_LEASE % 32))) != 0;
}

// What the kernel says of other open files of a regular file.
enum class Witness { free, held, none };

Witness ask_kernel(const std::string& path, const struct stat& checked) {
    if (!S_ISREG(checked.st_mode) || (checked.st_uid != ::geteuid() && !has_cap_lease())) return Witness::none;
    // The name is looked up once, without opening what it names; the file
    // is opened only once it is known to be the regular file checked.
    const UniqueFd at(paths::open_path(path, O_PATH));
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0 || !S_ISREG(st.st_mode) || !same_file(st, checked)) return Witness::none;
    const std::string reopen = "/proc/self/fd/" + std::to_string(at.get());
    const UniqueFd fd(::open(reopen.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return errno == EWOULDBLOCK ? Witness::held : Witness::none;  // someone's lease stands in the way
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !same_file(st, checked)) return Witness::none;
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return Witness::free;
    }
    return errno == EAGAIN ? Witness::held : Witness::none;  // else: no leases here (file system, settings)
}

class LinuxKernel32 final : public Kernel32 {
public:
    HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                       DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE) override {
        t_witnessed = false;
        linux_scan::forget();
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
        if (mode != 0 && ::faccessat(at, leaf.c_str(), mode, AT_EACCESS) != 0) {
            if (errno == EROFS) return fail(ERROR_WRITE_PROTECT);
            if (errno == ETXTBSY) return fail(ERROR_SHARING_VIOLATION);  // a program is running from it
            return fail(ERROR_ACCESS_DENIED);
        }
        if ((dwDesiredAccess & GENERIC_WRITE) && !dir && (st.st_mode & 0222) == 0) return fail(ERROR_ACCESS_DENIED);
        parent.reset();  // the scan below must not see it

        const FileId id = linux_proc::to_file_id(st.st_dev, st.st_ino);
        if ((dwShareMode & kShareAll) != kShareAll) {
            const Witness witness = ask_kernel(path, st);
            t_witnessed = witness != Witness::none;
            if (witness == Witness::held) return fail(ERROR_SHARING_VIOLATION);
            if (witness == Witness::none) {
                // The scan is kept for the discovery that follows.
                const linux_scan::Query query = linux_scan::query_for(target(path, id, dir));
                const linux_scan::Result found = linux_scan::scan(query);
                linux_scan::remember(query, found);
                if (found.target_itself_held) return fail(ERROR_SHARING_VIOLATION);
            }
        }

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
    bool last_open_witnessed() const override { return t_witnessed; }

private:
    // The target as discovery names it (its names matter for a folder only).
    static HolderQuery target(const std::string& path, const FileId& id, bool dir) {
        HolderQuery q;
        q.id = id;
        q.folder = dir;
        if (!dir) return q;
        try {
            q.absolute = paths::make_absolute(path);
        } catch (const std::exception&) {
            q.absolute = path;
        }
        q.resolved = paths::resolve(q.absolute);
        return q;
    }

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
