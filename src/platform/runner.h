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

namespace quorvel::platform {

struct RunResult {
    int exit_status = 0;     // the program's exit code; nonzero also when it died by a signal
    std::string output;      // raw bytes of standard output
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

// Decodes bytes in the system's default text encoding into UTF-8, with CR LF
// and lone CR turned into LF. Throws PlatformError when the bytes are not
// valid text in that encoding.
std::string decode_system_text(const std::string& bytes);

}  // namespace quorvel::platform
