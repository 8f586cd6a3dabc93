// The program runner on POSIX systems: posix_spawn, a pipe for standard
// output, poll with one deadline over the whole run.
//
// The program starts in a process group of its own, so that on expiry the
// tool and everything it started can be ended with one signal. Every
// descriptor we create is close-on-exec: analyses on other threads may spawn
// at the same moment, and a pipe end inherited by someone else's child would
// keep our pipe open long after our tool has finished.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/deadline.h"
#include "platform/errors.h"
#include "platform/linux/process_control.h"
#include "platform/linux/unique_fd.h"
#include "platform/runner.h"

extern char** environ;

namespace quorvel::platform {
namespace {

// Once the tool has exited, we read what is still in the pipe for at most
// this long; whatever it left behind (and may still be writing) is ended then.
constexpr std::chrono::milliseconds kDrainAfterExit{50};
// Without a pidfd we look this often whether the program has exited.
constexpr std::chrono::milliseconds kExitPollInterval{20};

std::string errno_text(int error) { return std::strerror(error); }

int exit_status_of(int wait_status) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 128;
}

// The spawned program's process, group and exit, with the one rule that
// matters on every way out: its group is ended and the program reaped before
// we return. The program is reaped only after its group has been signalled:
// until then its pid, and so its group id, cannot pass to another process.
class SpawnedProgram {
public:
    // A pidfd becomes readable when the process exits, which lets one poll()
    // wait for output and for the exit together. Without one (old kernels, a
    // sandbox that forbids it) we look at the process between short polls.
    explicit SpawnedProgram(pid_t pid) : pid_(pid), pidfd_(linux_control::open_pidfd(pid)) {}
    ~SpawnedProgram() {
        if (reaped_) return;
        try {
            end_group_and_reap();
        } catch (const PlatformError&) {
            // Reaped behind our back: nothing of ours is left to wait for.
        }
    }
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    // Readable once the program has exited; -1 when the kernel has no pidfds.
    int pidfd() const { return pidfd_.get(); }

    // True once the program has exited; it is left unreaped.
    bool exited() {
        siginfo_t info{};
        int rc;
        do {
            rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
        } while (rc < 0 && errno == EINTR);
        if (rc < 0) {
            // ECHILD: the process has been reaped behind our back (SIGCHLD
            // ignored by the application); its status is lost.
            const int error = errno;
            reaped_ = true;
            ::kill(-pid_, SIGKILL);
            throw PlatformError("cannot read the exit status of the program: " + errno_text(error));
        }
        return info.si_pid == pid_;
    }

    // SIGKILL to the whole group, and to the program itself in case it moved
    // to a group of its own; then reap it. Returns its exit status, or -1
    // for a program still running with rights we lack (what pkexec runs
    // runs as root): we may not end it, and waiting for it could block for
    // ever, so it is left behind unreaped.
    int end_group_and_reap() {
        ::kill(-pid_, SIGKILL);
        if (::kill(pid_, SIGKILL) != 0 && errno == EPERM && !exited()) {
            reaped_ = true;
            pidfd_.reset();
            return -1;
        }
        int status = 0;
        pid_t got;
        do {
            got = ::waitpid(pid_, &status, 0);
        } while (got < 0 && errno == EINTR);
        reaped_ = true;
        pidfd_.reset();
        if (got != pid_) throw PlatformError("cannot read the exit status of the program: " + errno_text(errno));
        return exit_status_of(status);
    }

private:
    pid_t pid_;
    UniqueFd pidfd_;
    bool reaped_ = false;
};

class SpawnAttributes {
public:
    SpawnAttributes() {
        if (int rc = ::posix_spawn_file_actions_init(&actions_)) throw PlatformError("posix_spawn: " + errno_text(rc));
        if (int rc = ::posix_spawnattr_init(&attr_)) {
            ::posix_spawn_file_actions_destroy(&actions_);
            throw PlatformError("posix_spawn: " + errno_text(rc));
        }
    }
    ~SpawnAttributes() {
        ::posix_spawnattr_destroy(&attr_);
        ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    void prepare(int stdout_fd, int stderr_fd) {
        check(::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0));
        check(::posix_spawn_file_actions_adddup2(&actions_, stdout_fd, 1));
        if (stderr_fd >= 0) check(::posix_spawn_file_actions_adddup2(&actions_, stderr_fd, 2));
        else check(::posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0));
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
        // Descriptors that the application (or a library in it) opened
        // without close-on-exec stay ours: the tool gets its three and no more.
        check(::posix_spawn_file_actions_addclosefrom_np(&actions_, 3));
#endif

        // A group of its own (pgid = its pid); a clean signal mask, and the
        // signals this program may ignore (a GUI often ignores SIGPIPE) back
        // to their defaults, so the tool behaves as it would from a shell.
        sigset_t empty, defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
            sigaddset(&defaults, sig);
        check(::posix_spawnattr_setpgroup(&attr_, 0));
        check(::posix_spawnattr_setsigmask(&attr_, &empty));
        check(::posix_spawnattr_setsigdefault(&attr_, &defaults));
        check(
            ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attr() const { return &attr_; }

private:
    static void check(int rc) {
        if (rc != 0) throw PlatformError("posix_spawn: " + errno_text(rc));
    }
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attr_;
};

// Standard error goes to `stderr_fd`, or nowhere when it is -1.
pid_t spawn(const std::string& program, const std::vector<std::string>& args, int stdout_fd, int stderr_fd) {
    if (program.empty()) throw ProgramNotFound("no program name given");
    const std::string file = find_program(program);
    SpawnAttributes spawn_attributes;
    spawn_attributes.prepare(stdout_fd, stderr_fd);

    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, file.c_str(), spawn_attributes.actions(), spawn_attributes.attr(), argv.data(), environ);
    if (rc == ENOENT || rc == ENOTDIR) throw ProgramNotFound("program not found: " + program);
    if (rc == EACCES) throw PlatformError("cannot run " + file + ": permission denied");
    if (rc == ENOEXEC) throw PlatformError("cannot run " + file + ": not an executable format");
    if (rc != 0) throw PlatformError("cannot run " + file + ": " + errno_text(rc));
    return pid;
}

class PosixProgramRunner final : public ProgramRunner {
public:
    int stream(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
               const OutputSink& on_output) override {
        return stream_to(program, args, timeout, on_output, -1);
    }

    // Standard error into an anonymous file, read once the program is gone.
    RunResult run_keeping_errors(const std::string& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout) override {
        UniqueFd errors(::memfd_create("quorvel-errors", MFD_CLOEXEC));
        if (!errors) throw PlatformError("cannot create a file for the program's errors: " + errno_text(errno));
        RunResult result;
        result.exit_status = stream_to(
            program, args, timeout, [&](std::string_view piece) { result.output += piece; }, errors.get());
        result.errors.resize(kMaxKeptErrors);
        const ssize_t n = ::pread(errors.get(), result.errors.data(), result.errors.size(), 0);
        result.errors.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return result;
    }

private:
    int stream_to(const std::string& program, const std::vector<std::string>& args, std::chrono::milliseconds timeout,
                  const OutputSink& on_output, int stderr_fd) {
        const Clock::time_point deadline = Clock::now() + timeout;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw PlatformError("cannot create a pipe: " + errno_text(errno));
        UniqueFd read_end(fds[0]);
        UniqueFd write_end(fds[1]);

        SpawnedProgram child(spawn(program, args, write_end.get(), stderr_fd));
        write_end.reset();  // the child holds the only write end now

        std::size_t total = 0;
        bool eof = false;
        std::optional<Clock::time_point> stop_reading;  // set once the program has exited
        char buffer[64 * 1024];
        for (;;) {
            if (!stop_reading && child.exited()) stop_reading = Clock::now() + kDrainAfterExit;
            if (stop_reading && (eof || Clock::now() >= *stop_reading)) break;
            if (!stop_reading && Clock::now() >= deadline) {
                child.end_group_and_reap();
                throw TimeoutExpired("program " + program + " did not finish within " +
                                     std::to_string(timeout.count()) + " ms");
            }

            pollfd polled[2];
            nfds_t count = 0;
            if (!eof) polled[count++] = pollfd{read_end.get(), POLLIN, 0};
            const bool watch_exit = !stop_reading && child.pidfd() >= 0;
            if (watch_exit) polled[count++] = pollfd{child.pidfd(), POLLIN, 0};
            int wait_ms = milliseconds_until(stop_reading ? *stop_reading : deadline);
            if (!stop_reading && !watch_exit) wait_ms = std::min<int>(wait_ms, kExitPollInterval.count());

            const int ready = ::poll(polled, count, wait_ms);
            if (ready < 0 && errno != EINTR) {
                const int error = errno;
                throw PlatformError("poll failed: " + errno_text(error));  // child ended by its destructor
            }
            if (eof || ready <= 0 || polled[0].revents == 0) continue;

            const ssize_t n = ::read(read_end.get(), buffer, sizeof buffer);
            if (n > 0) {
                total += static_cast<std::size_t>(n);
                if (total > kMaxCapturedOutput) {
                    child.end_group_and_reap();
                    throw PlatformError("program " + program + " wrote more than " +
                                        std::to_string(kMaxCapturedOutput) + " bytes");
                }
                on_output(std::string_view(buffer, static_cast<std::size_t>(n)));
            } else if (n == 0) {
                eof = true;
            } else if (errno != EINTR && errno != EAGAIN) {
                const int error = errno;
                throw PlatformError("cannot read the program's output: " + errno_text(error));
            }
        }
        // The program has exited: nothing it started outlives the call.
        return child.end_group_and_reap();
    }
};

}  // namespace

// The program search of the shell and execvp: each PATH folder in turn, the
// first executable file wins. Only absolute folders count: an empty entry
// (which execvp reads as the current folder) or a relative one would let
// whoever can write the current folder choose the program we run. We search ourselves rather than leave it to
// posix_spawnp because that reports "permission denied" when some folder on
// PATH may not be searched (a PATH inherited from another user), and a
// missing tool must stay a missing tool. A file that is there but may not be
// run is still reported as such.
std::string find_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return program;
    const char* search = std::getenv("PATH");
    const std::string path = search ? search : "/bin:/usr/bin";  // execvp's default
    std::optional<std::string> not_executable;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        start = end + 1;
        if (folder.empty() || folder[0] != '/') continue;
        const std::string candidate = folder + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::faccessat(AT_FDCWD, candidate.c_str(), X_OK, AT_EACCESS) == 0) return candidate;
            if (!not_executable) not_executable = candidate;
        }
    }
    if (not_executable) throw PlatformError("cannot run " + *not_executable + ": permission denied");
    throw ProgramNotFound("program not found: " + program);
}

std::shared_ptr<ProgramRunner> system_program_runner() {
    static const std::shared_ptr<ProgramRunner> runner = std::make_shared<PosixProgramRunner>();
    return runner;
}

}  // namespace quorvel::platform

namespace quorvel::platform {

// handle.exe is a Windows program: on Linux a program of that name is no
// handle tool, and what it prints names no holder.
std::optional<std::string> handle_tool_program() { return std::nullopt; }

}  // namespace quorvel::platform
