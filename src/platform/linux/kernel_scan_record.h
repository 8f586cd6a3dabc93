// SPDX-License-Identifier: (MIT OR GPL-2.0-only)
//
// What the kernel scan's program (kernel_scan.bpf.c) writes out for each
// open file, memory region, working folder or root that is the target or
// lies below it: one record, its path cut to the length the kernel gave.
// Shared by the program and its reader (kernel_scan.cpp).
#ifndef QUORVEL_KERNEL_SCAN_RECORD_H
#define QUORVEL_KERNEL_SCAN_RECORD_H

#define KSCAN_DESCRIPTOR 1
#define KSCAN_MAPPING 2
#define KSCAN_WORKING_DIRECTORY 3
#define KSCAN_ROOT 4

#define KSCAN_ITSELF 1
#define KSCAN_BELOW 2
// The folders above it were too many to walk: the program could not tell.
#define KSCAN_DEEP 3

// The longest walk up the folders and mounts above one file.
#define KSCAN_MAX_STEPS 256
#define KSCAN_PATH_SIZE 4096

struct kernel_scan_record {
    __u32 kind;
    __u32 how;
    __u32 tgid;  // the process (as the system's own pid namespace numbers it)
    __u32 tid;   // the task whose table, memory or folders it is
    __s32 fd;
    __u32 flags;      // an open file's (O_ACCMODE and the rest)
    __u32 path_size;  // with its terminating zero; 1 where the reader names it
    __u32 dev;        // the file's device (the kernel's encoding) and inode
    __u64 ino;
    __u64 start_boottime;  // the process's start, in ns after boot
    __u64 start;           // a memory region's first address
    char comm[16];
    char path[KSCAN_PATH_SIZE];
};

#define KSCAN_HEADER_SIZE 72

#endif
