// Opening names of any length on Linux: a name longer than PATH_MAX is
// opened a piece at a time with openat(), the kernel following links and
// '..' as it would for the whole name.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/linux/unique_fd.h"

namespace quorvel::platform::linux_paths {

// open(2) of `path` (absolute, or relative to the working directory) with
// `flags`, plus O_CLOEXEC; not open on failure (errno says why).
UniqueFd open_path(const std::string& path, int flags);

// The folder holding the last component of `path`, opened with O_PATH, and
// that component in `leaf` ("." for "/"), for the *at() calls; not open on
// failure (errno says why). The target itself is not opened, so no scan of
// this process's descriptors sees it.
UniqueFd open_parent(const std::string& path, std::string& leaf);

// The same file: the same device and inode.
inline bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace quorvel::platform::linux_paths
