// The external handle tool as a source of holders.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "analysis/process_info.h"
#include "platform/runner.h"

namespace quorvel {

inline const std::string kHandleProgram = "handle.exe";
inline constexpr std::chrono::milliseconds kHandleTimeout{10000};

// Reads holders from the tool's output text (lines separated by '\n').
std::vector<process_info> parse_handle_output(const std::string& text);

// Runs the tool on `target` and returns the holders it names. Never throws:
// a missing tool and a time-out give an empty list silently; any other
// failure writes one "Error using handle.exe: " line to standard output.
// Blocks for at most `timeout` plus the time to end the tool.
std::vector<process_info> find_processes_with_handle(platform::ProgramRunner& runner, const std::string& target,
                                                     std::chrono::milliseconds timeout = kHandleTimeout);

}  // namespace quorvel
