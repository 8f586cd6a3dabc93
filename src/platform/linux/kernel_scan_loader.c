// SPDX-License-Identifier: (MIT OR GPL-2.0-only)
//
// Loads the kernel scan's program through its light skeleton: the program
// and the loader that fits it to the running kernel are in the skeleton, so
// that loading takes a handful of system calls and no library.
#include "kernel_scan_loader.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <linux/types.h>

#include "kernel_scan_record.h"
#include "kernel_scan.lskel.h"

struct quorvel_kernel_scan {
    struct kernel_scan* skeleton;
};

int quorvel_kernel_scan_open(uint32_t dev, uint64_t ino, int folder, struct quorvel_kernel_scan** out) {
    *out = NULL;
    struct quorvel_kernel_scan* scan = calloc(1, sizeof *scan);
    if (!scan) return -ENOMEM;
    scan->skeleton = kernel_scan__open();
    if (!scan->skeleton) {
        const int error = errno ? errno : ENOMEM;
        free(scan);
        return -error;
    }
    scan->skeleton->rodata->target_dev = dev;
    scan->skeleton->rodata->target_ino = ino;
    scan->skeleton->rodata->target_folder = folder ? 1 : 0;
    int status = kernel_scan__load(scan->skeleton);
    if (status == 0) status = kernel_scan__attach(scan->skeleton);
    if (status != 0) {
        kernel_scan__destroy(scan->skeleton);
        free(scan);
        return status < 0 ? status : -EINVAL;
    }
    *out = scan;
    return 0;
}

int quorvel_kernel_scan_iterate(struct quorvel_kernel_scan* scan, enum quorvel_kernel_scan_iterator which) {
    int link = -1;
    switch (which) {
        case QUORVEL_KSCAN_FILES: link = scan->skeleton->links.scan_files_fd; break;
        case QUORVEL_KSCAN_REGIONS: link = scan->skeleton->links.scan_regions_fd; break;
        case QUORVEL_KSCAN_PLACES: link = scan->skeleton->links.scan_places_fd; break;
    }
    if (link < 0) return -EINVAL;
    union bpf_attr attr;
    memset(&attr, 0, sizeof attr);
    attr.iter_create.link_fd = (__u32)link;
    const int fd = skel_sys_bpf(BPF_ITER_CREATE, &attr, sizeof attr);
    return fd < 0 ? -errno : fd;
}

void quorvel_kernel_scan_close(struct quorvel_kernel_scan* scan) {
    if (!scan) return;
    kernel_scan__destroy(scan->skeleton);
    free(scan);
}
