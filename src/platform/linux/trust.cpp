/*
 * Decides what a check may take from other processes: whether a path, with its links followed,
 * lies wholly in folders owned by root (or a given uid) that no one else can write, walking it one
 * part at a time through directory descriptors instead of handing the whole name to the kernel. It
 * also reads a process's uids from its status text, and tells whether a process runs a given
 * installed program. runs_system_program builds on root_owned: it compares the file root_owned
 * names with the process's exe link by inode and device.
 */
#include "platform/linux/trust.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/linux/proc.h"
#include "platform/linux/unique_fd.h"

namespace quorvel::platform::linux_trust {
namespace {

// The parts of an absolute or relative name, in order.
std::vector<std::string> parts_of(const std::string& path) {
    // Empty parts are skipped: "/a//b" gives {"a", "b"}, since the slashes at 0 and 3 each yield
    // an empty span.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = std::min(path.find('/', at), path.size());
        if (slash > at) out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

bool stat_at(int dir, const char* name, int flags, struct statx& sx) {
    return ::statx(dir, name, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC,
                   STATX_TYPE | STATX_MODE | STATX_UID | STATX_GID | STATX_INO, &sx) == 0;
}

bool qualifies(const struct statx& sx, std::optional<uid_t> also) {
    // Group write is tolerated only for group root: mode 0775 with gid 0 qualifies, but 0775 with
    // gid 100 does not.
    const bool owner = sx.stx_uid == 0 || (also && sx.stx_uid == *also);
    const bool others_write = (sx.stx_mode & S_IWOTH) != 0 || ((sx.stx_mode & S_IWGRP) != 0 && sx.stx_gid != 0);
    return owner && !others_write;
}

// Bounds the links followed in one walk, so a loop of links ends in absence rather than running
// on.
constexpr int kMaxLinks = 40;

}  // namespace

std::optional<Uids> parse_uids(const std::string& status) {
    std::istringstream lines(status);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Uid:", 0) != 0) continue;
        std::istringstream fields(line.substr(4));
        // A "Uid:" line with fewer than three numbers, or a negative one, gives absence; the first
        // "Uid:" line alone decides.
        long long real = -1, effective = -1, saved = -1;
        if (!(fields >> real >> effective >> saved) || real < 0 || effective < 0 || saved < 0) return std::nullopt;
        return Uids{static_cast<uid_t>(real), static_cast<uid_t>(effective), static_cast<uid_t>(saved)};
    }
    return std::nullopt;
}

std::optional<Uids> uids_at(int pid_dir) {
    const auto status = linux_proc::read_file_at(pid_dir, "status");
    if (!status) return std::nullopt;
    return parse_uids(*status);
}

std::optional<std::string> root_owned(const std::string& path, std::optional<uid_t> also) {
    if (path.empty() || path[0] != '/') return std::nullopt;
    UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct statx sx {};
    // The root folder must qualify before any part below it is looked at.
    if (!dir || !stat_at(dir.get(), "", AT_EMPTY_PATH, sx) || !qualifies(sx, also)) return std::nullopt;
    std::vector<std::string> resolved;  // the parts walked so far, each one that qualifies
    std::vector<std::string> pending = parts_of(path);
    // Reversed so that back() is always the next part to walk.
    std::reverse(pending.begin(), pending.end());
    int links = 0;
    // Reopens the folder from the text of the parts already checked, after ".." or an absolute
    // link target moves the walk.
    const auto reopen = [&] {
        std::string name = "/";
        for (const auto& p : resolved) name += p + "/";
        dir = UniqueFd(::open(name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        return static_cast<bool>(dir);
    };
    while (!pending.empty()) {
        const std::string name = pending.back();
        pending.pop_back();
        if (name == ".") continue;
        // ".." drops the last checked part by text; above the root it stays at the root.
        if (name == "..") {
            if (!resolved.empty()) resolved.pop_back();
            if (!reopen()) return std::nullopt;
            continue;
        }
        if (!stat_at(dir.get(), name.c_str(), 0, sx)) return std::nullopt;
        // The link itself is not checked for ownership.
        if (S_ISLNK(sx.stx_mode)) {
            // The folder that holds the link qualifies: so does the link.
            if (++links > kMaxLinks) return std::nullopt;
            const auto target = linux_proc::read_link_at(dir.get(), name.c_str());
            if (!target || target->empty()) return std::nullopt;
            // An absolute target restarts the walk at the root.
            if ((*target)[0] == '/') resolved.clear();
            auto more = parts_of(*target);
            // The target's parts go in reversed, so they are walked before what followed the link:
            // for a link with target "x/y" and "c" still pending, the order becomes x, y, c.
            pending.insert(pending.end(), more.rbegin(), more.rend());
            if ((*target)[0] == '/' && !reopen()) return std::nullopt;
            continue;
        }
        if (!qualifies(sx, also)) return std::nullopt;
        resolved.push_back(name);
        // The last part may be any kind of file; only the parts above it must be folders.
        if (pending.empty()) break;
        if (!S_ISDIR(sx.stx_mode)) return std::nullopt;
        // Opened without following a link, so a name that became a link since its statx fails
        // here.
        dir = UniqueFd(::openat(dir.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir) return std::nullopt;
    }
    std::string out;
    for (const auto& p : resolved) out += "/" + p;
    return out.empty() ? "/" : out;
}

bool runs_system_program(int pid_dir, const std::string& name) {
    const auto exe = linux_proc::read_link_at(pid_dir, "exe");
    if (!exe || exe->empty() || (*exe)[0] != '/') return false;
    const std::size_t slash = exe->rfind('/');
    // Compares the last part of the exe link's target with `name`.
    if (exe->substr(slash + 1) != name) return false;  // also "smbd (deleted)": replaced since
    const auto file = root_owned(*exe);
    if (!file) return false;
    struct statx running {
    }, installed{};
    // The running image must be the same file as the installed regular file: same inode and
    // device.
    if (::statx(pid_dir, "exe", AT_STATX_DONT_SYNC, STATX_INO | STATX_TYPE, &running) != 0 ||
        !stat_at(AT_FDCWD, file->c_str(), 0, installed) || !S_ISREG(installed.stx_mode))
        return false;
    return running.stx_ino == installed.stx_ino && running.stx_dev_major == installed.stx_dev_major &&
           running.stx_dev_minor == installed.stx_dev_minor;
}

}  // namespace quorvel::platform::linux_trust
