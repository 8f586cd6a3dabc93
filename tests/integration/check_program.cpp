/*
 * Runs the quorvel-check program as a child process for integration tests. TypedTerminal opens a
 * pseudo-terminal, types any text ahead, and has a background thread gather all the program
 * writes, answering the "Proceed? [y/N] " prompt once with a fixed answer. CheckRun spawns the
 * program with PATH naming only an empty folder, standard input opened from a given path (a
 * /dev/pts/ path starts a new session), standard output sent to a file, /dev/full, a closed
 * descriptor or a pipe without a reader, and standard error to a file. finish waits for exit and
 * returns the status and both captured files; watching looks in /proc for an inotify descriptor.
 */
#include "check_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern char** environ;

namespace quorvel::testing {
namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The environment of this process with PATH naming only an empty folder: the
// program finds no handle tool, whatever the machine has installed.
std::vector<std::string> environment_without_tools(const std::string& empty_folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + empty_folder);
    return env;
}

}  // namespace

TypedTerminal::TypedTerminal(const std::string& answer, const std::string& typed_ahead) : answer_(answer) {
    // Non-blocking, so take_output's read loop ends once the output is drained instead of waiting
    // for more.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal");
    name_ = ::ptsname(master_);
    // Opened here too, so that what is typed waits for the program.
    slave_ = ::open(name_.c_str(), O_RDWR | O_NOCTTY);
    if (slave_ < 0 || (!typed_ahead.empty() && ::write(master_, typed_ahead.data(), typed_ahead.size()) !=
                                                   static_cast<ssize_t>(typed_ahead.size())))
        throw std::runtime_error("cannot type on the pseudo-terminal");
    // Polls every 50 ms until stop_ is set.
    reader_ = std::thread([this] {
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) take_output();
        }
    });
}

TypedTerminal::~TypedTerminal() {
    // stop_ is set and the thread joined before the descriptors close, so the thread never polls a
    // closed descriptor.
    stop_ = true;
    reader_.join();
    ::close(slave_);
    ::close(master_);
}

void TypedTerminal::take_output() {
    // Both the reader thread and shown call this; the mutex keeps their reads and the growing text
    // apart.
    const std::lock_guard<std::mutex> lock(mutex_);
    char buffer[4096];
    for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;)
        seen_.append(buffer, static_cast<std::size_t>(n));
    // The prompt is searched in all text gathered so far, so it is found even when split across
    // reads; answered_ keeps the answer to a single write.
    if (!answered_ && seen_.find("Proceed? [y/N] ") != std::string::npos) {
        answered_ = true;
        if (::write(master_, answer_.data(), answer_.size()) != static_cast<ssize_t>(answer_.size()))
            throw std::runtime_error("cannot type on the pseudo-terminal");
    }
}

std::string TypedTerminal::shown() {
    // Drains pending output first, so the copy returned includes all written up to this call.
    take_output();
    const std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

CheckRun::CheckRun(const std::vector<std::string>& args, const std::string& cwd, const std::string& input,
                   Output output, bool controlling) {
    std::vector<std::string> env = environment_without_tools(streams_.dir("no-tools"));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Only a path with the /dev/pts/ prefix counts as a terminal.
    const bool terminal = input.rfind("/dev/pts/", 0) == 0;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own, in which the first terminal it opens becomes
    // its controlling terminal.
    short flags = terminal ? POSIX_SPAWN_SETSID : 0;
    // SIGPIPE as a shell leaves it, whatever this test runner does with it.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // Default SIGPIPE here makes the first write to the pipe kill the program, which finish
    // reports as 128 plus the signal number.
    if (output == Output::pipe_reader_gone) {
        posix_spawnattr_setsigdefault(&attributes, &pipe_signal);
        flags |= POSIX_SPAWN_SETSIGDEF;
    }
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without O_NOCTTY, opening the terminal in the child's new session makes it the controlling
    // terminal.
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDWR | (terminal && controlling ? 0 : O_NOCTTY), 0);
    int pipe_ends[2] = {-1, -1};
    switch (output) {
        case Output::file:
            posix_spawn_file_actions_addopen(&actions, 1, out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            break;
        case Output::full_disk: posix_spawn_file_actions_addopen(&actions, 1, "/dev/full", O_WRONLY, 0); break;
        case Output::closed: posix_spawn_file_actions_addclose(&actions, 1); break;
        case Output::pipe_nobody_reads:
        case Output::pipe_reader_gone:
            // Both ends are close-on-exec; dup2 onto descriptor 1 gives the child a copy without
            // that flag.
            if (::pipe2(pipe_ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
            ::close(pipe_ends[0]);  // the reader is gone before the program starts
            posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
            break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv{const_cast<char*>(QUORVEL_CHECK_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A reader gone with SIGPIPE ignored (as many services run): the program
    // inherits the ignored signal and its write fails with EPIPE.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    // An ignored disposition survives exec, so it is set in this process just around the spawn and
    // restored right after.
    if (output == Output::pipe_nobody_reads) ::sigaction(SIGPIPE, &ignore, &before);
    const int rc = ::posix_spawn(&pid_, QUORVEL_CHECK_PROGRAM, &actions, &attributes, argv.data(), envp.data());
    if (output == Output::pipe_nobody_reads) ::sigaction(SIGPIPE, &before, nullptr);
    // Closing this process's write end leaves the child with the only one.
    if (pipe_ends[1] >= 0) ::close(pipe_ends[1]);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw std::runtime_error("cannot start quorvel-check");
}

CheckRun::~CheckRun() {
    // A child never reaped is killed and reaped here.
    if (!done_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool CheckRun::watching() const {
    std::error_code ec;
    // Errors, such as the process having exited, end the search and give false.
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
        std::error_code link_ec;
        if (std::filesystem::read_symlink(e.path(), link_ec).string() == "anon_inode:inotify") return true;
    }
    return false;
}

bool CheckRun::running() {
    // Reaping happens at most once; done_ keeps the pid from being waited on again.
    if (!done_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) done_ = true;
    return !done_;
}

ProgramOutcome CheckRun::finish(std::chrono::milliseconds deadline) {
    if (!wait_until([&] { return !running(); }, deadline)) throw std::runtime_error("quorvel-check did not finish");
    ProgramOutcome outcome;
    // Example: a program killed by SIGKILL (9) reports 137.
    outcome.status = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    outcome.out = slurp(out_path());
    outcome.err = slurp(err_path());
    return outcome;
}

}  // namespace quorvel::testing
