/*
 * Builds the benchmark's process load under a fresh temporary folder: a target file, a target
 * folder with a subfolder, and M numbered files, then N forked children that each open all M
 * files, send one byte on a shared ready pipe, and block reading a release pipe. The constructor
 * returns only after one byte per child; the destructor closes the release write end so every
 * child's read ends, reaps them, and removes the tree.
 */
#include "load.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace quorvel::bench {

// Only raises, never lowers, and caps at the hard limit: soft 1024, hard 4096, wanted 10064 sets
// 4096 and returns it, which main reads as too low; re-reading after setrlimit returns what the
// kernel kept even if the call failed.
long raise_open_file_limit(long wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    if (limit.rlim_cur != RLIM_INFINITY && static_cast<long>(limit.rlim_cur) < wanted) {
        limit.rlim_cur = (limit.rlim_max == RLIM_INFINITY || static_cast<long>(limit.rlim_max) > wanted)
                             ? static_cast<rlim_t>(wanted)
                             : limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    // An unlimited soft limit is reported as `wanted`, so a caller comparing against it sees
    // enough.
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<long>(limit.rlim_cur);
}

namespace {

// Body of one load process: opens its files, says so on `ready_fd`, and
// waits until the release pipe closes. Never returns.
[[noreturn]] void run_load_process(const std::vector<std::string>& files, const std::string* extra_file,
                                   const std::string* work_dir, int ready_fd, int release_fd) {
    // Any failed open or chdir turns the ready byte into 'e'; the descriptors opened are never
    // closed, since holding them is the load.
    int status = 0;
    for (const auto& f : files)
        if (::open(f.c_str(), O_RDONLY) < 0) status = 1;
    if (extra_file && ::open(extra_file->c_str(), O_RDONLY) < 0) status = 1;
    if (work_dir && ::chdir(work_dir->c_str()) != 0) status = 1;
    const char byte = status == 0 ? 'r' : 'e';
    if (::write(ready_fd, &byte, 1) != 1) _exit(1);
    ::close(ready_fd);
    char buf;
    // Returns only when every write end of the release pipe is closed, the parent's release_fd_
    // being the one left, or the parent dies.
    while (::read(release_fd, &buf, 1) > 0) {
    }
    // _exit skips the parent's exit handlers and stdio flushing inherited through fork.
    _exit(0);
}

}  // namespace

Load::Load(const LoadShape& shape) {
    std::string templ = (std::filesystem::temp_directory_path() / "quorvel-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
    const std::string load_dir = root_ + "/load";
    target_folder_ = root_ + "/target";
    target_file_ = target_folder_ + "/held.dat";
    std::filesystem::create_directories(load_dir);
    std::filesystem::create_directories(target_folder_ + "/sub");
    std::ofstream(target_file_) << "held";

    // Every process holds the same M files: what costs is the number of
    // descriptors, not of distinct files.
    std::vector<std::string> files;
    for (int i = 0; i < shape.files_per_process; ++i) {
        files.push_back(load_dir + "/f" + std::to_string(i));
        std::ofstream(files.back()) << i;
    }
    raise_open_file_limit(shape.files_per_process + 64);

    int release[2], ready[2];
    // O_CLOEXEC keeps these pipe ends out of programs the benchmark spawns, which could otherwise
    // hold the release write end open.
    if (::pipe2(release, O_CLOEXEC) != 0 || ::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    release_fd_ = release[1];
    // The holder and the worker sit in the middle of the load, so that a scan
    // in pid order meets them neither first nor last.
    const int holder_index = shape.processes / 2;
    // For 200 processes the holder is index 100 and the worker 101.
    const int worker_index = shape.processes / 2 + 1;
    const std::string work_dir = target_folder_ + "/sub";
    for (int i = 0; i < shape.processes; ++i) {
        const pid_t pid = ::fork();
        if (pid < 0) throw std::runtime_error("fork failed");
        // The child drops its release write end, or its own copy would keep its read from ever
        // ending.
        if (pid == 0) {
            ::close(release[1]);
            ::close(ready[0]);
            run_load_process(files, i == holder_index ? &target_file_ : nullptr,
                             i == worker_index ? &work_dir : nullptr, ready[1], release[0]);
        }
        pids_.push_back(pid);
        if (i == holder_index) holder_pid_ = pid;
        if (i == worker_index) worker_pid_ = pid;
    }
    ::close(release[0]);
    ::close(ready[1]);
    int failed = 0;
    // One byte per forked child, in any order; a failed read or an 'e' counts as a failure.
    for (int i = 0; i < shape.processes; ++i) {
        char byte = 0;
        if (::read(ready[0], &byte, 1) != 1 || byte != 'r') ++failed;
    }
    ::close(ready[0]);
    if (failed > 0) throw std::runtime_error(std::to_string(failed) + " load processes could not open their files");
}

Load::~Load() {
    ::close(release_fd_);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

}  // namespace quorvel::bench
