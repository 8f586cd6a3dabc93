// Path rules of the platform. POSIX: '/' separator, exact comparison.
// Windows: '\' separator ('/' read as one), comparison ignoring letter case.
// Each system folder (linux/, windows/) defines these in its paths.cpp.
#pragma once

#include <optional>
#include <string>

#include "platform/processes.h"

namespace quorvel::paths {

// The system's separator.
char separator();

// Absolute form by text alone: joined with the current directory, '.' and
// '..' parts and repeated separators folded; letter case kept, links not
// followed. Throws std::runtime_error when the current directory is unknown.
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
std::optional<platform::FileId> file_id(const std::string& path);

}  // namespace quorvel::paths
