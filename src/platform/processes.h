// The process-information and control facility.
//
// Guarantees (both implementations):
// - scan_holders() is the one way to find holders: the order in which it
//   returns them is the system's enumeration order.
// - Per-process queries throw NoSuchProcess when the process is gone,
//   AccessDenied when we may not look, ZombieProcess when it has exited but
//   not been reaped. A value that cannot be read for a live process comes
//   back absent (std::nullopt) where the signature allows it.
// - Nothing here blocks for long, except ProcessHandle::wait, which is
//   bounded by its argument, and scan_holders, bounded by its control.
// - Every call may be made from several threads at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/target.h"

namespace quorvel::platform {

using Pid = std::int64_t;

// How a process has a file.
enum class HoldKind { descriptor, mapping, working_directory, root, executable, module };
// The access a descriptor or handle was opened with.
enum class HoldAccess { read, write, read_write };

struct ProcessAttributes {
    std::optional<std::string> name;                  // image name
    std::optional<std::string> exe;                   // executable path
    std::optional<std::vector<std::string>> cmdline;  // argument list
};

// A service a process runs as, where a service manager started it (and may
// start it again when it ends).
struct Service {
    std::string name;  // the unit (systemd) or the service's name (Windows)
    // The user whose own service manager runs it (systemd --user); absent
    // for the system's.
    std::optional<std::uint32_t> user;
    // Stopping it ends its user's login session: the user's own service
    // manager, or a service the session itself is made of.
    bool session = false;
    friend bool operator==(const Service&, const Service&) = default;
};

// The command that stops `service` through its manager on this system, as
// typed at the shell ("systemctl stop NAME", "sc.exe stop "NAME""), the
// name quoted where the shell would read it otherwise. Empty for a service
// of a login session (no command we give ends the session), and where no one
// command does what it says in every shell of this system (then
// stop_service_commands says what does).
std::string stop_service_command(const Service& service);

// A command that stops a service, and the shell it is typed in ("" for any).
struct StopCommand {
    std::string shell;  // "", "cmd", "PowerShell"
    std::string command;
    friend bool operator==(const StopCommand&, const StopCommand&) = default;
};

// The ways to stop `service` by hand: the one command of
// stop_service_command where there is one, else one per shell that can
// quote its name so that it stays as it is. None for a login session's own
// service, nor for a name no shell's quoting keeps (it is stopped in the
// system's own list of services then).
std::vector<StopCommand> stop_service_commands(const Service& service);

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

// What a Windows handle named when a scan saw it, beyond its value: enough
// to tell later whether the same value still names the same thing.
struct HandleFacts {
    std::uint64_t object = 0;          // the kernel object's address; 0 where the system hides it
    std::uint32_t granted_access = 0;  // the access mask it was opened with
    std::optional<FileId> id;          // the file's identity, where the system told it
    friend bool operator==(const HandleFacts&, const HandleFacts&) = default;
};

// What one process has of a target, as a whole-system scan found it.
struct Hold {
    std::string path;  // as the system names it
    HoldKind how = HoldKind::descriptor;
    std::optional<int> fd;  // descriptor number (POSIX) or handle value (Windows)
    std::optional<HoldAccess> access;
    // A Windows handle's facts, for closing it later (absent elsewhere).
    std::optional<HandleFacts> handle = std::nullopt;

    // A handle that closing it in its process can free: a descriptor whose
    // value and facts the scan has.
    bool closable() const { return how == HoldKind::descriptor && fd && handle; }

    friend bool operator==(const Hold&, const Hold&) = default;
};

// What became of one hold when its process was asked to close it.
enum class HandleClosing {
    closed,        // the handle was closed in its process
    gone,          // the handle was no longer open
    changed,       // its value now names something else, or its process is another
    refused,       // the system refused to close it
    not_a_handle,  // a working directory, image, module or mapping: no handle closes it
};

struct ScannedHolder {
    Pid pid = 0;
    // Read through the same handle on the process as the match, so that
    // they describe the process that matched even if its pid is reused.
    std::optional<std::uint64_t> start_time;
    ProcessAttributes attributes;
    std::vector<Hold> holds;
    // It holds the target itself, not only something below a folder: what
    // makes an exclusive open fail.
    bool itself = false;
    // The services it runs as (ProcessFacility::identify fills them).
    std::vector<Service> services;
};

// What the pass at the end of a scan reads of a process that the scan did
// not name (the handle tool's).
struct Identity {
    std::optional<std::uint64_t> start_time;  // absent: gone, or not ours to look at
    std::vector<Service> services;
};

// Why a process could not be inspected.
enum class Unseen { access_denied, not_reached_in_time };

struct HolderScan {
    std::vector<ScannedHolder> holders;  // in enumeration order, one per process
    int denied = 0;                      // processes that refused us
    int timed_out = 0;                   // processes not reached (or not answering) in time
    // Processes whose entries could not be read for a reason other than
    // their end (short of descriptors, short of memory, an I/O error).
    int unreadable = 0;
    // The system hides other users' processes from us altogether (their
    // number unknown).
    bool hidden = false;
    // The process table shown to us is a part of the system's: a
    // container's, or a pid namespace's own (Linux), whose outside it does
    // not list at all.
    bool outside = false;
    // False when the scan was cancelled: its answer must not be used.
    bool complete = true;

    int uninspected() const { return denied + timed_out + unreadable; }
};

// When a scan must stop: its deadline (what is left counts as not reached
// in time) and a cancel flag (a newer analysis made this one stale).
struct ScanControl {
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    const std::atomic<bool>* cancel = nullptr;

    bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
    bool expired() const { return std::chrono::steady_clock::now() > deadline; }

    static ScanControl within(std::chrono::milliseconds bound, const std::atomic<bool>* cancel = nullptr) {
        return {std::chrono::steady_clock::now() + bound, cancel};
    }
};

// A whole scan gives up after this long; what it has not reached counts as
// not reached in time.
inline constexpr std::chrono::seconds kScanBound{20};

class ProcessFacility {
public:
    virtual ~ProcessFacility() = default;

    // Every process that holds `target` (a folder: it, or anything below it)
    // in one pass: what each holds, and its identity read through the same
    // look at the process as the match. Never throws for one process or one
    // descriptor (they are skipped, or counted as not inspected); a failure
    // of the enumeration itself throws. Stops early when `control` is
    // cancelled (then `complete` is false) or expired.
    virtual HolderScan scan_holders(const Target& target, const ScanControl& control) = 0;

    // Name, executable and argument list; read only for processes that match.
    virtual ProcessAttributes attributes(Pid pid) = 0;

    // Start time (for telling a process from a later one with the same pid).
    virtual std::optional<std::uint64_t> start_time(Pid pid) = 0;

    virtual Pid self_pid() = 0;

    // The processes this program runs under: its parent, that one's parent
    // and so on, init and the kernel left out (an empty list where the
    // system does not say). Ending one of them may end this program and the
    // session it runs in.
    virtual std::vector<Pid> ancestors() { return {}; }

    // Those of `candidates` at the other ends of this program's standard
    // streams: a pipeline's reader or writer, the process on the other side
    // of its terminal or socket. Ending one cuts off this program's answer.
    virtual std::vector<Pid> stream_peers(const std::vector<Pid>& /*candidates*/) { return {}; }

    // Whether `pid` is a process of a user's terminal session: a session
    // leader with a terminal (a login shell), a terminal multiplexer's client
    // or server, a terminal emulator (the other side of a terminal), an sshd
    // session process. Ending one closes somebody's terminal. False when the
    // process is gone or cannot be read.
    virtual bool is_terminal_session(Pid /*pid*/) { return false; }

    // The one pass after a scan: the services of each of `scan`'s holders,
    // and the identity of each of `others` (pids named elsewhere, the handle
    // tool's), with one look at the service manager for them all. Never
    // throws. By default: start times, and no services.
    virtual std::map<Pid, Identity> identify(HolderScan& scan, const std::vector<Pid>& others);

    // True for a process whose end stops the system: Windows' critical
    // processes, System (4) and idle (0); Linux's init (1) and kernel
    // threads. A release never ends one. False when the process is gone.
    virtual bool is_system_critical(Pid /*pid*/) { return false; }

    // Opens the process for ending it. Throws NoSuchProcess / AccessDenied.
    virtual std::unique_ptr<ProcessHandle> open_process(Pid pid) = 0;

    // Whether this system lets us close a handle inside another process
    // (Windows); where it does not, close_handles always throws.
    virtual bool closes_handles() { return false; }

    // Closes, in process `pid`, each of `holds` that is a handle whose value
    // still names what the scan saw (same object, same access, same file),
    // provided the process is still the one that started at `start_time`.
    // One outcome per hold, in order; holds that are not handles are left
    // alone. Throws NoSuchProcess when the process is gone, AccessDenied when
    // it refuses us, PlatformError when the system cannot do this at all.
    virtual std::vector<HandleClosing> close_handles(Pid pid, std::uint64_t start_time, const std::vector<Hold>& holds);
};

// The identity of each of `pids`: its start time, and for a process that has
// one its services (`services_of`, given the start time). A pid whose start
// time cannot be read (gone, not ours to look at) gets neither.
std::map<Pid, Identity> identify_each(const std::vector<Pid>& pids,
                                      const std::function<std::optional<std::uint64_t>(Pid)>& start_time,
                                      const std::function<std::vector<Service>(Pid, std::uint64_t)>& services_of);

// The system's own facility for this operating system.
std::shared_ptr<ProcessFacility> system_process_facility();

}  // namespace quorvel::platform
