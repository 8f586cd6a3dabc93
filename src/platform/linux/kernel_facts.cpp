#include "platform/linux/kernel_facts.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <sstream>

#include "platform/linux/mount_names.h"
#include "platform/linux/proc.h"

namespace quorvel::platform::linux_lookup {
namespace {

// The device number /sys gives the block device the kernel calls `name`
// ("/dev/vdb2": vdb2), where it has one.
std::optional<dev_t> block_device_number(const std::string& name) {
    const std::string base = name.substr(name.rfind('/') + 1);
    if (base.empty() || base == "." || base == "..") return std::nullopt;
    const auto text = linux_proc::read_file_at(AT_FDCWD, ("/sys/class/block/" + base + "/dev").c_str());
    unsigned major_no = 0, minor_no = 0;
    if (!text || std::sscanf(text->c_str(), "%u:%u", &major_no, &minor_no) != 2) return std::nullopt;
    return makedev(major_no, minor_no);
}

// The device of the mount that `path` lies on by its name: the longest
// mount point that starts it (the last of those on one point, which is on
// top). Reads the mount table only.
std::optional<dev_t> device_by_name(const std::vector<linux_mounts::MountLine>& mounts, const std::string& path) {
    const linux_mounts::MountLine* best = nullptr;
    for (const auto& m : mounts) {
        const bool starts = m.point == "/" || path == m.point ||
                            (path.size() > m.point.size() && path.compare(0, m.point.size(), m.point) == 0 &&
                             path[m.point.size()] == '/');
        if (starts && (best == nullptr || m.point.size() >= best->point.size())) best = &m;
    }
    if (best == nullptr) return std::nullopt;
    return makedev(best->major_no, best->minor_no);
}

}  // namespace

std::vector<SwapArea> swap_areas(const std::string& text) {
    std::vector<SwapArea> out;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        SwapArea area;
        if (words >> area.name >> area.type) {
            area.name = linux_mounts::unescape_octal(area.name);
            out.push_back(std::move(area));
        }
    }
    return out;
}

bool swapped_to(const struct stat& st) {
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) return false;
    const auto text = linux_proc::read_file_at(AT_FDCWD, "/proc/swaps");
    if (!text) return false;
    const std::vector<SwapArea> areas = swap_areas(*text);
    std::optional<std::vector<linux_mounts::MountLine>> mounts;
    for (const SwapArea& area : areas) {
        if (S_ISBLK(st.st_mode)) {
            if (area.type == "partition" && block_device_number(area.name) == st.st_rdev) return true;
            continue;
        }
        if (area.type != "file") continue;
        if (!mounts) {
            const auto table = linux_proc::read_file_at(AT_FDCWD, "/proc/self/mountinfo");
            if (!table) return false;
            mounts = linux_mounts::parse_mountinfo(*table);
        }
        if (device_by_name(*mounts, area.name) != st.st_dev) continue;
        struct stat swap {};
        if (::fstatat(AT_FDCWD, area.name.c_str(), &swap, 0) == 0 && swap.st_dev == st.st_dev &&
            swap.st_ino == st.st_ino)
            return true;
    }
    return false;
}

bool lease_counts_every_open(long fs_type, const struct stat& st) {
    if (st.st_nlink == 0) return false;
    switch (static_cast<unsigned long>(fs_type)) {
        case 0x09041934:  // anonymous inodes
        case 0x444d4142:  // dma-buf
        case 0x5345434d:  // secret memory
        case 0x9fa0:      // proc
        case 0x62656572:  // sysfs
        case 0x64626720:  // debugfs
        case 0x74726163:  // tracefs
        case 0x73636673:  // securityfs
        case 0x62656570:  // configfs
        case 0xcafe4a11:  // bpf
        case 0x27e0eb:    // cgroup
        case 0x63677270:  // cgroup2
        case 0x6165676c:  // pstore
        case 0xde5e81e4:  // efivarfs
        case 0x6e736673:  // nsfs
        case 0x50495045:  // pipefs
        case 0x534f434b:  // sockfs
            return false;
        default: return true;
    }
}

}  // namespace quorvel::platform::linux_lookup
