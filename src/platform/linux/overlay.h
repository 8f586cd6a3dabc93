// The layers of an overlay mount, and the file in them that a name on the
// overlay shows.
//
// A process that opened a file through the overlay holds the overlay's own
// inode (a stat through /proc/PID/fd/N gives the overlay's device and
// inode); one that opened it through the layer's own folder (the upper or a
// lower folder) holds the layer's inode, and so, on kernels before 6.8, does
// every mapping of it, whichever way it was opened. The lookup finds that
// layer's file so that the scan knows both identities.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_id.h"
#include "platform/linux/mount_names.h"

namespace quorvel::platform::linux_overlay {

struct Layers {
    std::optional<std::string> upper;
    std::vector<std::string> lower;  // top first; data-only layers left out
};

// The layer folders named in an overlay mount's super options as mountinfo
// shows them once its octal escapes are undone ("lowerdir=A:B,upperdir=U",
// or "lowerdir+=A,lowerdir+=B"): a ',' or ':' within a name is escaped with
// '\'. Pure: asks the system nothing.
Layers layers_of(std::string_view super_options);

// The identity of the file that the name `resolved` (links followed) shows
// through the overlay `mount`, in the layer it comes from: the first layer,
// from the top, that has it, provided that file is the one `merged` (its
// status through the overlay) describes. Absent when no layer could be
// found or tied to it (a layer folder out of reach, a file changed while
// it was looked at). May wait on the layers' file systems: the lookup
// helper calls it.
std::optional<FileId> layer_file(const struct stat& merged, const std::string& resolved,
                                 const linux_mounts::MountLine& mount);

}  // namespace quorvel::platform::linux_overlay
