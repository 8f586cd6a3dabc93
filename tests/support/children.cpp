/*
 * Starts child processes for tests and probes the system for conditions that change the checker's
 * expected exit status. Child forks and execs a program, blocks until it prints a ready line and
 * keeps only the write end of its standard input. exited and wait_exit reap the child; the
 * destructor closes the input, waits, then kills. The /proc readers count this process's
 * descriptors and look for a live process whose open files cannot be read.
 */
#include "children.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/linux/kernel_scan.h"

extern char** environ;

namespace quorvel::testing {

std::string holder_program() { return QUORVEL_TEST_HOLDER; }

Child::Child(const std::vector<std::string>& args, const std::string& program, int uid) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Everything the child needs is prepared before fork: a threaded parent's
    // child may not allocate.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        // The group is changed before the user, because once root is given up the process could no
        // longer change its group; 126 and 127 keep a refused identity change apart from a failed
        // exec.
        if (uid >= 0 && (::setgid(static_cast<gid_t>(uid)) != 0 || ::setuid(static_cast<uid_t>(uid)) != 0)) _exit(126);
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd_ = in[1];
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (got.find("ready\n") == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buf[64];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // A throwing constructor runs no destructor, so the child is killed and reaped and its input
    // closed here by hand.
    if (got.find("ready\n") == std::string::npos) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
        ::close(stdin_fd_);
        throw std::runtime_error("holder did not start: " + program);
    }
}

Child::~Child() {
    // Closing the input gives the child end-of-file; it then has five seconds to exit before
    // SIGKILL.
    if (stdin_fd_ >= 0) ::close(stdin_fd_);
    if (!reaped_ && !wait_exit(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool Child::exited() {
    if (reaped_) return true;
    int status = 0;
    // The result is kept in reaped_ because a second waitpid on an already reaped pid would no
    // longer report it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) reaped_ = true;
    return reaped_;
}

bool Child::wait_exit(std::chrono::milliseconds deadline) {
    return wait_until([this] { return exited(); }, deadline);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The condition is tested before the clock, so one that already holds returns true even with a
    // zero deadline; otherwise it is retried every 5 ms.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

int open_descriptor_count() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
    }
    return n - 1;  // the listing's own descriptor
}

bool some_process_hides_its_files() {
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return true;
    const std::string self = std::to_string(::getpid());
    bool hidden = false;
    while (const dirent* e = ::readdir(proc)) {
        if (e->d_name[0] < '0' || e->d_name[0] > '9' || self == e->d_name) continue;
        const std::string base = std::string("/proc/") + e->d_name;
        std::ifstream stat(base + "/stat");
        std::string line;
        if (!std::getline(stat, line)) continue;  // gone
        const auto paren = line.rfind(')');
        // The state letter sits two characters after the last ')', which is searched from the end
        // because the command name may itself contain parentheses; zombies are skipped.
        if (paren == std::string::npos || paren + 2 >= line.size() || line[paren + 2] == 'Z') continue;
        DIR* fds = ::opendir((base + "/fd").c_str());
        if (fds == nullptr) {
            // Only a refusal counts; other errors, such as the process having just exited, are
            // passed over.
            hidden = hidden || errno == EACCES || errno == EPERM;
            continue;
        }
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            char target[64];
            // Only the first descriptor is tried: a refused link read marks the process, and any
            // other outcome moves on; the truncated target is never used.
            if (::readlinkat(::dirfd(fds), f->d_name, target, sizeof target) < 0 && (errno == EACCES || errno == EPERM))
                hidden = true;
            break;
        }
        ::closedir(fds);
        if (hidden) break;
    }
    ::closedir(proc);
    return hidden;
}

int unwitnessed_unlocked_status(bool kernel_may_answer) {
    // As root the kernel itself is asked where it can be (its scan sees every
    // process), except on a stacked file system, which it leaves to /proc.
    namespace kernel = platform::linux_kernel_scan;
    struct statfs fs {};
    // A failing statfs is treated like an overlay file system, leaving the answer to /proc.
    const bool stacked =
        ::statfs(std::filesystem::temp_directory_path().c_str(), &fs) != 0 || fs.f_type == OVERLAYFS_SUPER_MAGIC;
    const char* proc_only = std::getenv(kernel::kProcOnlyVariable);
    if (kernel_may_answer && ::geteuid() == 0 && kernel::built() && kernel::load_status() == 0 && !stacked &&
        (proc_only == nullptr || *proc_only == '\0'))
        return 0;
    return some_process_hides_its_files() ? 4 : 0;
}

}  // namespace quorvel::testing
