// The lookup of a target on Linux, as the lookup helper (quorvel-lookup)
// makes it, and the record it sends back through a pipe.
//
// look_up() may wait on the target's file system without bound: it runs in
// the helper, a process of its own, never in the program that asks
// (target.cpp starts the helper and waits for the record within a bound).
#pragma once

#include <optional>
#include <string>

#include "platform/processes.h"
#include "platform/target.h"

namespace quorvel::platform::linux_lookup {

// Looks up `path` (already absolute) for the process `asking`: a descriptor
// of the target in that process keeps the kernel's witness (the lease) from
// being tried. Throws TargetMissing, TargetDenied, or std::runtime_error.
Target look_up(const std::string& path, Pid asking);

// The record of a target, and of a failure: kind 'M' (no such target), 'D'
// (a folder on its way may not be searched) or 'E' (any other, with its
// message).
std::string encode(const Target& target);
std::string encode_failure(char kind, const std::string& message);

// A complete record, decoded; absent while more is to come. A failure's
// record is thrown: TargetMissing, TargetDenied, or std::runtime_error.
std::optional<Target> decode(const std::string& record);

}  // namespace quorvel::platform::linux_lookup
