// The kernel's own holds of a target on Linux: a swap area, a loop
// device's backing file, a folder mounted on (or, for a folder, a mount
// below it), a block device that is mounted.
//
// Nothing here looks a name up: a swap file or a backing file may lie on a
// file system that does not answer. Identities come from the lookup
// (Target::placement: the target's mount, whether it is that mount's root,
// the device a block device stands for, whether the kernel swaps to it)
// and from the loop devices themselves; names are the kernel's own (links
// resolved), compared with the target's, where no identity can be had.
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "platform/linux/mount_names.h"
#include "platform/linux/proc.h"
#include "platform/linux/remote_sources.h"

namespace quorvel::platform::linux_remote {
namespace {

// Where a kernel list that is there could not be read (short of
// descriptors, say): "WHAT could not be read (WHY)"; absent where the
// list is not there at all (ENOENT), which says nothing is in it.
std::optional<std::string> unread_because(const std::string& what, int error) {
    if (error == ENOENT) return std::nullopt;
    return what + " could not be read (" + std::strerror(error) + ")";
}

// The identity of a loop device's backing file, from the device itself: no
// call reaches the backing file's own file system (which may not answer).
std::optional<FileId> loop_backing_id(const std::string& device) {
    const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    loop_info64 info{};
    const bool ok = ::ioctl(fd, LOOP_GET_STATUS64, &info) == 0;
    ::close(fd);
    if (!ok) return std::nullopt;
    // The kernel's 32-bit device encoding: 12 bits of major, 20 of minor.
    const auto dev = static_cast<std::uint64_t>(info.lo_device);
    const unsigned major_no = static_cast<unsigned>((dev & 0xfff00) >> 8);
    const unsigned minor_no = static_cast<unsigned>((dev & 0xff) | ((dev >> 12) & 0xfff00));
    return linux_proc::to_file_id(makedev(major_no, minor_no), static_cast<ino_t>(info.lo_inode));
}

// Whether `mount`'s chain of parents in `mounts` reaches the mount `above`.
bool mounted_within(const std::vector<linux_mounts::MountLine>& mounts, const linux_mounts::MountLine& mount,
                    std::uint64_t above) {
    std::uint64_t at = mount.parent;
    for (std::size_t steps = 0; steps <= mounts.size(); ++steps) {
        if (at == above) return true;
        const auto parent =
            std::find_if(mounts.begin(), mounts.end(), [at](const linux_mounts::MountLine& m) { return m.id == at; });
        if (parent == mounts.end() || parent->parent == at) return false;
        at = parent->parent;
    }
    return false;
}

void add_once(std::vector<std::string>& uses, std::string use) {
    if (std::find(uses.begin(), uses.end(), use) == uses.end()) uses.push_back(std::move(use));
}

}  // namespace

std::vector<std::string> mount_uses(const std::vector<linux_mounts::MountLine>& mounts, const Target& target) {
    std::vector<std::string> uses;
    const Placement& placed = target.placement;
    if (placed.device) {
        // Mounted wherever a mount's device is the one it stands for.
        for (const auto& m : mounts)
            if (makedev(m.major_no, m.minor_no) == *placed.device) add_once(uses, "mounted at " + m.point);
    }
    if (!target.folder()) return uses;
    const auto own = placed.mount_id
                         ? std::find_if(mounts.begin(), mounts.end(),
                                        [&](const linux_mounts::MountLine& m) { return m.id == *placed.mount_id; })
                         : mounts.end();
    if (placed.mount_root && own != mounts.end()) add_once(uses, "mount point of " + own->fs_type);
    // The mounts below it, in this mount namespace: its names, and mounted
    // within the mount it lies on (not on an older folder it hides).
    std::vector<std::string> names{target.absolute};
    if (target.resolved) names.push_back(*target.resolved);
    for (const auto& m : mounts) {
        if (own != mounts.end() && (m.id == own->id || !mounted_within(mounts, m, own->id))) continue;
        for (const std::string& name : names)
            if (within(m.point, name) && m.point != name) {
                add_once(uses, "mount point of " + m.fs_type + " at " + m.point);
                break;
            }
    }
    return uses;
}

void LinuxRemoteSources::kernel_uses(const Target& target, const Wanted& wanted, const ScanControl& control,
                                     RemoteLook& look) const {
    const auto unread = [&look](const std::string& what, int error) {
        if (auto line = unread_because(what, error)) look.unread.push_back(std::move(*line));
    };
    if (const auto swaps = linux_proc::read_file_at(AT_FDCWD, (places_.proc + "/swaps").c_str())) {
        bool named = false;
        for (const std::string& name : swap_files(*swaps)) named = named || wanted.matches(std::nullopt, name);
        if (named || target.placement.swap) look.kernel.push_back("swap");
    } else {
        unread("the kernel's list of swap files", errno);
    }
    // Only a folder or a block device is mounted on or mounted.
    if (target.folder() || target.placement.device) {
        if (const auto table = linux_proc::read_file_at(AT_FDCWD, (places_.proc + "/self/mountinfo").c_str())) {
            for (std::string& use : mount_uses(linux_mounts::parse_mountinfo(*table), target))
                look.kernel.push_back(std::move(use));
        } else {
            unread("the mount table", errno);
        }
    }
    std::unique_ptr<DIR, int (*)(DIR*)> block(::opendir(places_.sys_block.c_str()), ::closedir);
    if (!block) {
        unread("the kernel's list of loop devices", errno);
        return;
    }
    std::vector<std::string> loops;
    while (const dirent* e = ::readdir(block.get()))
        if (std::string_view(e->d_name).starts_with("loop")) loops.emplace_back(e->d_name);
    std::sort(loops.begin(), loops.end());
    for (std::size_t i = 0; i < loops.size(); ++i) {
        const std::string& loop = loops[i];
        // Bounded by the scan's time, as every source is.
        if (control.expired() || control.cancelled()) {
            look.unread.push_back("the backing files of " + std::to_string(loops.size() - i) +
                                  " loop devices could not be read (not reached in time)");
            return;
        }
        auto backing =
            linux_proc::read_file_at(AT_FDCWD, (places_.sys_block + "/" + loop + "/loop/backing_file").c_str());
        if (!backing) {
            unread("the backing file of loop device /dev/" + loop, errno);  // none: an unbound device
            continue;
        }
        while (!backing->empty() && backing->back() == '\n') backing->pop_back();
        if (backing->empty()) continue;
        // A backing file removed since reads "NAME (deleted)": its identity,
        // which the device itself tells, decides.
        if (!wanted.matches(std::nullopt, *backing) && !wanted.matches(loop_backing_id(places_.dev + "/" + loop), ""))
            continue;
        look.kernel.push_back("loop device /dev/" + loop);
    }
}

}  // namespace quorvel::platform::linux_remote
