// Looking a target up on Linux, in a helper process.
//
// A call into a file system that does not answer (a stalled FUSE server, a
// network mount whose server is gone) sleeps uninterruptibly: no signal,
// not even SIGKILL, ends the thread, and a process with such a thread cannot
// exit. So the lookup runs in a child of ours that reports through a pipe
// and is left behind, never waited for, when it does not answer in time (it
// is reaped at a later lookup once it has ended). It first closes every
// descriptor it inherited and leaves our working folder once it has named
// the target, so that a helper left behind holds nothing of anyone's; it
// never opens the target for more than reading.
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/linux/long_paths.h"
#include "platform/linux/proc.h"
#include "platform/linux/unique_fd.h"
#include "platform/paths.h"
#include "platform/target.h"

namespace quorvel::platform {
namespace {

bool has_cap_lease() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_LEASE / 32].effective & (1U << (CAP_LEASE % 32))) != 0;
}

// File systems that stack over others: the inode we see is not the one that
// other processes' mappings reach.
bool is_stacked(long type) {
    constexpr long kOverlay = 0x794c7630;  // OVERLAYFS_SUPER_MAGIC
    constexpr long kEcryptfs = 0xf15f;
    return type == kOverlay || type == kEcryptfs;
}

// True when process `pid` has a descriptor of `st`: then a lease tells
// nothing of others (our own open file stands in its way).
bool process_has_open(Pid pid, const struct stat& st) {
    const UniqueFd dir = linux_proc::open_pid_dir(pid);
    if (!dir) return true;
    bool found = false;
    linux_proc::for_each_fd_at(dir.get(), [&](int fd_dir, const char* name) {
        struct statx sx {};
        if (::statx(fd_dir, name, AT_STATX_DONT_SYNC, STATX_INO, &sx) != 0) return linux_proc::FdStep::next;
        found = linux_proc::to_file_id(makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino) ==
                linux_proc::to_file_id(st.st_dev, st.st_ino);
        return found ? linux_proc::FdStep::stop : linux_proc::FdStep::next;
    });
    return found;
}

// What the kernel says of other open files of a regular file: a write lease
// on a read-only, non-blocking open of the very file checked, given back at
// once, is granted only when no other open file of it exists anywhere.
OpenFacts::Witness lease_witness(const std::string& path, const struct stat& checked, Pid asking) {
    if (!S_ISREG(checked.st_mode) || (checked.st_uid != ::geteuid() && !has_cap_lease()))
        return OpenFacts::Witness::none;
    if (process_has_open(asking, checked)) return OpenFacts::Witness::none;
    // The name is looked up without opening what it names; the file is
    // opened only once it is known to be the regular file checked.
    const UniqueFd at = linux_paths::open_path(path, O_PATH);
    struct stat st {};
    if (!at || ::fstat(at.get(), &st) != 0 || !S_ISREG(st.st_mode) || !linux_paths::same_file(st, checked))
        return OpenFacts::Witness::none;
    const std::string reopen = "/proc/self/fd/" + std::to_string(at.get());
    const UniqueFd fd(::open(reopen.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return errno == EWOULDBLOCK ? OpenFacts::Witness::held : OpenFacts::Witness::none;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !linux_paths::same_file(st, checked))
        return OpenFacts::Witness::none;
    if (::fcntl(fd.get(), F_SETLEASE, F_WRLCK) == 0) {
        ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
        return OpenFacts::Witness::free;
    }
    return errno == EAGAIN ? OpenFacts::Witness::held : OpenFacts::Witness::none;
}

// A block device is in use when the kernel refuses an exclusive open: it is
// mounted, or another holder (a device mapper, a RAID member) claims it.
OpenFacts::Witness device_witness(const std::string& path, const struct stat& checked) {
    if (!S_ISBLK(checked.st_mode)) return OpenFacts::Witness::none;
    const UniqueFd fd = linux_paths::open_path(path, O_RDONLY | O_EXCL | O_NONBLOCK | O_NOCTTY);
    if (fd) {
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0 || st.st_rdev != checked.st_rdev) return OpenFacts::Witness::none;
        return OpenFacts::Witness::none;  // not claimed by the kernel; processes may still hold it
    }
    return errno == EBUSY ? OpenFacts::Witness::held : OpenFacts::Witness::none;
}

TargetKind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return TargetKind::folder;
    if (S_ISREG(mode)) return TargetKind::file;
    if (S_ISBLK(mode) || S_ISCHR(mode)) return TargetKind::device;
    return TargetKind::other;
}

Target look_up(const std::string& path, Pid asking) {
    Target t;
    t.absolute = paths::make_absolute(path);
    struct stat st {};
    std::string leaf = t.absolute;
    UniqueFd parent;
    if (t.absolute.size() >= PATH_MAX) parent = linux_paths::open_parent(t.absolute, leaf);
    const int at = t.absolute.size() >= PATH_MAX ? parent.get() : AT_FDCWD;
    if (at == -1 || ::fstatat(at, leaf.c_str(), &st, 0) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP || at == -1)
            throw TargetMissing(t.absolute);
        throw TargetMissing(t.absolute + ": " + std::strerror(errno));
    }
    t.kind = kind_of(st.st_mode);
    t.id = linux_proc::to_file_id(st.st_dev, st.st_ino);
    if (auto resolved = paths::resolve(t.absolute); resolved && *resolved != t.absolute)
        t.resolved = std::move(resolved);
    struct statfs fs {};
    const UniqueFd here = linux_paths::open_path(t.absolute, O_PATH);
    if (here && ::fstatfs(here.get(), &fs) == 0) t.stacked = is_stacked(static_cast<long>(fs.f_type));
    t.facts.access_error = ::faccessat(at, leaf.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : errno;
    t.facts.read_only = !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0;
    parent.reset();
    if (t.facts.access_error == 0 && !t.stacked) {
        t.facts.witness = S_ISBLK(st.st_mode) ? device_witness(t.absolute, st) : lease_witness(t.absolute, st, asking);
    }
    return t;
}

// --- The record the helper sends ------------------------------------------

void put(std::string& out, const std::string& field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

std::string encode(const Target& t) {
    std::string out = "T";
    put(out, t.absolute);
    put(out, t.resolved ? "1" + *t.resolved : "0");
    put(out, std::to_string(t.id ? t.id->dev : 0) + " " + std::to_string(t.id ? t.id->ino : 0));
    put(out, std::to_string(static_cast<int>(t.kind)) + " " + std::to_string(t.stacked ? 1 : 0) + " " +
                 std::to_string(t.facts.access_error) + " " + std::to_string(t.facts.read_only ? 1 : 0) + " " +
                 std::to_string(static_cast<int>(t.facts.witness)));
    return out;
}

std::string encode_failure(char kind, const std::string& message) {
    std::string out(1, kind);
    put(out, message);
    return out;
}

// Reads one length-prefixed field at `pos`; false when the text ends first.
bool take(const std::string& in, std::size_t& pos, std::string& field) {
    const std::size_t colon = in.find(':', pos);
    if (colon == std::string::npos) return false;
    const std::size_t length = std::stoul(in.substr(pos, colon - pos));
    if (colon + 1 + length > in.size()) return false;
    field = in.substr(colon + 1, length);
    pos = colon + 1 + length;
    return true;
}

// A complete record, decoded; absent while more is to come.
std::optional<Target> decode(const std::string& in) {
    if (in.empty()) return std::nullopt;
    std::size_t pos = 1;
    if (in[0] != 'T') {
        std::string message;
        if (!take(in, pos, message)) return std::nullopt;
        if (in[0] == 'M') throw TargetMissing(message);
        throw std::runtime_error(message);
    }
    std::string absolute, resolved, id, rest;
    if (!take(in, pos, absolute) || !take(in, pos, resolved) || !take(in, pos, id) || !take(in, pos, rest))
        return std::nullopt;
    Target t;
    t.absolute = absolute;
    if (resolved[0] == '1') t.resolved = resolved.substr(1);
    unsigned long long dev = 0, ino = 0;
    std::sscanf(id.c_str(), "%llu %llu", &dev, &ino);
    t.id = FileId{dev, ino};
    int kind = 0, stacked = 0, access = 0, read_only = 0, witness = 0;
    std::sscanf(rest.c_str(), "%d %d %d %d %d", &kind, &stacked, &access, &read_only, &witness);
    t.kind = static_cast<TargetKind>(kind);
    t.stacked = stacked != 0;
    t.facts.access_error = access;
    t.facts.read_only = read_only != 0;
    t.facts.witness = static_cast<OpenFacts::Witness>(witness);
    return t;
}

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

[[noreturn]] void run_helper(const std::string& path, int out, Pid asking) {
    // Nothing of anyone's stays open here, whatever happens next.
    ::dup2(out, 3);
    ::syscall(SYS_close_range, 4U, ~0U, 0U);
    ::close(0);
    ::close(1);
    ::close(2);
    ::prctl(PR_SET_NAME, "quorvel-lookup", 0, 0, 0);
    std::string record;
    try {
        const std::string absolute = paths::make_absolute(path);
        if (::chdir("/") != 0) {
            // Stays where it was: a helper left behind there is only ours.
        }
        record = encode(look_up(absolute, asking));
    } catch (const TargetMissing& e) {
        record = encode_failure('M', e.what());
    } catch (const std::exception& e) {
        record = encode_failure('E', e.what());
    }
    write_all(3, record);
    ::_exit(0);
}

}  // namespace

Target resolve_target_here(const std::string& path) { return look_up(path, ::getpid()); }

// Helpers that did not answer in time. Each is reaped once it has ended
// (its file system answered at last, or the mount went away), at the next
// lookup; until then it is left alone, never waited for.
std::mutex g_stuck_mutex;
std::vector<pid_t> g_stuck;

void reap_ended_helpers() {
    std::lock_guard lock(g_stuck_mutex);
    std::erase_if(g_stuck, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
}

Target resolve_target(const std::string& path, std::chrono::milliseconds bound) {
    if (path.empty()) throw TargetMissing(path);
    reap_ended_helpers();
    const auto deadline = Clock::now() + bound;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot look the path up: ") + std::strerror(errno));
    UniqueFd in(ends[0]), out(ends[1]);
    const Pid asking = ::getpid();
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error(std::string("cannot look the path up: ") + std::strerror(errno));
    if (child == 0) run_helper(path, out.get(), asking);
    out.reset();
    // Read until the record is whole: a helper of a concurrent lookup may
    // hold our pipe's other end too, so the end of the file may come late.
    std::string record;
    const auto give_up = [&] {
        std::lock_guard lock(g_stuck_mutex);
        g_stuck.push_back(child);
    };
    for (;;) {
        std::optional<Target> target;
        try {
            target = decode(record);
        } catch (...) {
            ::waitpid(child, nullptr, 0);  // it has answered: it ends now
            throw;
        }
        if (target) {
            ::waitpid(child, nullptr, 0);
            return std::move(*target);
        }
        pollfd p{in.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            give_up();
            throw FileSystemNotAnswering();
        }
        char buffer[4096];
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            give_up();
            throw std::runtime_error("cannot look the path up: the helper ended without an answer");
        }
        record.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace quorvel::platform
