#include "platform/linux/kernel_scan.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/account.h"
#include "platform/linux/descriptor_swap.h"
#include "platform/linux/holder_scan.h"
#include "platform/linux/mount_names.h"
#include "platform/linux/proc.h"
#include "platform/linux/scan_found.h"
#include "platform/linux/scan_names.h"

#ifdef QUORVEL_KERNEL_SCAN_BUILT
#include <linux/types.h>

#include "platform/linux/kernel_scan_loader.h"
#include "platform/linux/kernel_scan_record.h"
#endif

namespace quorvel::platform::linux_kernel_scan {

bool built() {
#ifdef QUORVEL_KERNEL_SCAN_BUILT
    return true;
#else
    return false;
#endif
}

#ifndef QUORVEL_KERNEL_SCAN_BUILT

std::optional<HolderScan> scan(const Target&, const ScanControl&) { return std::nullopt; }

int load_status() { return ENOSYS; }

#else

namespace {

static_assert(offsetof(kernel_scan_record, path) == KSCAN_HEADER_SIZE);

// CAP_SYS_ADMIN, or both CAP_BPF and CAP_PERFMON, in the effective set:
// what loading and running a tracing program takes.
bool may_load() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const auto has = [&data](int cap) { return (data[cap / 32].effective >> (cap % 32)) & 1U; };
    constexpr int kSysAdmin = 21, kPerfmon = 38, kBpf = 39;
    return has(kSysAdmin) || (has(kBpf) && has(kPerfmon));
}

// The kernel numbers devices as major << 20 | minor.
std::uint32_t kernel_dev(std::uint64_t dev) {
    return static_cast<std::uint32_t>((major(static_cast<dev_t>(dev)) << 20) | minor(static_cast<dev_t>(dev)));
}

// Whether the device that the target's identity names is a file system's
// own, as a mount of this system shows it: where stat gives another number
// (a file system that numbers its parts apart), the kernel's cannot match.
bool device_is_mounted(std::uint64_t dev) {
    const auto text = linux_proc::read_file_at(AT_FDCWD, "/proc/self/mountinfo");
    if (!text) return false;
    for (const auto& m : linux_mounts::parse_mountinfo(*text))
        if (m.major_no == major(static_cast<dev_t>(dev)) && m.minor_no == minor(static_cast<dev_t>(dev))) return true;
    return false;
}

// 0 when this process may load the program, else why not.
int system_status() {
    if (!may_load()) return EPERM;
    if (::access("/sys/kernel/btf/vmlinux", R_OK) != 0) return ENOENT;
    // The kernel gives the system's own pids: they are /proc's only in its
    // own pid namespace.
    if (!linux_account::proc_is_ours() || !linux_account::proc_lists_every_process()) return EXDEV;
    return 0;
}

bool wanted(const Target& target) {
    const char* off = std::getenv(kProcOnlyVariable);
    if (off && *off) return false;
    // A socket's file is held through the sockets bound to it, whose
    // identities only the /proc scan is given (holder_scan.h).
    if (!target.id || target.stacked || target.kind == TargetKind::other) return false;
    return system_status() == 0 && device_is_mounted(target.id->dev);
}

struct Closer {
    quorvel_kernel_scan* scan;
    ~Closer() { quorvel_kernel_scan_close(scan); }
};

// Calls `fn(record)` for each record of one reading of `which`. False when
// it cannot be read, or `control` said stop first (`cancelled` then says
// whether it was cancelled).
template <typename Fn>
bool read_records(quorvel_kernel_scan* scan, quorvel_kernel_scan_iterator which, const ScanControl& control,
                  bool& cancelled, const Fn& fn) {
    const UniqueFd fd(quorvel_kernel_scan_iterate(scan, which));
    if (!fd) return false;
    thread_local std::vector<char> room;
    room.resize(1 << 18);
    std::size_t have = 0;
    for (;;) {
        if (control.cancelled()) {
            cancelled = true;
            return false;
        }
        if (control.expired()) return false;
        const ssize_t n = ::read(fd.get(), room.data() + have, room.size() - have);
        if (n < 0) {
            // After very many tasks with nothing to write, the kernel lets
            // the reader in again before it goes on.
            if (errno == EAGAIN || errno == EINTR) continue;
            return false;
        }
        if (n == 0) return have == 0;
        have += static_cast<std::size_t>(n);
        std::size_t at = 0;
        while (have - at >= KSCAN_HEADER_SIZE) {
            kernel_scan_record header;
            std::memcpy(&header, room.data() + at, KSCAN_HEADER_SIZE);
            if (header.path_size == 0 || header.path_size > KSCAN_PATH_SIZE) return false;
            const std::size_t size = KSCAN_HEADER_SIZE + header.path_size;
            if (have - at < size) break;
            std::string_view path(room.data() + at + KSCAN_HEADER_SIZE, header.path_size - 1);
            fn(header, path);
            at += size;
        }
        std::memmove(room.data(), room.data() + at, have - at);
        have -= at;
    }
}

struct Region {
    std::uint64_t start;
    FileId id;
};

struct Place {
    Pid tid;
    HoldKind how;
    bool itself;
    FileId id;  // the folder's identity, for moving a working directory later
};

// What the kernel gave of one process.
struct Pending {
    std::uint64_t start_boottime = 0;
    std::string comm;
    linux_scan::Found found;
    std::vector<Region> regions;
    std::vector<Place> places;
};

// The name of the region starting at `start` in the process's maps.
std::optional<std::string> region_name(std::string_view maps, std::uint64_t start) {
    std::optional<std::string> name;
    linux_proc::for_each_mapping_in(maps, [&](const FileId&, std::string_view path, std::string_view range) {
        if (name) return;
        if (std::strtoull(std::string(range.substr(0, range.find('-'))).c_str(), nullptr, 16) == start)
            name = std::string(path);
    });
    return name;
}

// Fills in what the kernel did not write (the names of mapped files and of
// working folders and roots, read where /proc gives them) and the
// process's identity; false when it has ended since (or its pid is
// another's now).
bool finish(Pid pid, Pending& p, ScannedHolder& holder) {
    const UniqueFd dir = linux_proc::open_pid_dir(pid);
    const long ticks = ::sysconf(_SC_CLK_TCK);
    const std::uint64_t kernel_start =
        p.start_boottime / (1000000000ULL / static_cast<std::uint64_t>(ticks > 0 ? ticks : 100));
    if (!dir && linux_scan::gone(errno)) return false;
    std::optional<std::string> maps;
    if (dir) {
        const auto stat = linux_proc::read_stat_at(dir.get());
        if (!stat && linux_scan::gone(errno)) return false;
        if (stat && stat->start_time != kernel_start) return false;
        if (!p.regions.empty()) maps = linux_proc::read_file_at(dir.get(), "maps");
    }
    std::vector<FileId> mapped;  // each file once, its first region
    for (const Region& r : p.regions) {
        if (std::find(mapped.begin(), mapped.end(), r.id) != mapped.end()) continue;
        mapped.push_back(r.id);
        p.found.add(Hold{(maps ? region_name(*maps, r.start) : std::nullopt).value_or(""), HoldKind::mapping,
                         std::nullopt, std::nullopt},
                    true);
    }
    for (const Place& place : p.places) {
        std::optional<std::string> name;
        if (dir) {
            const std::string link =
                "task/" + std::to_string(place.tid) + (place.how == HoldKind::root ? "/root" : "/cwd");
            name = linux_proc::read_link_at(dir.get(), link.c_str());
        }
        // Every process has a root: only one other than ours (a chroot)
        // is one the scan names.
        if (place.how == HoldKind::root && name && *name == "/") continue;
        Hold hold{name.value_or(""), place.how, {}, {}};
        if (place.how == HoldKind::working_directory && linux_swap::available())
            hold.handle = linux_swap::facts(0, place.id);
        p.found.add(std::move(hold), place.itself);
    }
    if (p.found.holds.empty()) return false;
    holder.pid = pid;
    holder.itself = p.found.itself;
    holder.holds = std::move(p.found.holds);
    if (dir) {
        holder.start_time = kernel_start;
        if (auto attrs = linux_proc::attributes_at(dir.get())) holder.attributes = std::move(*attrs);
    } else {
        holder.start_time = kernel_start;
    }
    if (!holder.attributes.name) holder.attributes.name = p.comm;
    return true;
}

}  // namespace

int load_status() {
    if (const int status = system_status()) return status;
    quorvel_kernel_scan* loaded = nullptr;
    const int status = quorvel_kernel_scan_open(0, 0, 1, &loaded);
    quorvel_kernel_scan_close(loaded);
    return -status;
}

std::optional<HolderScan> scan(const Target& target, const ScanControl& control) {
    if (!wanted(target)) return std::nullopt;
    quorvel_kernel_scan* loaded = nullptr;
    if (quorvel_kernel_scan_open(kernel_dev(target.id->dev), target.id->ino, target.folder() ? 1 : 0, &loaded) != 0)
        return std::nullopt;
    const Closer closer{loaded};

    std::map<Pid, Pending> pending;  // in the order of their pids, as /proc lists them
    bool deep = false, cancelled = false;
    const auto take = [&](const kernel_scan_record& r, std::string_view path) {
        if (r.how == KSCAN_DEEP) {
            deep = true;
            return;
        }
        Pending& p = pending[static_cast<Pid>(r.tgid)];
        p.start_boottime = r.start_boottime;
        if (p.comm.empty()) p.comm.assign(r.comm, ::strnlen(r.comm, sizeof r.comm));
        const bool itself = r.how == KSCAN_ITSELF;
        const FileId id{static_cast<std::uint64_t>(makedev(r.dev >> 20, r.dev & 0xfffff)), r.ino};
        switch (r.kind) {
            case KSCAN_DESCRIPTOR: {
                Hold hold{std::string(path), HoldKind::descriptor, r.fd,
                          linux_scan::access_of(static_cast<unsigned long>(r.flags))};
                // What it names, for replacing it later only while it still does.
                if (linux_swap::available()) hold.handle = linux_swap::facts(r.flags, id);
                p.found.add(std::move(hold), itself);
                break;
            }
            case KSCAN_MAPPING: p.regions.push_back({r.start, id}); break;
            case KSCAN_WORKING_DIRECTORY:
                p.places.push_back({static_cast<Pid>(r.tid), HoldKind::working_directory, itself, id});
                break;
            case KSCAN_ROOT: p.places.push_back({static_cast<Pid>(r.tid), HoldKind::root, itself, id}); break;
            default: break;
        }
    };
    const bool read = read_records(loaded, QUORVEL_KSCAN_FILES, control, cancelled, take) &&
                      read_records(loaded, QUORVEL_KSCAN_REGIONS, control, cancelled, take) &&
                      (!target.folder() || read_records(loaded, QUORVEL_KSCAN_PLACES, control, cancelled, take));
    if (cancelled) {
        HolderScan stopped;
        stopped.complete = false;
        return stopped;
    }
    if (!read || deep) return std::nullopt;

    HolderScan result;
    for (auto& [pid, p] : pending) {
        ScannedHolder holder;
        if (finish(pid, p, holder)) result.holders.push_back(std::move(holder));
    }
    return result;
}

#endif

HolderScan scan_holders(const Target& target, const ScanControl& control) {
    if (auto kernel = scan(target, control)) return std::move(*kernel);
    return linux_scan::scan(linux_scan::query_for(target), control);
}

}  // namespace quorvel::platform::linux_kernel_scan
