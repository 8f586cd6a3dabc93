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

// The whole scan gives up after this long; what it has not reached counts
// as uninspected.
inline constexpr std::chrono::seconds kScanBound{20};

struct Query {
    std::optional<FileId> id;  // the target's identity (a file is matched by it)
    bool folder = false;
    // The folder's names in this mount namespace (as typed, resolved); its
    // other names (bind mounts, other namespaces) are found by the scan.
    std::vector<std::string> names;

    friend bool operator==(const Query&, const Query&) = default;
};

struct Result {
    HolderScan scan;
    // True when some process holds the target itself (not only something
    // below a folder): what makes an exclusive open fail.
    bool target_itself_held = false;
};

// Scans every process. Safe to call from several threads at once.
Result scan(const Query& query);

// The probe's scan is kept for the discovery that follows it on the same
// thread, so that one analysis walks the descriptors once. `remember` keeps
// a result; `recall` hands it over once, when it is of the same query and
// fresh (a probe whose discovery never came leaves nothing that a later
// analysis could take for its own).
void remember(const Query& query, const Result& result);
std::optional<Result> recall(const Query& query);
void forget();

// The query for a path as the probe and discovery both name it.
Query query_for(const HolderQuery& target);

}  // namespace quorvel::platform::linux_scan
