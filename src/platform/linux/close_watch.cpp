// inotify reports each close of the file (or of a file directly in the
// folder); poll() blocks until one comes or the timeout passes.
//
// Setting the watch up looks the target's name up, which a file system that
// does not answer (a stalled FUSE server) holds for ever, uninterruptibly:
// the lookup helper sets it up instead (quorvel-lookup --watch) and hands
// the inotify descriptor back through a socket, within the lookup's bound.
// A helper that does not answer is given up as a stuck lookup is: the watch
// then only sleeps. Reading the events asks the file system nothing.
#include "platform/close_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/deadline.h"
#include "platform/linux/helper.h"
#include "platform/linux/unique_fd.h"
#include "platform/target.h"

namespace quorvel::platform {
namespace {

// The inotify descriptor the helper set up for `path`; -1 where there is
// none (it cannot be watched, or its file system did not answer in time).
int watch_from_helper(const std::string& path, std::chrono::milliseconds bound) {
    const std::optional<std::uint64_t> mount = linux_helper::mount_of(path);
    if (linux_helper::stuck(mount)) return -1;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return -1;
    UniqueFd in(ends[0]), out(ends[1]);
    pid_t child = 0;
    try {
        child = linux_helper::start({"--watch", path}, out.get());
    } catch (const std::exception&) {
        return -1;
    }
    out.reset();
    const auto deadline = Clock::now() + bound;
    for (;;) {
        pollfd p{in.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            linux_helper::give_up(child, mount);
            return -1;
        }
        break;
    }
    char byte = 0;
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t n = 0;
    do {
        n = ::recvmsg(in.get(), &message, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    ::waitpid(child, nullptr, 0);  // it has answered (or closed its end): it ends now
    if (n != 1 || byte != 'W') return -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
        return fd;
    }
    return -1;
}

class InotifyWatch : public CloseWatch {
public:
    explicit InotifyWatch(int fd) : fd_(fd) {}
    ~InotifyWatch() override {
        if (fd_ >= 0) ::close(fd_);
    }
    InotifyWatch(const InotifyWatch&) = delete;
    InotifyWatch& operator=(const InotifyWatch&) = delete;

    void clear() override {
        if (fd_ < 0) return;
        alignas(inotify_event) char buffer[4096];
        while (::read(fd_, buffer, sizeof buffer) > 0) {
        }
    }

    void wait(std::chrono::milliseconds timeout) override {
        if (timeout.count() <= 0) return;
        if (fd_ < 0) {
            std::this_thread::sleep_for(timeout);
            return;
        }
        const auto end = std::chrono::steady_clock::now() + timeout;
        pollfd p{fd_, POLLIN, 0};
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return;
            const int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n > 0) return;
            if (n < 0 && errno != EINTR) {
                // Not watchable after all: sleep out the time instead.
                std::this_thread::sleep_until(end);
                return;
            }
        }
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<CloseWatch> watch_closes(const std::string& path) {
    return std::make_unique<InotifyWatch>(watch_from_helper(path, kTargetBound));
}

}  // namespace quorvel::platform
