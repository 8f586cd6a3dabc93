// SPDX-License-Identifier: (MIT OR GPL-2.0-only)
//
// The kernel side of the kernel scan (kernel_scan.h): three iterators that
// walk every task's open files, memory regions and working and root folders
// inside the kernel and write out, through the iterator's seq_file, only
// what is the target or lies below it. Compiled for the BPF target at build
// time and embedded in the program as a light skeleton.
//
// The kernel's types are declared here, only the fields read, and marked
// for relocation: the loader fits each field to the running kernel's own
// layout (CO-RE), so no header of one kernel is needed to build.

typedef unsigned char __u8;
typedef unsigned short __u16;
typedef unsigned int __u32;
typedef int __s32;
typedef unsigned long long __u64;
typedef long long __s64;
typedef __u16 __be16;
typedef __u32 __be32;
typedef __u32 __wsum;

#include <bpf/bpf_core_read.h>
#include <bpf/bpf_helpers.h>

#include "kernel_scan_record.h"

#define RELOCATED __attribute__((preserve_access_index))

struct super_block {
    __u32 s_dev;
} RELOCATED;

struct inode {
    __u16 i_mode;
    unsigned long i_ino;
    struct super_block *i_sb;
    union {
        const unsigned int i_nlink;
        unsigned int __i_nlink;
    };
} RELOCATED;

struct dentry {
    struct dentry *d_parent;
    struct inode *d_inode;
} RELOCATED;

struct vfsmount {
    struct dentry *mnt_root;
} RELOCATED;

struct mount {
    struct mount *mnt_parent;
    struct dentry *mnt_mountpoint;
    struct vfsmount mnt;
} RELOCATED;

struct path {
    struct vfsmount *mnt;
    struct dentry *dentry;
} RELOCATED;

struct file {
    struct path f_path;
    struct inode *f_inode;
    unsigned int f_flags;
} RELOCATED;

struct fs_struct {
    struct path root;
    struct path pwd;
} RELOCATED;

struct task_struct {
    int pid;
    int tgid;
    __u64 start_boottime;
    char comm[16];
    struct fs_struct *fs;
    struct task_struct *group_leader;
} RELOCATED;

struct vm_area_struct {
    unsigned long vm_start;
    struct file *vm_file;
} RELOCATED;

struct seq_file;

struct bpf_iter_meta {
    struct seq_file *seq;
    __u64 session_id;
    __u64 seq_num;
} RELOCATED;

struct bpf_iter__task_file {
    struct bpf_iter_meta *meta;
    struct task_struct *task;
    __u32 fd;
    struct file *file;
} RELOCATED;

struct bpf_iter__task_vma {
    struct bpf_iter_meta *meta;
    struct task_struct *task;
    struct vm_area_struct *vma;
} RELOCATED;

struct bpf_iter__task {
    struct bpf_iter_meta *meta;
    struct task_struct *task;
} RELOCATED;

#define S_IFMT 00170000
#define S_IFDIR 0040000
#define O_PATH 010000000

// The target, set before the program is loaded.
const volatile __u32 target_dev = 0;  // the kernel's encoding: major << 20 | minor
const volatile __u64 target_ino = 0;
const volatile __u32 target_folder = 0;

// One record at a time (an iterator runs on one reader at a time; each scan
// loads its own copy of the program).
struct kernel_scan_record record = {};

char LICENSE[] SEC("license") = "Dual MIT/GPL";

// The offsets of the fields a walk reads, fitted to the running kernel
// where they are taken (the loader relocates them in the program's main
// body only, so the walk's callback takes them from here).
struct offsets {
    __u32 d_parent, d_inode, i_ino, i_sb, s_dev, mnt_parent, mnt_mountpoint;
};

struct walk {
    const struct offsets *at;
    __u64 dentry;
    __u64 mnt;
    __u32 how;
};

static __always_inline __u64 read_pointer(__u64 base, __u32 offset) {
    __u64 value = 0;
    if (bpf_probe_read_kernel(&value, sizeof value, (const void *)(base + offset)) != 0) return 0;
    return value;
}

static __always_inline int at_target(const struct offsets *at, __u64 dentry) {
    __u64 inode = read_pointer(dentry, at->d_inode);
    if (!inode || read_pointer(inode, at->i_ino) != target_ino) return 0;
    __u32 dev = 0;
    return bpf_probe_read_kernel(&dev, sizeof dev, (const void *)(read_pointer(inode, at->i_sb) + at->s_dev)) == 0 &&
           dev == target_dev;
}

// One step up from the walk's folder: to its parent in its own file system
// (whichever mount shows it), or, at the top of that file system, to the
// point its mount is mounted on. Stops (1) once the target is reached or
// nothing is left above.
static long step_up(__u32 index, void *data) {
    struct walk *w = data;
    const struct offsets *at = w->at;
    __u64 parent = read_pointer(w->dentry, at->d_parent);
    if (parent && parent != w->dentry) {
        w->dentry = parent;
    } else {
        __u64 up = read_pointer(w->mnt, at->mnt_parent);
        if (!up || up == w->mnt) {
            w->how = 0;
            return 1;
        }
        w->dentry = read_pointer(w->mnt, at->mnt_mountpoint);
        w->mnt = up;
    }
    if (!w->dentry) {
        w->how = 0;
        return 1;
    }
    if (at_target(at, w->dentry)) {
        w->how = KSCAN_BELOW;
        return 1;
    }
    return 0;
}

// How the file at `dentry` on `vfsmnt` stands to the target: KSCAN_ITSELF,
// KSCAN_BELOW, KSCAN_DEEP (too many folders above it to tell) or 0.
static __always_inline __u32 relation(struct dentry *dentry, struct vfsmount *vfsmnt) {
    struct inode *inode = dentry->d_inode;
    if (!inode) return 0;
    if (inode->i_ino == target_ino && inode->i_sb->s_dev == target_dev) return KSCAN_ITSELF;
    if (!target_folder) return 0;
    // A removed folder lies in no folder any more.
    if ((inode->i_mode & S_IFMT) == S_IFDIR && inode->i_nlink == 0) return 0;
    const struct offsets at = {
        .d_parent = bpf_core_field_offset(struct dentry, d_parent),
        .d_inode = bpf_core_field_offset(struct dentry, d_inode),
        .i_ino = bpf_core_field_offset(struct inode, i_ino),
        .i_sb = bpf_core_field_offset(struct inode, i_sb),
        .s_dev = bpf_core_field_offset(struct super_block, s_dev),
        .mnt_parent = bpf_core_field_offset(struct mount, mnt_parent),
        .mnt_mountpoint = bpf_core_field_offset(struct mount, mnt_mountpoint),
    };
    struct walk w = {
        .at = &at,
        .dentry = (__u64)dentry,
        .mnt = (__u64)vfsmnt - bpf_core_field_offset(struct mount, mnt),
        .how = KSCAN_DEEP,
    };
    bpf_loop(KSCAN_MAX_STEPS, step_up, &w, 0);
    return w.how;
}

// Writes out one record; the path only where the kernel lets the program
// ask for it (an open file's), else its reader names it.
static __always_inline void emit(struct seq_file *seq, struct task_struct *task, __u32 kind, __s32 fd, __u32 flags,
                                 __u64 start, __u32 how, struct inode *inode, struct path *path) {
    record.kind = kind;
    record.how = how;
    record.tgid = BPF_CORE_READ(task, tgid);
    record.tid = BPF_CORE_READ(task, pid);
    record.dev = BPF_CORE_READ(inode, i_sb, s_dev);
    record.ino = BPF_CORE_READ(inode, i_ino);
    record.fd = fd;
    record.flags = flags;
    record.start = start;
    // The process's start, not this thread's: a thread started later
    // would make the process look like another one with its pid.
    record.start_boottime = BPF_CORE_READ(task, group_leader, start_boottime);
    BPF_CORE_READ_STR_INTO(&record.comm, task, comm);
    long n = path ? bpf_d_path(path, record.path, sizeof record.path) : -1;
    if (n < 0) {
        record.path[0] = 0;
        n = 1;
    }
    record.path_size = (__u32)n;
    __u32 size = KSCAN_HEADER_SIZE + ((__u32)n & (KSCAN_PATH_SIZE - 1));
    if (size > sizeof record) size = sizeof record;
    bpf_seq_write(seq, &record, size);
}

SEC("iter/task_file")
int scan_files(struct bpf_iter__task_file *ctx) {
    struct file *file = ctx->file;
    struct task_struct *task = ctx->task;
    if (!file || !task) return 0;
    unsigned int flags = file->f_flags;
    // A descriptor opened with O_PATH only names the file.
    if (flags & O_PATH) return 0;
    __u32 how = relation(file->f_path.dentry, file->f_path.mnt);
    if (how) emit(ctx->meta->seq, task, KSCAN_DESCRIPTOR, (__s32)ctx->fd, flags, 0, how, file->f_path.dentry->d_inode,
                    &file->f_path);
    return 0;
}

SEC("iter/task_vma")
int scan_regions(struct bpf_iter__task_vma *ctx) {
    struct vm_area_struct *vma = ctx->vma;
    struct task_struct *task = ctx->task;
    if (!vma || !task) return 0;
    struct file *file = vma->vm_file;
    if (!file) return 0;
    __u32 how = relation(file->f_path.dentry, file->f_path.mnt);
    if (how) emit(ctx->meta->seq, task, KSCAN_MAPPING, -1, 0, vma->vm_start, how, file->f_path.dentry->d_inode, 0);
    return 0;
}

SEC("iter/task")
int scan_places(struct bpf_iter__task *ctx) {
    struct task_struct *task = ctx->task;
    if (!task || !target_folder) return 0;
    struct fs_struct *fs = task->fs;
    if (!fs) return 0;
    __u32 how = relation(fs->pwd.dentry, fs->pwd.mnt);
    if (how) emit(ctx->meta->seq, task, KSCAN_WORKING_DIRECTORY, -1, 0, 0, how, fs->pwd.dentry->d_inode, 0);
    how = relation(fs->root.dentry, fs->root.mnt);
    if (how) emit(ctx->meta->seq, task, KSCAN_ROOT, -1, 0, 0, how, fs->root.dentry->d_inode, 0);
    return 0;
}
