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
    bool folder = false;
    // The folder's names in this mount namespace (as typed, resolved); its
    // other names (bind mounts, other namespaces) are found by the scan.
    std::vector<std::string> names;
};

// Scans every process until `control` says stop. Safe to call from several
// threads at once.
HolderScan scan(const Query& query, const ScanControl& control);

// The query for a target.
Query query_for(const Target& target);

}  // namespace quorvel::platform::linux_scan
