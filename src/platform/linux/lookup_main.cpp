// quorvel-lookup PID PATH: the lookup helper. Looks PATH up for the process
// PID (its caller) and writes one record (lookup.h) to standard output.
//
// quorvel-lookup --watch PATH: sets up an inotify watch on the closes of
// PATH (or, for a folder, of the files in it) and hands the inotify
// descriptor back through standard output, a Unix socket, with one byte:
// 'W' with the descriptor, 'F' without one (PATH cannot be watched). The
// watch outlives the helper: it belongs to the descriptor.
//
// Its caller starts it with nothing open but /dev/null and the pipe it reads,
// in its own working folder (a relative PATH is made absolute here, where a
// stuck file system can only hold this process), and leaves it behind,
// killed, when it does not answer in time. Once the name is absolute, the
// helper moves to "/", so that one left stuck holds no folder of anyone's.
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/linux/lookup.h"
#include "platform/paths.h"

namespace {

void write_all(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Hands the watch over: one byte, with the descriptor where there is one.
int send_watch(int watch) {
    char byte = watch >= 0 ? 'W' : 'F';
    iovec part{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    if (watch >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &watch, sizeof(int));
    }
    return ::sendmsg(STDOUT_FILENO, &message, MSG_NOSIGNAL) == 1 ? 0 : 1;
}

int watch_main(const std::string& path) {
    if (path.empty() || path[0] != '/') return 2;
    if (::chdir("/") != 0) {
        // Stays where it was: a helper left behind there is only ours.
    }
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch >= 0 && ::inotify_add_watch(watch, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
        ::close(watch);
        return send_watch(-1);
    }
    return send_watch(watch);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel::platform;
    if (argc == 3 && std::string(argv[1]) == "--watch") return watch_main(argv[2]);
    if (argc != 3) return 2;
    char* end = nullptr;
    const long long asking = std::strtoll(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0' || asking <= 0) return 2;
    std::string record;
    try {
        const std::string absolute = quorvel::paths::make_absolute(argv[2]);
        if (::chdir("/") != 0) {
            // Stays where it was: a helper left behind there is only ours.
        }
        record = linux_lookup::encode(linux_lookup::look_up(absolute, static_cast<Pid>(asking)));
    } catch (const TargetMissing& e) {
        record = linux_lookup::encode_failure('M', e.what());
    } catch (const TargetDenied& e) {
        record = linux_lookup::encode_failure('D', e.path);
    } catch (const std::exception& e) {
        record = linux_lookup::encode_failure('E', e.what());
    }
    write_all(STDOUT_FILENO, record);
    return 0;
}
