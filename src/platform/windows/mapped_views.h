// Files mapped into a process's memory. A process may map a file and then
// close both its file handle and its section handle: the view alone keeps
// the file open, and no handle table shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/processes.h"

namespace quorvel::platform::win {

// The system's devices behind drive letters: ("\Device\HarddiskVolume3", "C:").
using DeviceNames = std::vector<std::pair<std::string, std::string>>;

// The devices of the drive letters in use now.
DeviceNames drive_devices();

// A name as the memory manager gives it ("\Device\HarddiskVolume3\x.dat")
// as a drive path ("C:\x.dat"); a network redirector's as a UNC path.
// Empty when no drive or share matches.
std::string drive_path(const std::string& device_path, const DeviceNames& devices);

// The files of `pid`'s mapped views (MEM_MAPPED regions only; images are
// the module list's), as drive paths, each once. Absent when the process
// may not be read; throws NoSuchProcess when it is gone. Stops where
// `control` has expired or is cancelled (then `complete` is false).
struct MappedFiles {
    std::vector<std::string> paths;
    bool complete = true;
};
std::optional<MappedFiles> mapped_files(std::uint32_t pid, const DeviceNames& devices, const ScanControl& control);

}  // namespace quorvel::platform::win
