// The lookup helper's start, its end when it does not answer, and the
// mounts it is stuck on (helper.h).
#include "platform/linux/helper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "platform/linux/account.h"
#include "platform/linux/mount_names.h"
#include "platform/linux/proc.h"
#include "platform/linux/unique_fd.h"

namespace quorvel::platform::linux_helper {
namespace {

const char* const kHelperName = "quorvel-lookup";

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

// --- Markers of stuck helpers, for the user's later processes ---------------

// A folder that only this account may change: ours, and writable by no one
// else.
bool ours_alone(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

UniqueFd open_folder(int at, const char* name) {
    return UniqueFd(::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The marker folder, opened; created where missing when `create`.
UniqueFd open_markers(bool create) {
    std::vector<std::string> bases;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') bases.push_back(runtime);
    bases.push_back("/run/user/" + std::to_string(::geteuid()));
    if (::geteuid() == 0) bases.push_back("/run");
    for (const std::string& base : bases) {
        const UniqueFd dir = open_folder(AT_FDCWD, base.c_str());
        if (!dir || !ours_alone(dir.get())) continue;
        const UniqueFd writable(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!writable) continue;
        if (create) ::mkdirat(writable.get(), "quorvel", 0700);  // there already: checked below
        UniqueFd markers = open_folder(dir.get(), "quorvel");
        if (markers && ours_alone(markers.get()))
            return UniqueFd(::openat(markers.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    return UniqueFd();
}

std::string marker_name(std::uint64_t mount) { return "stuck-lookup-" + std::to_string(mount); }

void write_marker(std::uint64_t mount, pid_t pid) {
    const auto stat = linux_proc::read_stat(pid);
    if (!stat) return;
    const UniqueFd dir = open_markers(true);
    if (!dir) return;
    const std::string name = marker_name(mount);
    const std::string temporary = name + "." + std::to_string(::getpid());
    const std::string text = std::to_string(pid) + " " + std::to_string(stat->start_time) + "\n";
    const UniqueFd out(
        ::openat(dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return;
    const bool written = ::write(out.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (!written || ::renameat(dir.get(), temporary.c_str(), dir.get(), name.c_str()) != 0)
        ::unlinkat(dir.get(), temporary.c_str(), 0);
}

// Whether the marker of `mount` names a helper that is still there; a
// marker of one that has ended is removed.
bool marked_stuck(std::uint64_t mount) {
    const UniqueFd dir = open_markers(false);
    if (!dir) return false;
    const std::string name = marker_name(mount);
    const UniqueFd in(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in) return false;
    char buffer[64] = {};
    const ssize_t n = ::read(in.get(), buffer, sizeof buffer - 1);
    long long pid = 0;
    unsigned long long start = 0;
    if (n > 0 && std::sscanf(buffer, "%lld %llu", &pid, &start) == 2 && pid > 0) {
        const auto stat = linux_proc::read_stat(static_cast<Pid>(pid));
        if (stat && stat->start_time == start && stat->state != 'Z' && stat->state != 'X') return true;
    }
    ::unlinkat(dir.get(), name.c_str(), 0);
    return false;
}

}  // namespace

// The mount that `absolute` lies on by its name: the longest mount point
// that starts it (of mounts stacked on one point, the last, which is on
// top). Reads our mount table only.
std::optional<std::uint64_t> mount_of(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const std::string absolute = absolute_by_text(path);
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

bool stuck(std::optional<std::uint64_t> mount) {
    reap_ended_helpers();
    if (!mount) return false;
    {
        std::lock_guard lock(g_stuck_mutex);
        for (const Stuck& s : g_stuck)
            if (s.mount == mount) return true;
    }
    return marked_stuck(*mount);
}

pid_t start(const std::vector<std::string>& args, int out) {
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
    std::vector<char*> argv{const_cast<char*>(kHelperName)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    char* const env[] = {nullptr};
    pid_t child = 0;
    const int error = ::posix_spawn(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), env);
    if (error != 0) cannot_look_up(std::string("the lookup helper cannot be started: ") + std::strerror(error));
    return child;
}

void give_up(pid_t child, std::optional<std::uint64_t> mount) {
    if (kill_helper(child)) return;
    {
        std::lock_guard lock(g_stuck_mutex);
        g_stuck.push_back({child, mount});
    }
    if (mount) write_marker(*mount, child);
}

}  // namespace quorvel::platform::linux_helper
