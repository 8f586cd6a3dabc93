// Runs an external program by name, without a shell.
//
// The program is looked up in the folders that PATH names, and only there:
// never in the current folder, nor beside this application.
//
// run() and stream() block the calling thread until the program exits or
// `timeout` expires, whichever comes first; on expiry the program and whatever
// it started are ended and reaped before TimeoutExpired is thrown. Once the
// program has exited, whatever it left running is ended too, and the call
// returns with the output read by then. Standard error is discarded.
// Standard output is handed over up to kMaxCapturedOutput bytes; a program
// that writes more is ended and a PlatformError is thrown.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Callers read a program's output with decode_system_text.
#include "platform/text.h"

namespace quorvel::platform {

struct RunResult {
    int exit_status = 0;  // the program's exit code; nonzero also when it died by a signal
    std::string output;   // raw bytes of standard output
    std::string errors;   // raw bytes of standard error, where the caller asked to keep it
};

// How much of a program's standard error run_keeping_errors keeps.
inline constexpr std::size_t kMaxKeptErrors = 64 * 1024;

inline constexpr std::size_t kMaxCapturedOutput = 64 * 1024 * 1024;

class ProgramRunner {
public:
    // Receives standard output in pieces as it arrives (raw bytes, cut
    // anywhere, a line included).
    using OutputSink = std::function<void(std::string_view piece)>;

    virtual ~ProgramRunner() = default;

    // Captures standard output whole. Throws ProgramNotFound when the program
    // is not on the search path, TimeoutExpired on expiry, PlatformError on
    // any other failure.
    virtual RunResult run(const std::string& program, const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout) {
        RunResult result;
        result.exit_status = stream(program, args, timeout, [&](std::string_view piece) { result.output += piece; });
        return result;
    }

    // As run(), keeping the start of standard error too (up to
    // kMaxKeptErrors bytes), for a program whose failure the user must read.
    // A runner that cannot keeps none.
    virtual RunResult run_keeping_errors(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds timeout) {
        return run(program, args, timeout);
    }

    // The same, handing the output to `on_output` as it is read instead of
    // keeping it; returns the exit status. An exception from `on_output` ends
    // the program and propagates. A runner overrides at least one of the two.
    virtual int stream(const std::string& program, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout, const OutputSink& on_output) {
        RunResult result = run(program, args, timeout);
        if (!result.output.empty()) on_output(result.output);
        return result.exit_status;
    }
};

std::shared_ptr<ProgramRunner> system_program_runner();

// The file the system's runner would start for `program`: a name with a
// folder in it as it stands, a bare name from the PATH folders by the rule
// above. Throws ProgramNotFound when there is none, PlatformError when the
// one found may not be run.
std::string find_program(const std::string& program);

// The handle tool an analysis may ask for a target's holders: a name the
// runner looks up, or a full path; absent where none may be run. Linux:
// never (it is a Windows program; one found there is someone's stand-in).
// Windows: "handle.exe" from the PATH folders; with administrator rights
// only one whose file and folder only administrators (and the system) may
// change, by its full path. Looked up at each call.
std::optional<std::string> handle_tool_program();

}  // namespace quorvel::platform
