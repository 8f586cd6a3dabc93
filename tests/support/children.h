// Child processes for tests: the holder program, started and waited for.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace quorvel::testing {

// Path of the holder program built beside the tests.
std::string holder_program();

// A running holder. Its standard input is a pipe: destroying the Child
// closes it, ends the process if still running and reaps it.
class Child {
public:
    // Starts `program` with `args`, optionally as `uid` (when >= 0), and waits
    // (with a deadline) for its "ready" line. Throws on failure.
    explicit Child(const std::vector<std::string>& args, const std::string& program = holder_program(), int uid = -1);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Reaps the child if it has exited; true when it has.
    bool exited();
    // Waits up to `deadline` for the child to exit and reaps it.
    bool wait_exit(std::chrono::milliseconds deadline);

private:
    pid_t pid_ = -1;
    int stdin_fd_ = -1;
    bool reaped_ = false;
};

// Polls `condition` until it holds or `deadline` passes.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline);

// Number of open descriptors of this process.
int open_descriptor_count();

}  // namespace quorvel::testing
