// What the file servers and the kernel say of a target, read from their own
// texts: Samba's `smbstatus --json`, the kernel NFS server's client folders
// (/proc/fs/nfsd/clients/N/info and states) and export list, /proc/swaps.
// Pure functions over the text: they ask the system nothing.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_id.h"
#include "platform/processes.h"
#include "platform/remote.h"

namespace quorvel::platform::linux_remote {

// What an open must match: the target's identity, and for a folder its
// names (an open of anything below one of them matches too).
struct Wanted {
    std::optional<FileId> id;
    bool folder = false;
    std::vector<std::string> names;  // absolute, links resolved where that differs

    // Whether a file of identity `found` (absent: unknown) at `path` is the
    // target or, for a folder, lies below it.
    bool matches(std::optional<FileId> found, const std::string& path) const;
};

// "ipv4:192.0.2.7:53218" → "192.0.2.7"; "ipv6:[fe80::1]:445" → "fe80::1";
// "192.0.2.7:842" → "192.0.2.7". A text without a port stays as it is.
std::string address_of(const std::string& text);

// The clients each of `pids` (smbd processes) serves with the target open.
// Throws std::runtime_error when the text is not smbstatus's JSON.
std::map<Pid, std::vector<Remote>> samba_opens(const std::string& json, const std::set<Pid>& pids,
                                               const Wanted& wanted);

// The argument that names a Samba program's configuration file, if any
// (`-s FILE`, `-sFILE`, `--configfile FILE`, `--configfile=FILE`).
std::optional<std::string> samba_config(const std::vector<std::string>& arguments);

// One NFSv4 client of the kernel's server, when its open states hold the
// target: its name as user, its address. `info` and `states` are the two
// files of its folder.
std::optional<Remote> nfs_client(const std::string& info, const std::string& states, const Wanted& wanted);

// The exported paths of the kernel NFS server (/proc/fs/nfs/exports).
std::vector<std::string> nfs_exports(const std::string& text);

// Whether `path` is `folder` or lies below it.
bool within(const std::string& path, const std::string& folder);

// The swap areas, files and partitions (/proc/swaps), their names unescaped.
std::vector<std::string> swap_files(const std::string& text);

}  // namespace quorvel::platform::linux_remote
