// A process load for the benchmarks: N processes holding M open files each,
// one of which also holds the target file and one of which works in the
// target folder. The processes are forks of the caller that wait on a pipe,
// so they end when the Load is destroyed (or the caller dies).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quorvel::bench {

struct LoadShape {
    int processes = 200;
    int files_per_process = 250;
};

class Load {
public:
    // Creates the files under a fresh temporary folder and starts the
    // processes; returns when every one of them holds its files. Throws on
    // failure.
    explicit Load(const LoadShape& shape);
    ~Load();
    Load(const Load&) = delete;
    Load& operator=(const Load&) = delete;

    const std::string& target_folder() const { return target_folder_; }
    const std::string& target_file() const { return target_file_; }
    pid_t holder_pid() const { return holder_pid_; }
    pid_t worker_pid() const { return worker_pid_; }
    int process_count() const { return static_cast<int>(pids_.size()); }

private:
    std::string root_;
    std::string target_folder_;
    std::string target_file_;
    std::vector<pid_t> pids_;
    pid_t holder_pid_ = -1;
    pid_t worker_pid_ = -1;
    int release_fd_ = -1;  // write end of the pipe the processes wait on
};

// Raises this process's soft limit on open files to at least `wanted`
// (bounded by the hard limit). Returns the new soft limit.
long raise_open_file_limit(long wanted);

}  // namespace quorvel::bench
