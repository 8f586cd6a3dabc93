// The target of an analysis, looked up once.
//
// Everything that may wait on a file system (the lookup of the name, its
// status, the probe's own open) is done where a stuck call cannot hold the
// program: on Linux a short-lived helper program, killed (and left to its
// file system when even that cannot end it) when it does not answer; on Windows a helper thread whose synchronous I/O
// is cancelled. Nothing later in an analysis touches the target's file system again.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/file_id.h"

namespace quorvel::platform {

// How long the file system holding a target has to answer.
inline constexpr std::chrono::milliseconds kTargetBound{3000};

inline const std::string kNotAnsweringText = "The file system holding this path does not answer.";

// There is no file or folder by that name (or it may not be looked up).
struct TargetMissing : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The path may not be looked up: a folder on the way may not be searched by
// this account. Its message is the one shown: "Permission denied: PATH".
struct TargetDenied : std::runtime_error {
    explicit TargetDenied(const std::string& path) : std::runtime_error("Permission denied: " + path), path(path) {}
    std::string path;
};

// The file system holding the target did not answer within the bound.
struct FileSystemNotAnswering : std::runtime_error {
    FileSystemNotAnswering() : std::runtime_error(kNotAnsweringText) {}
};

enum class TargetKind { file, folder, device, other };

// What the lookup saw of opening the target for reading and writing, so that
// the probe asks the file system nothing more (Linux; Windows opens for real).
struct OpenFacts {
    // errno of the access check for reading and writing (0: permitted).
    int access_error = 0;
    // No write permission bit at all: what Windows calls read-only.
    bool read_only = false;
    // The kernel's own answer to "does anyone else have it open": a write
    // lease on a regular file, an exclusive open of a block device.
    enum class Witness { none, free, held } witness = Witness::none;
};

// Where the target lies and what the kernel itself makes of it, as the
// lookup saw it (Linux): the kernel's own holds are named from it.
struct Placement {
    std::optional<std::uint64_t> mount_id;  // the mount it lies on
    bool mount_root = false;                // it is the root of that mount: a folder mounted on
    std::optional<std::uint64_t> device;    // a block device: the device it stands for
    bool swap = false;                      // the kernel swaps to it (told by its identity)
};

struct Target {
    std::string absolute;                 // as the report shows it
    std::optional<std::string> resolved;  // links followed, when that differs
    std::optional<FileId> id;
    TargetKind kind = TargetKind::file;
    // The file system under the target stacks over another (overlayfs and
    // the like): what others open and map may be another inode, so its
    // identity and a lease on it prove nothing of them.
    bool stacked = false;
    // On a stacked file system, the identities of the same file in the
    // layers below (the folder of the layer it comes from): a process that
    // opened it there holds it too.
    std::vector<FileId> layer_ids;
    // A stacked file whose layers could not be found: what is open through
    // them cannot be seen.
    bool layers_unknown = false;
    // The file system is shared over the network (NFS, SMB; on Windows a
    // share or a mapped drive): other machines may have the target open, and
    // their opens cannot be seen from this one.
    bool network = false;
    // The uid of the target's owner, where the system has one: the
    // processes of that account are the likeliest holders.
    std::optional<unsigned> owner;
    OpenFacts facts;
    Placement placement;

    bool folder() const { return kind == TargetKind::folder; }
};

// Looks `path` up: made absolute by the system's rule, resolved, its identity
// and kind. Throws TargetMissing when there is no such file or folder,
// TargetDenied when a folder on its way may not be searched,
// FileSystemNotAnswering when the bound passes first, and at once while an
// earlier lookup on the same mount is still stuck there. Never blocks longer
// than about `bound`.
Target resolve_target(const std::string& path, std::chrono::milliseconds bound = kTargetBound);

}  // namespace quorvel::platform
