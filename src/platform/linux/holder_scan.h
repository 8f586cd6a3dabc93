// The one scan of /proc for the holders of a target, shared by the
// exclusive-open probe (kernel32.cpp) and discovery (processes.cpp).
//
// What it looks at, per process: its descriptors, its file-backed mappings,
// and for a folder its working directory and root; and the threads whose
// file table, working directory or memory differ from their leader's (a
// leader that has exited, a thread that unshared its file table or its file
// system state). It looks at a thread only where the process has more than
// one, and only where kcmp(2) says (or cannot say) that the thread differs.
//
// A file is matched by its identity: the device and inode a stat through
// /proc/PID/fd/N gives, the same on a stacked file system (an overlay), and
// those of the same file in the overlay's layers, which processes that
// opened it there hold (and, on kernels before 6.8, every mapping of it);
// a deleted file is another file. A socket's file is held by the sockets
// bound to it (socket_inodes.h). A folder is matched by the
// names every mount namespace gives it and what lies below it
// (mount_names.h), each through the mount that gives it, so that an older
// folder of the same name hidden under a newer mount is not taken for it; a
// working folder or root is the folder when its identity is the folder's,
// and never lies in it once removed. A descriptor opened with O_PATH holds
// nothing. A descriptor table that changes while it is read, and in which
// nothing matched, is read again: a holder that keeps the file open through
// ever new descriptors is not missed between two of them.
//
// What it never does: wait on a file system. A descriptor's identity comes
// from statx(AT_STATX_DONT_SYNC) on its /proc entry, which answers from what
// the kernel already knows; names come from readlink, which asks no file
// system. Nothing depends on the checker's own working directory. A name
// that is not an absolute path ("pipe:[…]", "socket:[…]", "anon_inode:…",
// "/memfd:…") is never a path; a deleted file is told by its link count,
// never by the text " (deleted)".
//
// A failure is the failure of one process or one descriptor: it is skipped.
// A process whose descriptors may not be read counts as uninspected; so do
// the processes left when the scan runs out of time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"

namespace quorvel::platform::linux_scan {

struct Query {
    std::optional<FileId> id;  // the target's identity (a file is matched by it)
    // Other identities that stand for the same file: the file in an
    // overlay's layer, the sockets bound to a socket's file.
    std::vector<FileId> also;
    bool folder = false;
    // The folder's names in this mount namespace (as typed, resolved); its
    // other names (bind mounts, other namespaces) are found by the scan,
    // from the mount tables, where the folder can be located in them.
    std::vector<std::string> names;
    // The target owner's uid: that account's processes, and root's, are
    // scanned first, so that a scan cut short by its deadline has most
    // likely reached the holder.
    std::optional<unsigned> owner;
};

// Scans every process until `control` says stop. Safe to call from several
// threads at once.
HolderScan scan(const Query& query, const ScanControl& control);

// `pids` with the processes of `owner` (the target's owner) and of root
// first, each group in the listing's order: where the deadline cuts the
// scan short, an account with thousands of processes and descriptors of its
// own has not kept it from the likely holders. A process's account is its
// /proc folder's owner.
std::vector<Pid> likeliest_first(std::vector<Pid> pids, std::optional<unsigned> owner);

// The query for a target.
Query query_for(const Target& target);

}  // namespace quorvel::platform::linux_scan
