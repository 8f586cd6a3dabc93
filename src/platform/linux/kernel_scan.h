// The scan for holders, asked of the kernel where it can answer, else made
// over /proc (holder_scan.h).
//
// With the rights to load a tracing program (CAP_BPF and CAP_PERFMON, or
// CAP_SYS_ADMIN: root has them), a kernel with type information
// (/sys/kernel/btf/vmlinux) and this program built with its BPF part,
// the kernel walks every task's open files, memory regions and working and
// root folders itself and hands back only what is the target or lies below
// it (kernel_scan.bpf.c): a few dozen system calls in all, where /proc
// costs one per descriptor. It matches a file by its device and inode, and
// a folder's contents by the folders above each file in its own file
// system and above the points its mounts are mounted on: what /proc's
// names say, without reading them. It also names processes whose /proc
// entries may not be read (by the name the kernel gives them).
//
// Everywhere else, and for every target the kernel's identity cannot
// settle (a file system stacked over another, a socket's file, a device that no mount of
// this system names, a folder deeper than the kernel's walk), it is the
// /proc scan, silently: the same holders, the same counts.
#pragma once

#include <optional>

#include "platform/processes.h"

namespace quorvel::platform::linux_kernel_scan {

// Setting this variable (to anything but empty) makes every scan the /proc
// scan: for comparing the two (the benchmark, the tests), never for users.
inline constexpr const char* kProcOnlyVariable = "QUORVEL_PROC_SCAN";

// Whether this program was built with the kernel scan.
bool built();

// Whether the kernel scan can be loaded here: 0, else why not (an errno:
// ENOSYS not built, EPERM no rights, ENOENT no type information, EXDEV
// another pid namespace, or what the kernel said of the program).
int load_status();

// The holders from the kernel, or absent where it cannot answer (not
// built, no rights, no type information, a target it cannot settle, the
// program refused, the variable set).
std::optional<HolderScan> scan(const Target& target, const ScanControl& control);

// The one scan for holders: the kernel's where it answers, else /proc's.
HolderScan scan_holders(const Target& target, const ScanControl& control);

}  // namespace quorvel::platform::linux_kernel_scan
