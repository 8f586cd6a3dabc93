/*
 * Starts the stall server as a child process and drives it through a signal and its marker file.
 * stall sends SIGUSR1 and waits for the server to create the marker; unanswered reads the marker's
 * size, one byte per request the server took and left waiting; end destroys the child and then
 * detaches the mount.
 */
#include "stalling_fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <vector>

#ifndef QUORVEL_TEST_FUSE_STALL
#error "QUORVEL_TEST_FUSE_STALL comes from the build"
#endif

namespace quorvel::testing {

namespace fs = std::filesystem;

// Mounts with the same options the server uses, then closes the device whether or not the mount
// worked, so the probe serves no request.
bool fuse_mount_permitted(const std::string& at) {
    const int dev = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (dev < 0) return false;
    const std::string options = "fd=" + std::to_string(dev) + ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                                ",group_id=" + std::to_string(::getgid());
    const bool ok =
        ::mount("quorvel_probe", at.c_str(), "fuse.quorvel_probe", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    ::close(dev);  // aborts the connection before anything could wait on it
    if (ok) ::umount2(at.c_str(), MNT_DETACH);
    return ok;
}

StallingServer::StallingServer(const std::string& mountpoint, const std::string& marker)
    : mountpoint_(mountpoint),
      marker_(marker),
      server_(std::make_unique<Child>(std::vector<std::string>{mountpoint, marker}, QUORVEL_TEST_FUSE_STALL)) {}

bool StallingServer::stall() {
    ::kill(server_->pid(), SIGUSR1);
    // Gives up after five seconds; false means the marker never appeared.
    return wait_until([&] { return fs::exists(marker_); }, std::chrono::seconds(5));
}

std::uintmax_t StallingServer::unanswered() const {
    std::error_code ec;
    const auto size = fs::file_size(marker_, ec);
    // A missing marker, before any stall, reads as zero unanswered requests.
    return ec ? 0 : size;
}

void StallingServer::end() {
    // Also runs from the destructor, so end may run twice; the second detached unmount simply
    // fails on a path that is no longer mounted.
    server_.reset();
    ::umount2(mountpoint_.c_str(), MNT_DETACH);
}

}  // namespace quorvel::testing
