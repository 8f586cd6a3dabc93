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

// True when some live process (other than this one) refuses us its open
// files. The checker then cannot vouch for a folder, or for a file without a
// kernel witness, and says so: a clean answer exits 4 instead of 0. Some
// sandboxes run an init process that even root may not inspect.
bool some_process_hides_its_files();

// The exit status of quorvel-check for an unlocked target that no kernel
// witness settles: 0, or 4 when some process hides its files from us.
// `kernel_may_answer`: false where the check cannot ask the kernel (a
// stacked file system, a pid namespace of its own).
int unwitnessed_unlocked_status(bool kernel_may_answer = true);

}  // namespace quorvel::testing
