// Small readers of /proc shared by the Linux platform files. None of them
// blocks: /proc reads do not wait on the processes they describe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/processes.h"

namespace quorvel::platform::linux_proc {

// A callable passed down for the length of one call, without a copy or an
// allocation (the per-descriptor path calls it tens of thousands of times).
template <typename Signature>
class CallRef;
template <typename R, typename... Args>
class CallRef<R(Args...)> {
public:
    template <typename F>
    CallRef(const F& f)  // NOLINT: converts from any callable, as std::function does
        : object_(&f), call_([](const void* o, Args... args) -> R { return (*static_cast<const F*>(o))(args...); }) {}
    R operator()(Args... args) const { return call_(object_, args...); }

private:
    const void* object_;
    R (*call_)(const void*, Args...);
};

// An open descriptor of /proc/PID, for reading that process's entries
// relative to it (openat, readlinkat, fstatat) rather than by path. It keeps
// naming the process it was opened for: once that process is gone, reads
// through it fail (ESRCH) instead of reaching a later process with the same
// pid. Not open on failure (errno tells why).
UniqueFd open_pid_dir(Pid pid);

// Numeric entries of /proc in ascending order. Throws PlatformError when
// /proc cannot be read at all.
std::vector<Pid> list_pids();

// What the caller of for_each_fd found at one name.
enum class FdStep {
    next,    // a descriptor; go on
    absent,  // no descriptor by that name (its *at() call failed with ENOENT); go on
    stop,    // done
};

// Calls `fn(fd_dir, name)` for each descriptor of the process, each once in
// ascending order, where fd_dir is an open descriptor of /proc/PID/fd for
// *at() calls, until fn returns stop. Listing that folder costs the kernel
// as much as a lookup of each entry, so where the kernel tells how many
// descriptors there are (the folder's size) the names are tried in turn
// from 0 instead, and the listing serves only for what lies past a long gap:
// fn may therefore be called with a name that has no descriptor, and must
// then say absent. Returns false when the folder cannot be opened (errno
// tells why). Where `settled` is given, it says whether every descriptor
// the table counted when the reading began was found: false when
// descriptors came and went while it was read (a name tried too early or
// too late may have been missed), so that a caller who found nothing reads
// it again.
bool for_each_fd_at(int pid_dir, CallRef<FdStep(int fd_dir, const char* name)> fn, bool* settled = nullptr);

// Identity, link count, kind and mount of the file that the link `name`
// of a /proc folder names, without asking its file system anything
// (statx with AT_STATX_DONT_SYNC answers from what the kernel knows).
struct LinkStat {
    FileId id;
    std::uint32_t nlink = 0;
    bool folder = false;
    std::optional<std::uint64_t> mount_id;
};
std::optional<LinkStat> link_stat_at(int dir, const char* name);

// The identity alone, into `id` (the per-descriptor path of a file matched
// by it); false on failure (errno tells why).
bool link_id_at(int dir, const char* name, FileId& id);

// The flags descriptor `fd_name` of the process (or thread) at `dir` was
// opened with (fdinfo's "flags:"); absent when they cannot be read.
std::optional<unsigned long> fd_flags_at(int dir, const char* fd_name);

struct Mapping {
    FileId id;
    std::string path;
    std::string range;  // "start-end" of its first region, its name in map_files/
};

// File-backed mappings of /proc/PID/maps, each (device, inode) once, in
// address order. Absent when the file cannot be read (errno tells why).
std::optional<std::vector<Mapping>> mappings_at(int pid_dir);

// The same regions, read without a copy of each: calls `fn(id, path,
// range)` for each file-backed region in address order, consecutive
// regions of one file once (a file mapped in separate places may come
// again). The views last for the call. False when the file cannot be read
// (errno tells why).
bool for_each_mapping_at(int pid_dir,
                         CallRef<void(const FileId& id, std::string_view path, std::string_view range)> fn);

// The same over the text of a maps file already read.
void for_each_mapping_in(std::string_view text,
                         CallRef<void(const FileId& id, std::string_view path, std::string_view range)> fn);

// The name of the first region of the file `id` in the text of a maps file
// already read (`text`); absent when it maps no region of that file. Only
// the lines that hold the file's inode number are parsed, so that a process
// that does not map it costs one search of its text.
std::optional<std::string_view> first_mapping_of(std::string_view text, const FileId& id);

// Reads a whole file of the folder `dir_fd`; absent on failure (errno tells why).
std::optional<std::string> read_file_at(int dir_fd, const char* name);

// The same into `room`, kept from call to call (it only grows): the text
// read, a view into `room`; absent on failure (errno tells why).
std::optional<std::string_view> read_file_into(int dir_fd, const char* name, std::string& room);

// readlinkat() into a string; absent on failure (errno tells why).
std::optional<std::string> read_link_at(int dir_fd, const char* name);

// The same into `out`, whose room is kept from call to call (no allocation
// once it is large enough); false on failure (errno tells why).
bool read_link_into(int dir_fd, const char* name, std::string& out);

FileId to_file_id(dev_t dev, ino_t ino);

// The fields of /proc/PID/stat that we use. Parsed after the last ')', since
// the command name in parentheses may itself hold spaces and parentheses.
struct StatFields {
    char state = '?';              // R, S, D, Z, ...
    std::uint64_t ppid = 0;        // field 4
    std::uint64_t session = 0;     // field 6: the session's id (its leader's pid)
    std::uint64_t tty_nr = 0;      // field 7: the controlling terminal's device number; 0: none
    std::uint64_t flags = 0;       // field 9: PF_* flags of the kernel
    std::uint64_t start_time = 0;  // field 22: clock ticks after boot
};

// The kernel's flag of its own threads (PF_KTHREAD), in StatFields::flags.
inline constexpr std::uint64_t kKernelThreadFlag = 0x00200000;

// Absent when the file cannot be read (errno tells why) or does not parse
// (errno is then EINVAL).
std::optional<StatFields> read_stat_at(int pid_dir);
std::optional<StatFields> read_stat(Pid pid);

// Name, executable and argument list of the process whose /proc folder is
// `pid_dir`. Absent when its name cannot be read (errno tells why); the
// executable and the argument list stay absent where they cannot be read
// (kernel threads have neither).
std::optional<ProcessAttributes> attributes_at(int pid_dir);

// True when the process is a zombie right now.
bool is_zombie_at(int pid_dir);

}  // namespace quorvel::platform::linux_proc
