/*
 * Each mount method of `Scene` registers its undo with `on_end` as soon as that step succeeds. The
 * destructor runs these undos newest first, so a mount made on top of an earlier one comes off
 * before it. On refusal, a method records the reason and errno text in `skip` and returns false or
 * an empty name. `run_tool` spawns a program without a shell, collects its standard output,
 * discards its standard error, and reports a zero exit.
 */
#include "scene.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// Lets `posix_spawn` hand the child this process's environment.
extern char** environ;

namespace quorvel::testing {

Scene::~Scene() {
    // Reverse order: a loop device is detached only after its mount has come off.
    for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) (*it)();
}

bool Scene::bind(const std::string& from, const std::string& to) {
    if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        skip = "bind mount not permitted: " + std::string(std::strerror(errno));
        return false;
    }
    // The undo is registered only after success; MNT_DETACH takes the mount away even while
    // something still uses it.
    on_end([to] { ::umount2(to.c_str(), MNT_DETACH); });
    return true;
}

bool Scene::mount_tmpfs(const std::string& at) {
    // "quorvel-test" is only the source label; the tmpfs is capped at 1 MiB.
    if (::mount("quorvel-test", at.c_str(), "tmpfs", 0, "size=1m") != 0) {
        skip = "tmpfs mount not permitted: " + std::string(std::strerror(errno));
        return false;
    }
    on_end([at] { ::umount2(at.c_str(), MNT_DETACH); });
    return true;
}

bool Scene::mount_overlay(const std::string& lower, const std::string& upper, const std::string& work,
                          const std::string& merged) {
    const std::string options = "lowerdir=" + lower + ",upperdir=" + upper + ",workdir=" + work;
    if (::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
        skip = "overlayfs not available: " + std::string(std::strerror(errno));
        return false;
    }
    on_end([merged] { ::umount2(merged.c_str(), MNT_DETACH); });
    return true;
}

std::string Scene::mount_loop_device(const std::string& at) {
    if (!have_tool("/usr/sbin/losetup") || !have_tool("/usr/sbin/mkfs.ext4")) {
        skip = "losetup or mkfs.ext4 not installed";
        return {};
    }
    const std::string image = file("disk.img", "");
    // 8 << 20 is 8388608 bytes (8 MiB); `-F` makes mkfs write to a plain file without asking.
    if (::truncate(image.c_str(), 8 << 20) != 0 || !run_tool({"/usr/sbin/mkfs.ext4", "-q", "-F", image})) {
        skip = "cannot make an ext4 image";
        return {};
    }
    std::string device;
    // `--find --show` attaches the first free device and prints its name, which becomes `device`.
    if (!run_tool({"/usr/sbin/losetup", "--find", "--show", image}, &device) || device.empty()) {
        skip = "no loop device available";
        return {};
    }
    if (device.back() == '\n') device.pop_back();
    // Detaching is registered before the mount, so a failed mount still releases the device, and a
    // later unmount undo runs before it.
    on_end([device] { run_tool({"/usr/sbin/losetup", "--detach", device}); });
    if (::mount(device.c_str(), at.c_str(), "ext4", 0, nullptr) != 0) {
        skip = "cannot mount " + device + ": " + std::strerror(errno);
        return {};
    }
    on_end([at] { ::umount2(at.c_str(), MNT_DETACH); });
    return device;
}

bool run_tool(const std::vector<std::string>& argv, std::string* out) {
    int pipe_fds[2];
    // The close-on-exec ends vanish in the child; dup2 onto fd 1 makes a copy without that flag,
    // so only standard output stays open.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; rc == 0 && (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    ::close(pipe_fds[0]);
    if (rc != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out != nullptr) *out = text;
    // A child ended by a signal, or exiting nonzero, gives false even when output was captured.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool have_tool(const std::string& program) { return ::access(program.c_str(), X_OK) == 0; }

}  // namespace quorvel::testing
