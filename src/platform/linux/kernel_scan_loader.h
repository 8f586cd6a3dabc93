// The kernel scan's program as the C++ side sees it: loaded for one target,
// its three iterators ready to be read. Plain C (kernel_scan_loader.c holds
// the generated skeleton, which is C).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct quorvel_kernel_scan;

enum quorvel_kernel_scan_iterator {
    QUORVEL_KSCAN_FILES = 0,    // open descriptors
    QUORVEL_KSCAN_REGIONS = 1,  // memory regions backed by a file
    QUORVEL_KSCAN_PLACES = 2,   // working folders and roots
};

// Loads the program for the target (`dev` in the kernel's encoding,
// major << 20 | minor) and attaches its iterators. 0, or a negative errno
// (EPERM: no rights; the kernel refused the program otherwise).
int quorvel_kernel_scan_open(uint32_t dev, uint64_t ino, int folder, struct quorvel_kernel_scan** out);

// A new reading of one iterator: a descriptor to read() records from until
// it gives 0; a negative errno on failure.
int quorvel_kernel_scan_iterate(struct quorvel_kernel_scan* scan, enum quorvel_kernel_scan_iterator which);

void quorvel_kernel_scan_close(struct quorvel_kernel_scan* scan);

#ifdef __cplusplus
}
#endif
