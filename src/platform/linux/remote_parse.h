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

// What smbstatus says of the clients of the Samba server processes that
// hold a target.
struct SambaClients {
    // The clients each server process serves (its sessions, found by its
    // pid), each with the target's path where it has an open of it.
    std::map<Pid, std::vector<Remote>> served;
    // What smbstatus could not give: a server with no session listed, an
    // open it leaves out, records that could not be read.
    std::vector<std::string> unread;
};

// `servers`: the trusted smbd processes that hold the target, each with
// whether it holds it through an open descriptor (else its working folder,
// say). Each field is read with its type checked; a record with a field of
// another type is skipped and counted, the others kept. Throws
// std::runtime_error when the text is not smbstatus's JSON at all.
SambaClients samba_clients(const std::string& json, const std::map<Pid, bool>& servers, const Wanted& wanted);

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
