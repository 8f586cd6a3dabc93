// The process-information and control facility.
//
// Guarantees (both implementations):
// - list_pids() is the enumeration: the order in which it returns pids is the
//   order in which discovery reports holders. A failure to enumerate at all
//   throws (any type); it is never silently an empty list.
// - Per-process queries throw NoSuchProcess when the process is gone,
//   AccessDenied when we may not look, ZombieProcess when it has exited but
//   not been reaped. A value that cannot be read for a live process comes
//   back absent (std::nullopt) where the signature allows it.
// - Nothing here blocks for long, except ProcessHandle::wait, which is
//   bounded by its argument.
// - The per-process queries may be called from two threads at once (a scan
//   may split the process list between threads).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

using Pid = std::int64_t;

// Identity of a file independent of its name: (device, inode) on Linux,
// (volume serial, file index) on Windows.
struct FileId {
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

struct OpenFile {
    std::string path;          // as the system reports it, absolute
    std::optional<FileId> id;  // absent when the system cannot tell
};

// How a process has a file open.
enum class OpenKind { descriptor, mapping, working_directory, root, executable };
// The access a descriptor or handle was opened with.
enum class OpenAccess { read, write, read_write };

// One of a process's open files as a scan meets it. Learning the path or the
// identity may cost a system call each, so a scan asks only for what it needs.
// kind, fd and access are asked only of an entry that matched; a
// facility that cannot tell leaves them at their defaults.
class OpenFileEntry {
public:
    virtual const std::string& path() = 0;
    virtual std::optional<FileId> id() = 0;
    virtual OpenKind kind() { return OpenKind::descriptor; }
    // The descriptor number (POSIX) or handle value (Windows).
    virtual std::optional<int> fd() { return std::nullopt; }
    virtual std::optional<OpenAccess> access() { return std::nullopt; }

protected:
    ~OpenFileEntry() = default;
};

struct ProcessAttributes {
    std::optional<std::string> name;                  // image name
    std::optional<std::string> exe;                   // executable path
    std::optional<std::vector<std::string>> cmdline;  // argument list
};

// An opened process, for ending it. Identity is fixed at open time: the
// handle keeps addressing the same process even if its pid is reused later
// (a pidfd on Linux, a process handle on Windows).
class ProcessHandle {
public:
    virtual ~ProcessHandle() = default;
    // Start time of the opened process, in the facility's own unit, for
    // comparing with ProcessFacility::start_time. Absent when unknown.
    virtual std::optional<std::uint64_t> start_time() = 0;
    // The terminate request (SIGTERM / TerminateProcess).
    virtual void terminate() = 0;
    // Waits until the process has exited. Throws TimeoutExpired when it is
    // still running after `timeout`.
    virtual void wait(std::chrono::milliseconds timeout) = 0;
    // The kill (SIGKILL / TerminateProcess). Does not wait.
    virtual void kill() = 0;
};

// What one process has of a target, as a whole-system scan found it.
struct HeldFile {
    std::string path;  // as the system names it
    OpenKind how = OpenKind::descriptor;
    std::optional<int> fd;  // descriptor number (POSIX) or handle value (Windows)
    std::optional<OpenAccess> access;
    friend bool operator==(const HeldFile&, const HeldFile&) = default;
};

// The target of a whole-system scan for holders: a file by identity, or a
// folder by identity and by every name under which its contents show.
struct HolderQuery {
    std::string absolute;                 // as the user named it, made absolute
    std::optional<std::string> resolved;  // links followed
    std::optional<FileId> id;
    bool folder = false;
};

struct ScannedHolder {
    Pid pid = 0;
    // Read through the same handle on the process as the match, so that
    // they describe the process that matched even if its pid is reused.
    std::optional<std::uint64_t> start_time;
    ProcessAttributes attributes;
    std::vector<HeldFile> holds;
};

struct HolderScan {
    std::vector<ScannedHolder> holders;  // in enumeration order, one per process
    int uninspected = 0;                 // processes that could not be looked at (access denied)
};

class ProcessFacility {
public:
    virtual ~ProcessFacility() = default;

    virtual std::vector<Pid> list_pids() = 0;

    // The process's descriptors to regular files and directories plus its
    // file-backed mappings, each path once, in a stable order. Absent when
    // access is denied.
    virtual std::optional<std::vector<OpenFile>> open_files(Pid pid) = 0;

    // True when `matches` holds for one of open_files(pid): calls it on those
    // entries in order until it returns true. Absent when access is denied;
    // throws as open_files does. A facility may override it to read less.
    virtual std::optional<bool> any_open_file(Pid pid, const std::function<bool(OpenFileEntry&)>& matches) {
        struct Entry final : OpenFileEntry {
            const OpenFile* file = nullptr;
            const std::string& path() override { return file->path; }
            std::optional<FileId> id() override { return file->id; }
        };
        const auto files = open_files(pid);
        if (!files) return std::nullopt;
        Entry entry;
        for (const OpenFile& f : *files) {
            entry.file = &f;
            if (matches(entry)) return true;
        }
        return false;
    }

    // Current working directory as the system reports it.
    virtual std::string cwd(Pid pid) = 0;

    // Name, executable and argument list; read only for processes that match.
    virtual ProcessAttributes attributes(Pid pid) = 0;

    // Start time (for telling a process from a later one with the same pid).
    virtual std::optional<std::uint64_t> start_time(Pid pid) = 0;

    virtual Pid self_pid() = 0;

    // True for a process whose end stops the system: Windows' critical
    // processes, System (4) and idle (0); Linux's init (1) and kernel
    // threads. A release never ends one. False when the process is gone.
    virtual bool is_system_critical(Pid /*pid*/) { return false; }

    // The whole scan for the holders of `query` in one pass, where the
    // facility does it better than a caller asking pid by pid (threads,
    // mount namespaces, a scan shared with the exclusive-open probe).
    // Absent: the caller asks pid by pid. Never throws for one process or
    // one descriptor; a failure of the enumeration itself throws.
    virtual std::optional<HolderScan> scan_holders(const HolderQuery& /*query*/) { return std::nullopt; }

    // Opens the process for ending it. Throws NoSuchProcess / AccessDenied.
    virtual std::unique_ptr<ProcessHandle> open_process(Pid pid) = 0;
};

// The system's own facility for this operating system.
std::shared_ptr<ProcessFacility> system_process_facility();

}  // namespace quorvel::platform
