/*
 * Helpers for the integration tests. They run a program in a forked child, with stdin read from
 * /dev/null and stdout and stderr captured in temporary files, inside a chosen folder, and kill it
 * once a deadline passes; `check` wraps this for the checker program. `listed` and `listed_pids`
 * read the process lines of a report. The /proc readers turn errors into empty results, so a
 * process that has ended reads as holding nothing.
 */
#include "hostile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "children.h"

namespace quorvel::testing {

namespace fs = std::filesystem;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string listed(pid_t pid) { return "    PID: " + std::to_string(pid) + "\n"; }

// Every process a report lists.
std::set<pid_t> listed_pids(const std::string& report) {
    std::set<pid_t> pids;
    // The mark starts with a newline, so only whole lines count; "\n    PID: 42\n" yields 42,
    // because stol stops at the newline.
    const std::string mark = "\n    PID: ";
    for (size_t at = report.find(mark); at != std::string::npos; at = report.find(mark, at + 1))
        pids.insert(static_cast<pid_t>(std::stol(report.substr(at + mark.size()))));
    return pids;
}

// Runs `argv` (the program first) with its output streams in files, in
// `where`. A run past `deadline` is killed; `on_timeout` then runs before
// the wait for its end (to release whatever it is stuck on).
Outcome run(const std::vector<std::string>& argv, const WorkingDir& where, std::chrono::milliseconds deadline,
            const std::function<void()>& on_timeout) {
    TempDir streams;
    const std::string out = streams.path() + "/out", err = streams.path() + "/err";
    // O_CLOEXEC keeps these descriptors out of the executed program, except the copies dup2 places
    // on 0, 1 and 2.
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out_fd < 0 || err_fd < 0 || null_fd < 0) throw std::runtime_error("cannot open the output files");
    std::vector<char*> args;
    // The argument array is built before fork, so the child only calls dup2, chdir, execv and
    // _exit.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(null_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        // The descriptor applies before the name, so a relative `path` resolves from it. Status
        // 126 means the folder change failed; 127 means execv failed. execv does no PATH search,
        // so argv[0] must be a path.
        if (where.fd >= 0 && ::fchdir(where.fd) != 0) _exit(126);
        if (!where.path.empty() && ::chdir(where.path.c_str()) != 0) _exit(126);
        ::execv(args[0], args.data());
        _exit(127);
    }
    ::close(out_fd);
    ::close(err_fd);
    ::close(null_fd);
    Outcome outcome;
    outcome.pid = pid;
    int status = 0;
    // Polls until waitpid reaps the child or the deadline passes.
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, deadline)) {
        outcome.timed_out = true;
        ::kill(pid, SIGKILL);
        // A process stuck in an uninterruptible wait dies only once released, so on_timeout runs
        // before the blocking waitpid.
        if (on_timeout) on_timeout();
        ::waitpid(pid, &status, 0);
    }
    // A death by signal maps to 128 plus the signal, as shells report it: SIGKILL (9) gives 137.
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
}

Outcome check(const std::string& path, const WorkingDir& where) { return run({QUORVEL_CHECK_PROGRAM, path}, where); }

bool is_root() { return ::geteuid() == 0; }

// The answer for a target nobody holds and no kernel witness settles:
// UNLOCKED, or NOT VERIFIED where some process hides its files even from us.
void expect_free(const Outcome& o, bool kernel_may_answer) {
    // The report must carry the status line matching the expected code.
    const int status = unwitnessed_unlocked_status(kernel_may_answer);
    EXPECT_EQ(o.status, status) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, status == kUnlocked ? kUnlockedStatus : kNotVerifiedStatus)) << o.out;
}

std::string link_of(const std::string& path) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    // An unreadable link, for example of an ended process, yields an empty string.
    return ec ? std::string() : target.string();
}

std::vector<std::string> task_dirs(pid_t pid) {
    std::vector<std::string> dirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        dirs.push_back(e.path().string());
    return dirs;
}

// Targets of the descriptors under `dir` (a /proc/PID or /proc/PID/task/TID).
std::set<std::string> fd_targets(const std::string& dir) {
    std::set<std::string> targets;
    std::error_code ec;
    // Links that cannot be read all add a single empty string.
    for (const auto& e : fs::directory_iterator(dir + "/fd", ec)) targets.insert(link_of(e.path().string()));
    return targets;
}

bool process_table_has(pid_t pid, const std::string& path) {
    // Reads only the main fd table; some_task_has checks each thread's.
    return fd_targets("/proc/" + std::to_string(pid)).count(path) > 0;
}

bool some_task_has(pid_t pid, const std::string& path) {
    for (const auto& t : task_dirs(pid))
        if (fd_targets(t).count(path) > 0) return true;
    return false;
}

bool some_task_works_in(pid_t pid, const std::string& dir) {
    for (const auto& t : task_dirs(pid))
        if (link_of(t + "/cwd") == dir) return true;
    return false;
}

char state_of(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    // The process name may contain ')', so the last one is used: "7 (a) b) S 1" gives 'S'. An
    // unreadable file gives '?'.
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool maps_mention(pid_t pid, const std::string& text) {
    // Checks the maps of every thread.
    for (const auto& t : task_dirs(pid))
        if (contains(slurp(t + "/maps"), text)) return true;
    return false;
}

}  // namespace quorvel::testing
