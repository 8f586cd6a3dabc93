// The names a folder goes by in one mount namespace, read from its mount
// table (/proc/PID/mountinfo), and what that table says of /proc itself.
//
// A folder is reached through every mount of its file system whose root
// lies at or above it (the mount of the whole file system, a bind mount of
// it or of a folder above it): each gives the folder a name. A mount whose
// root lies below the folder (a bind mount of a subfolder, a container's
// volume) gives a name to something below it; so does a mount of another
// file system on a point below one of its names. Every name is tied to the
// mount it is reached through, so that a process whose folder has the same
// name on another mount (an old folder hidden under a newer mount) is not
// taken for one inside the folder.
//
// Pure functions over the text: they ask the system nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::platform::linux_mounts {

// The kernel's tables (mountinfo, /proc/swaps, the export list) write a
// space, tab, newline and backslash in a name as \040, \011, \012, \134.
// The byte an escape "\ooo" at `i` of `text` stands for, where one does.
std::optional<char> octal_escape(std::string_view text, std::size_t i);
// `text` with every such escape undone.
std::string unescape_octal(std::string_view text);

struct MountLine {
    std::uint64_t id = 0, parent = 0;  // mount ids (unique across namespaces)
    unsigned major_no = 0, minor_no = 0;
    std::string root;   // the mount's root within its file system
    std::string point;  // where it is mounted
    std::string fs_type;
    std::string super_options;  // the file system's own options
};

// Lines that do not parse are left out.
std::vector<MountLine> parse_mountinfo(const std::string& text);

// Where a folder lies inside its file system: found through the mount
// `folder` (a resolved name) lies on, which must be of the device `dev`.
struct Location {
    unsigned major_no = 0, minor_no = 0;
    std::string path_in_fs;
};
std::optional<Location> locate(const std::vector<MountLine>& mounts, const std::string& folder, std::uint64_t dev);

struct FolderName {
    std::string name;
    bool itself = true;          // the folder itself; else something below it
    std::uint64_t mount_id = 0;  // the mount it is reached through (0: any)
    friend bool operator==(const FolderName&, const FolderName&) = default;
};

// Every name the mounts of one namespace give the folder at `at`, or what
// lies below it, in the table's order, each once.
std::vector<FolderName> folder_names(const std::vector<MountLine>& mounts, const Location& at);

enum class Match { none, itself, below };

// How `path`, reached through mount `mount_id` (absent: not known), stands
// to the folder of `names`.
Match match(const std::vector<FolderName>& names, const std::string& path, std::optional<std::uint64_t> mount_id);

// True when /proc as mounted in this table hides processes from a caller
// (hidepid set): one that is neither `privileged` nor in its gid= group.
bool proc_hides_processes(const std::vector<MountLine>& mounts, bool privileged, const std::vector<unsigned>& groups);

}  // namespace quorvel::platform::linux_mounts
