// Path rules of the platform. POSIX: '/' separator, exact comparison.
// Windows: '\' separator ('/' read as one), comparison ignoring letter case.
// Each system folder (linux/, windows/) defines these in its paths.cpp.
#pragma once

#include <optional>
#include <string>

#include "platform/processes.h"

namespace quorvel::paths {

// Absolute form: joined with the current directory, '.' parts and repeated
// separators folded, letter case kept. Windows folds '..' by text as well.
// POSIX names the file open() reaches for the path as typed: '..' folds by
// text except right after a symbolic link, where it applies to the link's
// target as the kernel does; other links stay as typed. The current directory
// is read at any depth. Throws std::runtime_error when it is unknown (removed,
// or above a folder this user may not read).
std::string make_absolute(const std::string& path);

// Fully resolved form (links followed) of an existing path; absent when the
// path cannot be resolved.
std::optional<std::string> resolve(const std::string& path);

// Equality as the file system compares names.
bool same_path(const std::string& a, const std::string& b);

// True when `path` lies below the folder `dir`: it starts with `dir` followed
// by a separator. A `dir` that already ends in a separator (a root) needs no
// second one. Text only; whether `dir` is a folder is the caller's test.
bool lies_below(const std::string& path, const std::string& dir);

bool exists(const std::string& path);
bool is_directory(const std::string& path);

// Identity of the file at `path` (links followed); absent when it cannot be read.
// Names of any length (POSIX: longer than PATH_MAX too).
std::optional<platform::FileId> file_id(const std::string& path);

}  // namespace quorvel::paths
