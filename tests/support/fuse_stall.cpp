// A FUSE file system that can stop answering: a root folder with one empty
// file, "file", served on the raw protocol of /dev/fuse. On SIGUSR1 it stops
// answering every request (as a hung network or user-space file system
// does): it creates MARKER to say so, and from then on takes each request
// without answering it and appends one byte to MARKER (so a test can see
// that a caller is now waiting). When its standard input closes it
// aborts the connection (so nothing waits on it any more) and unmounts.
//
//   quorvel_test_fuse_stall MOUNTPOINT MARKER
//
// Prints "ready" once mounted. Exits 77 when /dev/fuse cannot be opened or
// the mount is not permitted.
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t stall_requested = 0;

void on_stall(int) { stall_requested = 1; }

constexpr uint64_t kFileNode = 2;

fuse_attr attributes(uint64_t node) {
    fuse_attr a{};
    a.ino = node;
    a.mode = node == FUSE_ROOT_ID ? (S_IFDIR | 0755) : (S_IFREG | 0644);
    a.nlink = node == FUSE_ROOT_ID ? 2 : 1;
    a.blksize = 4096;
    return a;
}

void reply(int dev, uint64_t unique, int error, const void* body = nullptr, size_t size = 0) {
    fuse_out_header out{};
    out.len = static_cast<uint32_t>(sizeof out + (error == 0 ? size : 0));
    out.error = error;
    out.unique = unique;
    std::vector<char> message(out.len);
    std::memcpy(message.data(), &out, sizeof out);
    if (error == 0 && size > 0) std::memcpy(message.data() + sizeof out, body, size);
    // A failed reply (the request was interrupted) needs no handling.
    [[maybe_unused]] const ssize_t n = ::write(dev, message.data(), message.size());
}

// Answers one request; attributes and entries are never cached, so every
// look at the file reaches this server.
void serve(int dev, const char* request) {
    fuse_in_header in;
    std::memcpy(&in, request, sizeof in);
    const char* body = request + sizeof in;
    switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_in init;
            std::memcpy(&init, body, sizeof init);
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = init.minor < FUSE_KERNEL_MINOR_VERSION ? init.minor : FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = init.max_readahead;
            out.max_write = 4096;
            reply(dev, in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_LOOKUP:
            if (in.nodeid == FUSE_ROOT_ID && std::strcmp(body, "file") == 0) {
                fuse_entry_out out{};
                out.nodeid = kFileNode;
                out.attr = attributes(kFileNode);
                reply(dev, in.unique, 0, &out, sizeof out);
            } else {
                reply(dev, in.unique, -ENOENT);
            }
            return;
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr = attributes(in.nodeid);
            reply(dev, in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            fuse_open_out out{};
            reply(dev, in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_READ:
        case FUSE_READDIR:
        case FUSE_FLUSH:
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_ACCESS:
        case FUSE_DESTROY: reply(dev, in.unique, 0); return;
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            reply(dev, in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT: return;  // no answer expected
        default: reply(dev, in.unique, -ENOSYS);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: quorvel_test_fuse_stall MOUNTPOINT MARKER\n", stderr);
        return 2;
    }
    const std::string mountpoint = argv[1], marker = argv[2];
    const int dev = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (dev < 0) {
        std::perror("/dev/fuse");
        return 77;
    }
    const std::string options = "fd=" + std::to_string(dev) + ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                                ",group_id=" + std::to_string(::getgid());
    if (::mount("quorvel_stall", mountpoint.c_str(), "fuse.quorvel_stall", MS_NOSUID | MS_NODEV, options.c_str()) !=
        0) {
        std::perror("mount");
        return 77;
    }
    struct sigaction action {};
    action.sa_handler = on_stall;
    ::sigaction(SIGUSR1, &action, nullptr);

    std::fputs("ready\n", stdout);
    std::fflush(stdout);

    std::vector<char> request(FUSE_MIN_READ_BUFFER + 128 * 1024);
    bool stalled = false;
    for (;;) {
        if (stall_requested && !stalled) {
            stalled = true;
            const int m = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (m >= 0) ::close(m);
        }
        pollfd fds[2] = {{0, POLLIN, 0}, {dev, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents != 0) {
            char buf[64];
            if (::read(0, buf, sizeof buf) <= 0) break;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            const ssize_t n = ::read(dev, request.data(), request.size());
            if (n < 0 && (errno == EINTR || errno == ENOENT || errno == EAGAIN)) continue;
            if (n < static_cast<ssize_t>(sizeof(fuse_in_header))) break;
            if (!stall_requested) {
                serve(dev, request.data());
                continue;
            }
            fuse_in_header in;
            std::memcpy(&in, request.data(), sizeof in);
            if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET || in.opcode == FUSE_INTERRUPT) continue;
            const int m = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (m >= 0) {
                [[maybe_unused]] const ssize_t w = ::write(m, "x", 1);
                ::close(m);
            }
        } else if ((fds[1].revents & (POLLERR | POLLHUP)) != 0) {
            break;
        }
    }
    // Closing the device aborts the connection: every waiting request fails
    // at once. Then the mount goes.
    ::close(dev);
    ::umount2(mountpoint.c_str(), MNT_DETACH);
    return 0;
}
