// Looking a target up on Linux, in a helper process.
//
// A call into a file system that does not answer (a stalled FUSE server, a
// network mount whose server is gone) sleeps uninterruptibly: no signal,
// not even SIGKILL, ends the thread, and a process with such a thread cannot
// exit. So the lookup runs in the lookup helper (quorvel-lookup, a program
// of its own: lookup_main.cpp), which reports through a pipe.
//
// The helper is a fresh program image started with posix_spawn: nothing of
// ours runs between the fork and the exec (a child forked from a threaded
// program may find a lock held for ever by a thread that is not there), and
// it inherits no descriptor of ours but the pipe. One that has not answered
// in time is sent SIGKILL and reaped once it ends. While one stays stuck
// (its file system holds it even against SIGKILL), its mount counts as not
// answering: a later lookup of a path on that mount, found by the longest
// mount point in our mount table that starts the path as text (no call into
// any file system), answers at once instead of leaving another helper there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/deadline.h"
#include "platform/linux/account.h"
#include "platform/linux/lookup.h"
#include "platform/linux/mount_names.h"
#include "platform/linux/proc.h"
#include "platform/linux/unique_fd.h"
#include "platform/target.h"

namespace quorvel::platform {
namespace {

const char* const kHelperName = "quorvel-lookup";

// --- Mounts whose lookups are stuck ----------------------------------------

struct Stuck {
    pid_t pid = 0;
    std::optional<std::uint64_t> mount;  // its mount's id, where one was found
};

std::mutex g_stuck_mutex;
std::vector<Stuck> g_stuck;

// Reaps the stuck helpers that have ended at last (their file system
// answered, or the mount went away).
void reap_ended_helpers() {
    std::lock_guard lock(g_stuck_mutex);
    std::erase_if(g_stuck, [](const Stuck& s) { return ::waitpid(s.pid, nullptr, WNOHANG) != 0; });
}

bool mount_stuck(std::uint64_t mount) {
    std::lock_guard lock(g_stuck_mutex);
    for (const Stuck& s : g_stuck)
        if (s.mount == mount) return true;
    return false;
}

// `path` made absolute and folded by text alone: '.' and '..' parts and
// repeated separators. Empty when the working folder is unknown.
std::string absolute_by_text(const std::string& path) {
    std::string joined = path;
    if (path[0] != '/') {
        char here[PATH_MAX];
        if (::getcwd(here, sizeof here) == nullptr) return {};
        joined = std::string(here) + "/" + path;
    }
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= joined.size()) {
        const std::size_t slash = std::min(joined.find('/', at), joined.size());
        const std::string part = joined.substr(at, slash - at);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// The mount that `absolute` lies on by its name: the longest mount point
// that starts it (of mounts stacked on one point, the last, which is on
// top). Reads our mount table only.
std::optional<std::uint64_t> mount_of(const std::string& absolute) {
    if (absolute.empty()) return std::nullopt;
    const auto text = linux_proc::read_file_at(AT_FDCWD, "/proc/self/mountinfo");
    if (!text) return std::nullopt;
    std::optional<std::uint64_t> best;
    std::size_t best_length = 0;
    for (const auto& m : linux_mounts::parse_mountinfo(*text)) {
        const std::string& point = m.point;
        const bool starts = point == "/" || absolute == point ||
                            (absolute.size() > point.size() && absolute.compare(0, point.size(), point) == 0 &&
                             absolute[point.size()] == '/');
        if (starts && (!best || point.size() >= best_length)) {
            best = m.id;
            best_length = point.size();
        }
    }
    return best;
}

// --- The helper ------------------------------------------------------------

// Where the helper program lies, beside this one: installed, the programs
// are in bin/ and the helper in lib/quorvel/; in a build tree (and the
// tests' folder) it lies next to them. Found once; empty when it is in
// neither place.
const std::string& helper_program() {
    static const std::string found = [] {
        const auto self = linux_proc::read_link_at(AT_FDCWD, "/proc/self/exe");
        if (!self) return std::string();
        const std::string dir = self->substr(0, self->rfind('/') + 1);
        for (std::string place : {dir + "../lib/quorvel/" + kHelperName, dir + kHelperName})
            if (::access(place.c_str(), X_OK) == 0) return place;
        return std::string();
    }();
    return found;
}

class SpawnActions {
public:
    SpawnActions() { ::posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

[[noreturn]] void cannot_look_up(const std::string& why) {
    throw std::runtime_error("cannot look the path up: " + why);
}

// Starts the helper for `path`, its standard output the pipe's end `out`;
// standard input and error /dev/null, every other descriptor closed, every
// signal at its default and none blocked, an empty environment.
pid_t start_helper(const std::string& path, int out) {
    SpawnActions actions;
    SpawnAttributes attributes;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0) != 0 ||
        ::posix_spawn_file_actions_adddup2(actions.get(), out, STDOUT_FILENO) != 0 ||
        ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
        ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1) != 0 ||
        ::posix_spawnattr_setsigmask(attributes.get(), &none) != 0 ||
        ::posix_spawnattr_setsigdefault(attributes.get(), &all) != 0 ||
        ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) != 0)
        cannot_look_up("the lookup helper cannot be prepared");
    const std::string& program = helper_program();
    if (program.empty()) cannot_look_up(std::string("the lookup helper ") + kHelperName + " is missing");
    const std::string asking = std::to_string(linux_account::pid_in_proc());
    char* const argv[] = {const_cast<char*>(kHelperName), const_cast<char*>(asking.c_str()),
                          const_cast<char*>(path.c_str()), nullptr};
    char* const env[] = {nullptr};
    pid_t child = 0;
    const int error = ::posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv, env);
    if (error != 0) cannot_look_up(std::string("the lookup helper cannot be started: ") + std::strerror(error));
    return child;
}

// Ends a helper that did not answer in time. True when it has ended and is
// reaped; false when its file system holds it (it is reaped later).
bool kill_helper(pid_t child) {
    ::kill(child, SIGKILL);
    // A helper in a wait that SIGKILL ends is gone within moments.
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
    if (pidfd) {
        pollfd p{pidfd.get(), POLLIN, 0};
        ::poll(&p, 1, 100);
    }
    return ::waitpid(child, nullptr, WNOHANG) != 0;
}

}  // namespace

Target resolve_target(const std::string& path, std::chrono::milliseconds bound) {
    if (path.empty() || path.find('\0') != std::string::npos) throw TargetMissing(path);
    reap_ended_helpers();
    const std::optional<std::uint64_t> mount = mount_of(absolute_by_text(path));
    if (mount && mount_stuck(*mount)) throw FileSystemNotAnswering();
    const auto deadline = Clock::now() + bound;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) cannot_look_up(std::strerror(errno));
    UniqueFd in(ends[0]), out(ends[1]);
    const pid_t child = start_helper(path, out.get());
    out.reset();
    const auto give_up = [&] {
        if (kill_helper(child)) return;
        std::lock_guard lock(g_stuck_mutex);
        g_stuck.push_back({child, mount});
    };
    std::string record;
    for (;;) {
        std::optional<Target> target;
        try {
            target = linux_lookup::decode(record);
        } catch (...) {
            ::waitpid(child, nullptr, 0);  // it has answered: it ends now
            throw;
        }
        if (target) {
            ::waitpid(child, nullptr, 0);
            return std::move(*target);
        }
        pollfd p{in.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            give_up();
            throw FileSystemNotAnswering();
        }
        char buffer[4096];
        const ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::waitpid(child, nullptr, 0);  // its only pipe end is closed: it has ended
            cannot_look_up("the helper ended without an answer");
        }
        record.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace quorvel::platform
