// How the scan reads the names /proc gives to open files and mappings:
// which are no paths, and which name a deleted file; and what access a
// descriptor's flags give.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <optional>
#include <string>

#include "platform/linux/proc.h"

namespace quorvel::platform::linux_scan {

inline const std::string kDeleted = " (deleted)";

inline bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

inline bool starts_with(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }

// Names the kernel gives to what has no place in a file system: a memfd, a
// System V shared memory segment, the shared zero page, aio rings. They
// begin with '/', yet are no paths.
inline bool is_internal_name(const std::string& name) {
    if (name.size() < 2 || (name[1] != 'm' && name[1] != 'S' && name[1] != '[' && name[1] != 'd')) return false;
    return starts_with(name, "/memfd:") || starts_with(name, "/SYSV") || starts_with(name, "/[aio]") ||
           name == "/dev/zero (deleted)";
}

// The access a descriptor opened with `flags` (fdinfo's) has, where they were read.
inline std::optional<HoldAccess> access_of(std::optional<unsigned long> flags) {
    if (!flags) return std::nullopt;
    switch (*flags & O_ACCMODE) {
        case O_RDONLY: return HoldAccess::read;
        case O_WRONLY: return HoldAccess::write;
        default: return HoldAccess::read_write;
    }
}

// What a deleted file was called: its name without the kernel's mark.
inline std::string undeleted(const std::string& name) { return name.substr(0, name.size() - kDeleted.size()); }

// Whether the mapping `m` of the process at `dir` is of a file that was
// deleted, and not of one whose name merely ends in " (deleted)".
inline bool mapping_deleted(int dir, const linux_proc::Mapping& m) {
    const std::string entry = "map_files/" + m.range;
    if (const auto st = linux_proc::link_stat_at(dir, entry.c_str())) return st->nlink == 0;
    // map_files is for the privileged: ask the name itself, a name inside
    // the folder, whose file system has answered the lookup of the target.
    struct statx sx {};
    if (::statx(AT_FDCWD, m.path.c_str(), AT_STATX_DONT_SYNC | AT_SYMLINK_NOFOLLOW, STATX_INO, &sx) != 0) return true;
    return !(linux_proc::to_file_id(makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino) == m.id);
}

}  // namespace quorvel::platform::linux_scan
