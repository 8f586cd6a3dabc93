// Runs an external program by name, without a shell.
//
// run() blocks the calling thread until the program exits or `timeout`
// expires, whichever comes first; on expiry the program and whatever it
// started are ended and reaped before TimeoutExpired is thrown. Standard
// error is discarded. Standard output is captured whole, up to
// kMaxCapturedOutput bytes; a program that writes more is ended and a
// PlatformError is thrown.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Callers read a program's output with decode_system_text.
#include "platform/text.h"

namespace quorvel::platform {

struct RunResult {
    int exit_status = 0;  // the program's exit code; nonzero also when it died by a signal
    std::string output;   // raw bytes of standard output
};

inline constexpr std::size_t kMaxCapturedOutput = 64 * 1024 * 1024;

class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    // Throws ProgramNotFound when the program is not on the search path,
    // TimeoutExpired on expiry, PlatformError on any other failure.
    virtual RunResult run(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) = 0;
};

std::shared_ptr<ProgramRunner> system_program_runner();

}  // namespace quorvel::platform
