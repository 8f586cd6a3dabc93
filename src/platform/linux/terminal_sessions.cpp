// What a release must know of a holder beyond its holds: whether it is at
// the other end of this program's standard streams, and whether it is a
// process of somebody's terminal session. Both only ever spare a process:
// a name that looks like a multiplexer's makes a holder asked about, never
// ended without a question.
#include "platform/linux/terminal_sessions.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/linux/proc.h"

namespace quorvel::platform::linux_sessions {
namespace {

// Pseudo-terminal slaves: majors 136 to 143 (/dev/pts/N).
bool is_pts(dev_t rdev) { return major(rdev) >= 136 && major(rdev) <= 143; }
unsigned pts_index(dev_t rdev) { return (major(rdev) - 136) * 256 + minor(rdev); }

// A pipe of ours, and the end we hold of it.
struct OwnPipe {
    ino_t inode = 0;
    int access = O_RDONLY;  // O_RDONLY: we read it; O_WRONLY: we write it
};

struct OwnStreams {
    std::vector<OwnPipe> pipes;       // pipes (and FIFOs) on standard streams
    std::vector<unsigned> terminals;  // /dev/pts/N on standard streams
    std::vector<Pid> socket_peers;    // the processes at the other end of a Unix socket
};

OwnStreams own_streams() {
    OwnStreams own;
    for (int fd = 0; fd <= 2; ++fd) {
        struct stat st {};
        if (fstat(fd, &st) != 0) continue;
        if (S_ISFIFO(st.st_mode)) {
            const int flags = fcntl(fd, F_GETFL);
            if (flags != -1) own.pipes.push_back({st.st_ino, flags & O_ACCMODE});
        }
        if (S_ISCHR(st.st_mode) && is_pts(st.st_rdev)) own.terminals.push_back(pts_index(st.st_rdev));
        if (S_ISSOCK(st.st_mode)) {
            struct ucred peer {};
            socklen_t size = sizeof peer;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0)
                own.socket_peers.push_back(peer.pid);
        }
    }
    return own;
}

// "pipe:[12345]" -> 12345.
std::optional<ino_t> pipe_inode(const std::string& link) {
    if (link.rfind("pipe:[", 0) != 0 || link.back() != ']') return std::nullopt;
    return static_cast<ino_t>(std::strtoull(link.c_str() + 6, nullptr, 10));
}

bool is_ptmx(const std::string& link) { return link == "/dev/ptmx" || link == "/dev/pts/ptmx"; }

// The terminal index of a pseudo-terminal master descriptor (fdinfo's
// "tty-index:"), where the kernel tells it.
std::optional<unsigned> master_index(int pid_dir, const char* fd_name) {
    const UniqueFd info(openat(pid_dir, "fdinfo", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!info) return std::nullopt;
    const auto text = linux_proc::read_file_at(info.get(), fd_name);
    if (!text) return std::nullopt;
    const std::size_t at = text->find("tty-index:");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<unsigned>(std::strtoul(text->c_str() + at + 10, nullptr, 10));
}

// Calls `fn(link, fd_name)` for each descriptor of the process until it returns true.
template <typename F>
bool any_descriptor(int pid_dir, const F& fn) {
    bool found = false;
    linux_proc::for_each_fd_at(pid_dir, [&](int fd_dir, const char* name) {
        std::string link;
        if (!linux_proc::read_link_into(fd_dir, name, link))
            return errno == ENOENT ? linux_proc::FdStep::absent : linux_proc::FdStep::next;
        found = fn(link, name);
        return found ? linux_proc::FdStep::stop : linux_proc::FdStep::next;
    });
    return found;
}

const char* base_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return path.c_str() + (slash == std::string::npos ? 0 : slash + 1);
}

}  // namespace

std::vector<Pid> stream_peers(const std::vector<Pid>& candidates, Pid self) {
    const OwnStreams own = own_streams();
    std::vector<Pid> peers;
    for (const Pid pid : candidates) {
        if (pid == self) continue;
        if (std::find(own.socket_peers.begin(), own.socket_peers.end(), pid) != own.socket_peers.end()) {
            peers.push_back(pid);
            continue;
        }
        if (own.pipes.empty() && own.terminals.empty()) continue;
        const UniqueFd dir = linux_proc::open_pid_dir(pid);
        if (!dir) continue;
        const bool peer = any_descriptor(dir.get(), [&](const std::string& link, const char* name) {
            // The other end only: a child that inherited our end of a
            // pipe writes where we write, and reads nothing of ours.
            if (const auto inode = pipe_inode(link)) {
                const auto flags = linux_proc::fd_flags_at(dir.get(), name);
                if (!flags) return false;
                const int access = static_cast<int>(*flags) & O_ACCMODE;
                return std::any_of(own.pipes.begin(), own.pipes.end(),
                                   [&](const OwnPipe& pipe) { return pipe.inode == *inode && access != pipe.access; });
            }
            if (is_ptmx(link) && !own.terminals.empty()) {
                const auto index = master_index(dir.get(), name);
                return index && std::find(own.terminals.begin(), own.terminals.end(), *index) != own.terminals.end();
            }
            return false;
        });
        if (peer) peers.push_back(pid);
    }
    return peers;
}

bool is_terminal_session(Pid pid) {
    const UniqueFd dir = linux_proc::open_pid_dir(pid);
    if (!dir) return false;
    const auto stat = linux_proc::read_stat_at(dir.get());
    if (!stat) return false;
    // A session leader with a terminal: a login shell, the shell of a terminal window.
    if (stat->session == static_cast<std::uint64_t>(pid) && stat->tty_nr != 0) return true;
    // Terminal multiplexers (clients and servers) and sshd's session processes.
    if (const auto exe = linux_proc::read_link_at(dir.get(), "exe")) {
        std::string name = base_name(*exe);
        if (const std::size_t deleted = name.find(" (deleted)"); deleted != std::string::npos) name.resize(deleted);
        static const char* const kSessionPrograms[] = {"tmux",  "screen", "zellij",       "abduco",
                                                       "dtach", "sshd",   "sshd-session", "mosh-server"};
        for (const char* program : kSessionPrograms)
            if (name == program) return true;
    }
    // The other side of a terminal: a terminal emulator (or a multiplexer's server).
    return any_descriptor(dir.get(), [](const std::string& link, const char*) { return is_ptmx(link); });
}

}  // namespace quorvel::platform::linux_sessions
