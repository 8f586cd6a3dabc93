#include "platform/linux/process_control.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/deadline.h"
#include "platform/errors.h"
#include "platform/linux/account.h"
#include "platform/linux/proc.h"
#include "platform/linux/unique_fd.h"

// The numbers are the same on every architecture that has them; older C
// library headers may not name them yet.
#ifndef SYS_pidfd_open
#define SYS_pidfd_open 434
#endif
#ifndef SYS_pidfd_send_signal
#define SYS_pidfd_send_signal 424
#endif

namespace quorvel::platform::linux_control {
namespace {

[[noreturn]] void throw_gone(Pid pid) { throw NoSuchProcess("process " + std::to_string(pid) + " no longer exists"); }

// Maps the errno of a signal or open to the facility's failures.
[[noreturn]] void throw_signal_error(Pid pid, const char* what, int err) {
    if (err == ESRCH) throw_gone(pid);
    if (err == EPERM || err == EACCES)
        throw AccessDenied("not allowed to " + std::string(what) + " process " + std::to_string(pid));
    throw PlatformError("cannot " + std::string(what) + " process " + std::to_string(pid) + ": " + std::strerror(err));
}

[[noreturn]] void throw_still_running(Pid pid, std::chrono::milliseconds timeout) {
    throw TimeoutExpired("process " + std::to_string(pid) + " still running after " + std::to_string(timeout.count()) +
                         " ms");
}

// True when the pidfd reports the process's exit within `timeout_ms`
// (0: right now). Zombies count as exited.
bool pidfd_exited(int pidfd, int timeout_ms) {
    pollfd p{pidfd, POLLIN, 0};
    const int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno != EINTR) throw PlatformError(std::string("cannot wait for a process: ") + std::strerror(errno));
    return n > 0;
}

class PidfdHandle final : public ProcessHandle {
public:
    PidfdHandle(UniqueFd pidfd, Pid pid, std::uint64_t start) : pidfd_(std::move(pidfd)), pid_(pid), start_(start) {}

    std::optional<std::uint64_t> start_time() override { return start_; }
    void terminate() override { send(SIGTERM, "terminate"); }
    void kill() override { send(SIGKILL, "kill"); }

    void wait(std::chrono::milliseconds timeout) override {
        const auto exited = [&](int left_ms) { return pidfd_exited(pidfd_.get(), left_ms); };
        if (!wait_until(Clock::now() + timeout, exited)) throw_still_running(pid_, timeout);
    }

private:
    void send(int sig, const char* what) {
        if (::syscall(SYS_pidfd_send_signal, pidfd_.get(), sig, nullptr, 0) != 0) throw_signal_error(pid_, what, errno);
    }

    UniqueFd pidfd_;
    Pid pid_;
    std::uint64_t start_;
};

// Without pidfds: the pid and its start time, checked again before each
// signal so that a process that took over the pid is never signalled.
class PidHandle final : public ProcessHandle {
public:
    PidHandle(Pid pid, std::uint64_t start) : pid_(pid), start_(start) {}

    std::optional<std::uint64_t> start_time() override { return start_; }
    void terminate() override { send(SIGTERM, "terminate"); }
    void kill() override { send(SIGKILL, "kill"); }

    // Without a pidfd nothing wakes us at the exit: we look every 10 ms.
    void wait(std::chrono::milliseconds timeout) override {
        const auto looked = [&](int left_ms) {
            if (exited()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left_ms, 10)));
            return false;
        };
        if (!wait_until(Clock::now() + timeout, looked)) throw_still_running(pid_, timeout);
    }

private:
    bool exited() const {
        const auto fields = linux_proc::read_stat(pid_);
        return !fields || fields->start_time != start_ || fields->state == 'Z';
    }

    void send(int sig, const char* what) {
        if (exited()) throw_gone(pid_);
        if (::kill(static_cast<pid_t>(pid_), sig) != 0) throw_signal_error(pid_, what, errno);
    }

    Pid pid_;
    std::uint64_t start_;
};

// The pid the process a pidfd holds has where /proc looks (its fdinfo is
// written in the namespace of the /proc it is read through): absent where
// the kernel does not say.
std::optional<Pid> pid_in_proc(int pidfd) {
    const std::string name = "/proc/self/fdinfo/" + std::to_string(pidfd);
    const auto text = linux_proc::read_file_at(AT_FDCWD, name.c_str());
    if (!text) return std::nullopt;
    const std::size_t at = text->find("\nPid:");
    if (at == std::string::npos) return std::nullopt;
    return static_cast<Pid>(std::strtoll(text->c_str() + at + 5, nullptr, 10));
}

// The start time of a live process; NoSuchProcess when it is gone or dead.
std::uint64_t live_start_time(Pid pid) {
    const auto fields = linux_proc::read_stat(pid);
    if (!fields) {
        if (errno == ENOENT || errno == ESRCH) throw_gone(pid);
        throw PlatformError("cannot read the state of process " + std::to_string(pid) + ": " + std::strerror(errno));
    }
    if (fields->state == 'Z') throw_gone(pid);
    return fields->start_time;
}

}  // namespace

UniqueFd open_pidfd(Pid pid) {
    return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

std::unique_ptr<ProcessHandle> open_process(Pid pid) {
    // Never 0 or negative: kill(2) would read those as process groups.
    if (pid <= 0) throw_gone(pid);
    UniqueFd pidfd = open_pidfd(pid);
    if (!pidfd) {
        if (errno == ENOSYS) return open_process_without_pidfd(pid);
        // EINVAL: a thread id, not a process.
        if (errno == EINVAL) throw_gone(pid);
        throw_signal_error(pid, "open", errno);
    }
    // The pids a scan finds are /proc's; under a /proc of another pid
    // namespace the same number opens another process, or none: only the
    // process /proc names `pid` is ours to end.
    if (const auto seen = pid_in_proc(pidfd.get())) {
        if (*seen != pid) throw_gone(pid);
    } else if (!linux_account::proc_is_ours()) {
        throw_gone(pid);
    }
    const std::uint64_t start = live_start_time(pid);
    // Alive after the read: the start time read belongs to the process
    // that the pidfd holds (a pid is not reused before its reaping).
    if (pidfd_exited(pidfd.get(), 0)) throw_gone(pid);
    return std::make_unique<PidfdHandle>(std::move(pidfd), pid, start);
}

std::unique_ptr<ProcessHandle> open_process_without_pidfd(Pid pid) {
    // kill(2) takes our own namespace's pids: those of another's /proc name
    // other processes.
    if (pid <= 0 || !linux_account::proc_is_ours()) throw_gone(pid);
    const std::uint64_t start = live_start_time(pid);
    if (::kill(static_cast<pid_t>(pid), 0) != 0) throw_signal_error(pid, "open", errno);
    return std::make_unique<PidHandle>(pid, start);
}

}  // namespace quorvel::platform::linux_control
