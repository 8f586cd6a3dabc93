// An owned POSIX descriptor: closed once, on every way out of its scope.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvel::platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept {
        if (this != &o) reset(std::exchange(o.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives up ownership (for a call that takes the descriptor over, such as fdopendir).
    int release() { return std::exchange(fd_, -1); }
    // Closes what is held (errno kept, so a caller can still read why an
    // earlier call failed) and holds `fd` instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            const int saved = errno;
            ::close(fd_);
            errno = saved;
        }
        fd_ = fd < 0 ? -1 : fd;
    }

private:
    int fd_ = -1;
};

}  // namespace quorvel::platform
