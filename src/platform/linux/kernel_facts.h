// What the lookup helper asks the kernel of a target besides its status:
// whether the kernel swaps to it, and whether the kernel's lease witness
// can speak for it.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

namespace quorvel::platform::linux_lookup {

// One line of /proc/swaps: its name unescaped, and "file" or "partition".
struct SwapArea {
    std::string name;
    std::string type;
    friend bool operator==(const SwapArea&, const SwapArea&) = default;
};

// The swap areas in the text of /proc/swaps. Pure.
std::vector<SwapArea> swap_areas(const std::string& text);

// Whether the kernel swaps to the file or device of status `st`, told by
// identity: a swap file by its device and inode, a swap partition by the
// device number the kernel gives it (/sys/class/block). A swap file's name
// is looked up only where it lies on the target's own file system (which
// has just answered). May wait on that file system: the lookup helper
// calls it.
bool swapped_to(const struct stat& st);

// Whether a write lease on a regular file of status `st`, on a file system
// of type `fs_type` (statfs), would count every open of it: not for a
// file no name reaches (a memfd, a deleted file reached through
// /proc/PID/fd), whose maker's own open the kernel made without counting
// it, nor for the inodes of pseudo file systems (anonymous inodes, /proc,
// /sys and the like).
bool lease_counts_every_open(long fs_type, const struct stat& st);

}  // namespace quorvel::platform::linux_lookup
