// inotify reports each close of the file (or of a file directly in the
// folder); poll() blocks until one comes or the timeout passes.
#include "platform/close_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace quorvel::platform {
namespace {

class InotifyWatch : public CloseWatch {
public:
    explicit InotifyWatch(const std::string& path) : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (fd_ >= 0 && ::inotify_add_watch(fd_, path.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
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

std::unique_ptr<CloseWatch> watch_closes(const std::string& path) { return std::make_unique<InotifyWatch>(path); }

}  // namespace quorvel::platform
