// The lookup a helper process makes (lookup.h), and the record it sends.
#include "platform/linux/lookup.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/linux/account.h"
#include "platform/linux/kernel_facts.h"
#include "platform/linux/long_paths.h"
#include "platform/linux/mount_names.h"
#include "platform/linux/overlay.h"
#include "platform/linux/proc.h"
#include "platform/linux/unique_fd.h"
#include "platform/paths.h"

namespace quorvel::platform::linux_lookup {
namespace {

bool has_cap_lease() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    return (data[CAP_LEASE / 32].effective & (1U << (CAP_LEASE % 32))) != 0;
}

constexpr long kOverlay = 0x794c7630;  // OVERLAYFS_SUPER_MAGIC

// File systems that stack over others: their files are files of the
// layers below too, which others may open there.
bool is_stacked(long type) {
    constexpr long kEcryptfs = 0xf15f;
    return type == kOverlay || type == kEcryptfs;
}

// File systems served by another machine.
bool is_network(long type) {
    constexpr long kNfs = 0x6969;
    constexpr long kCifs = 0xff534d42;
    constexpr long kSmb2 = 0xfe534d42;
    constexpr long kSmb = 0x517b;
    return type == kNfs || type == kCifs || type == kSmb2 || type == kSmb;
}

// True when process `pid` maps `st` or (with `descriptors`) has a
// descriptor of it: then a lease tells nothing of others (our own open file
// stands in its way; so does a mapping of ours, our own program image or a
// library we loaded).
bool process_has_open(Pid pid, const struct stat& st, bool descriptors) {
    const UniqueFd dir = linux_proc::open_pid_dir(pid);
    if (!dir) return true;
    // Tables we may not read (a process that changed its user is no longer
    // dumpable) are taken for holding nothing: a lease refused for their
    // sake is weighed by the analysis, which sees its own process.
    if (const auto maps = linux_proc::mappings_at(dir.get()))
        for (const auto& m : *maps)
            if (m.id == linux_proc::to_file_id(st.st_dev, st.st_ino)) return true;
    if (!descriptors) return false;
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
    // This helper's own image too is ours (its descriptors are only the
    // lookup's own, given back before the lease is taken).
    if (process_has_open(asking, checked, true) || process_has_open(linux_account::pid_in_proc(), checked, false))
        return OpenFacts::Witness::none;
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

// The mount the target at `leaf` of `at` lies on, and whether it is that
// mount's root (a folder mounted on).
void place(int at, const char* leaf, Placement& placement) {
    struct statx sx {};
    if (::statx(at, leaf, AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0) return;
    if ((sx.stx_mask & STATX_MNT_ID) != 0) placement.mount_id = sx.stx_mnt_id;
    placement.mount_root =
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The file of an overlay in the layer it comes from; false where no layer
// could be tied to it.
bool tie_layers(Target& t, const struct stat& st) {
    if (!t.placement.mount_id) return false;
    const auto text = linux_proc::read_file_at(AT_FDCWD, "/proc/self/mountinfo");
    if (!text) return false;
    for (const auto& mount : linux_mounts::parse_mountinfo(*text)) {
        if (mount.id != *t.placement.mount_id) continue;
        const auto id = linux_overlay::layer_file(st, t.resolved.value_or(t.absolute), mount);
        if (!id) return false;
        t.layer_ids.push_back(*id);
        return true;
    }
    return false;
}

TargetKind kind_of(mode_t mode) {
    if (S_ISDIR(mode)) return TargetKind::folder;
    if (S_ISREG(mode)) return TargetKind::file;
    if (S_ISBLK(mode) || S_ISCHR(mode)) return TargetKind::device;
    return TargetKind::other;
}

}  // namespace

Target look_up(const std::string& path, Pid asking) {
    Target t;
    t.absolute = paths::make_absolute(path);
    struct stat st {};
    std::string leaf = t.absolute;
    UniqueFd parent;
    if (t.absolute.size() >= PATH_MAX) parent = linux_paths::open_parent(t.absolute, leaf);
    const int at = t.absolute.size() >= PATH_MAX ? parent.get() : AT_FDCWD;
    if (at == -1 || ::fstatat(at, leaf.c_str(), &st, 0) != 0) {
        // A folder on the way that this account may not search: the name
        // may well be there, so it is not called missing.
        if (errno == EACCES || errno == EPERM) throw TargetDenied(t.absolute);
        if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP || at == -1)
            throw TargetMissing(t.absolute);
        throw TargetMissing(t.absolute + ": " + std::strerror(errno));
    }
    t.kind = kind_of(st.st_mode);
    t.id = linux_proc::to_file_id(st.st_dev, st.st_ino);
    t.owner = st.st_uid;
    if (auto resolved = paths::resolve(t.absolute); resolved && *resolved != t.absolute)
        t.resolved = std::move(resolved);
    struct statfs fs {};
    const UniqueFd here = linux_paths::open_path(t.absolute, O_PATH);
    const bool typed = here && ::fstatfs(here.get(), &fs) == 0;
    if (typed) {
        t.stacked = is_stacked(static_cast<long>(fs.f_type));
        t.network = is_network(static_cast<long>(fs.f_type));
    }
    place(at, leaf.c_str(), t.placement);
    if (S_ISBLK(st.st_mode)) t.placement.device = st.st_rdev;
    t.placement.swap = swapped_to(st);
    // A file of an overlay: the layer it comes from is looked at too. Where
    // none can be tied to it, what is open there cannot be seen. (An
    // encrypting file system's layer holds only its own encrypted copy.)
    if (typed && static_cast<long>(fs.f_type) == kOverlay && !S_ISDIR(st.st_mode))
        t.layers_unknown = !tie_layers(t, st);
    t.facts.access_error = ::faccessat(at, leaf.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : errno;
    t.facts.read_only = !S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0;
    parent.reset();
    if (t.facts.access_error == 0 && !t.stacked && typed &&
        (!S_ISREG(st.st_mode) || lease_counts_every_open(static_cast<long>(fs.f_type), st))) {
        t.facts.witness = S_ISBLK(st.st_mode) ? device_witness(t.absolute, st) : lease_witness(t.absolute, st, asking);
    }
    return t;
}

// --- The record the helper sends -----------------------------------------

namespace {

void put(std::string& out, const std::string& field) {
    out += std::to_string(field.size());
    out += ':';
    out += field;
}

}  // namespace

std::string encode(const Target& t) {
    std::string out = "T";
    put(out, t.absolute);
    put(out, t.resolved ? "1" + *t.resolved : "0");
    put(out, std::to_string(t.id ? t.id->dev : 0) + " " + std::to_string(t.id ? t.id->ino : 0));
    put(out, std::to_string(static_cast<int>(t.kind)) + " " + std::to_string(t.stacked ? 1 : 0) + " " +
                 std::to_string(t.facts.access_error) + " " + std::to_string(t.facts.read_only ? 1 : 0) + " " +
                 std::to_string(static_cast<int>(t.facts.witness)) + " " + std::to_string(t.network ? 1 : 0) + " " +
                 (t.owner ? std::to_string(*t.owner) : std::string("-")));
    // Where it lies and what the kernel makes of it; the layers' identities.
    const Placement& p = t.placement;
    std::string placed = std::to_string(p.mount_id ? 1 : 0) + " " + std::to_string(p.mount_id.value_or(0)) + " " +
                         std::to_string(p.mount_root ? 1 : 0) + " " + std::to_string(p.device ? 1 : 0) + " " +
                         std::to_string(p.device.value_or(0)) + " " + std::to_string(p.swap ? 1 : 0) + " " +
                         std::to_string(t.layers_unknown ? 1 : 0) + " " + std::to_string(t.layer_ids.size());
    for (const FileId& id : t.layer_ids) placed += " " + std::to_string(id.dev) + " " + std::to_string(id.ino);
    put(out, placed);
    return out;
}

std::string encode_failure(char kind, const std::string& message) {
    std::string out(1, kind);
    put(out, message);
    return out;
}

namespace {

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

}  // namespace

std::optional<Target> decode(const std::string& in) {
    if (in.empty()) return std::nullopt;
    std::size_t pos = 1;
    if (in[0] != 'T') {
        std::string message;
        if (!take(in, pos, message)) return std::nullopt;
        if (in[0] == 'M') throw TargetMissing(message);
        if (in[0] == 'D') throw TargetDenied(message);
        throw std::runtime_error(message);
    }
    std::string absolute, resolved, id, rest, placed;
    if (!take(in, pos, absolute) || !take(in, pos, resolved) || !take(in, pos, id) || !take(in, pos, rest) ||
        !take(in, pos, placed))
        return std::nullopt;
    Target t;
    t.absolute = absolute;
    if (resolved[0] == '1') t.resolved = resolved.substr(1);
    unsigned long long dev = 0, ino = 0;
    std::sscanf(id.c_str(), "%llu %llu", &dev, &ino);
    t.id = FileId{dev, ino};
    int kind = 0, stacked = 0, access = 0, read_only = 0, witness = 0, network = 0;
    unsigned owner = 0;
    if (std::sscanf(rest.c_str(), "%d %d %d %d %d %d %u", &kind, &stacked, &access, &read_only, &witness, &network,
                    &owner) == 7)
        t.owner = owner;
    t.kind = static_cast<TargetKind>(kind);
    t.stacked = stacked != 0;
    t.network = network != 0;
    t.facts.access_error = access;
    t.facts.read_only = read_only != 0;
    t.facts.witness = static_cast<OpenFacts::Witness>(witness);
    std::istringstream fields(placed);
    int has_mount = 0, mount_root = 0, has_device = 0, swap = 0, unknown = 0;
    unsigned long long mount_id = 0, device = 0;
    std::size_t layers = 0;
    fields >> has_mount >> mount_id >> mount_root >> has_device >> device >> swap >> unknown >> layers;
    if (has_mount != 0) t.placement.mount_id = mount_id;
    t.placement.mount_root = mount_root != 0;
    if (has_device != 0) t.placement.device = device;
    t.placement.swap = swap != 0;
    t.layers_unknown = unknown != 0;
    for (std::size_t i = 0; i < layers && fields; ++i) {
        FileId layer;
        if (fields >> layer.dev >> layer.ino) t.layer_ids.push_back(layer);
    }
    return t;
}

}  // namespace quorvel::platform::linux_lookup
