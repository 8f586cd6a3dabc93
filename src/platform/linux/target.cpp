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
// any file system), answers at once instead of leaving another helper there,
// in this process and in the user's later ones (helper.h).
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
#include "platform/linux/helper.h"
#include "platform/linux/lookup.h"
#include "platform/linux/mount_names.h"
#include "platform/linux/proc.h"
#include "platform/linux/unique_fd.h"
#include "platform/target.h"

namespace quorvel::platform {

Target resolve_target(const std::string& path, std::chrono::milliseconds bound) {
    if (path.empty() || path.find('\0') != std::string::npos) throw TargetMissing(path);
    const std::optional<std::uint64_t> mount = linux_helper::mount_of(path);
    if (linux_helper::stuck(mount)) throw FileSystemNotAnswering();
    const auto deadline = Clock::now() + bound;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("cannot look the path up: ") + std::strerror(errno));
    UniqueFd in(ends[0]), out(ends[1]);
    const pid_t child = linux_helper::start({std::to_string(linux_account::pid_in_proc()), path}, out.get());
    out.reset();
    const auto give_up = [&] { linux_helper::give_up(child, mount); };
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
            throw std::runtime_error("cannot look the path up: the helper ended without an answer");
        }
        record.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace quorvel::platform
