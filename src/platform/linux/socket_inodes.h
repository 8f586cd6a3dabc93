// The sockets bound to a socket's file: a listening Unix socket holds the
// file it was bound to, yet its descriptor names the socket ("socket:[N]"),
// never the file. The kernel's socket diagnostics tell, for each Unix
// socket of this network namespace, the device and inode of the file it is
// bound to; where they cannot be asked, /proc/net/unix tells the name it
// was bound to.
#pragma once

#include <string>
#include <vector>

#include "platform/file_id.h"

namespace quorvel::platform::linux_sockets {

// The identities (the socket file system's device and the socket's inode,
// as a stat through /proc/PID/fd/N gives them) of the sockets bound to the
// socket file `file`, whose names are `names` (absolute). Empty where none
// is, or where neither source can be read. Never waits on a file system.
std::vector<FileId> bound_to(const FileId& file, const std::vector<std::string>& names);

// The socket inodes that /proc/net/unix (its text) names as bound to one of
// `names`. Pure.
std::vector<unsigned long long> bound_by_name(const std::string& text, const std::vector<std::string>& names);

}  // namespace quorvel::platform::linux_sockets
