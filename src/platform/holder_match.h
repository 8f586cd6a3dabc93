// Whether one open file of a process is the target, or lies below it: the
// rule for facilities that are handed each open file by name and identity
// (Windows' handle table, test fakes). Linux's scan applies the same rule
// in its own terms (holder_scan.cpp).
#pragma once

#include <optional>
#include <string>

#include "platform/target.h"

namespace quorvel::platform {

enum class Match { none, itself, below };

class TargetMatcher {
public:
    explicit TargetMatcher(const Target& target) : target_(target) {}

    // For a file, identity decides whenever both sides have one (and the
    // target's file system does not stack over another): it finds a second
    // name (hard link) and is not fooled by a name that now means another
    // file. Otherwise the name decides: the target's absolute or resolved
    // name, or for a folder a name below either. A folder also matches its
    // own identity under another name.
    Match match(const std::string& path, const std::optional<FileId>& id) const;

    // A name alone (a working directory).
    Match match_name(const std::string& path) const;

private:
    const Target& target_;
};

}  // namespace quorvel::platform
