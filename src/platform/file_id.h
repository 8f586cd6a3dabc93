// Identity of a file independent of its name.
#pragma once

#include <cstdint>

namespace quorvel::platform {

// (device, inode) on Linux, (volume serial, file index) on Windows.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

}  // namespace quorvel::platform
