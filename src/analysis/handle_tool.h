// The external handle tool as a source of holders.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/process_info.h"
#include "platform/processes.h"
#include "platform/runner.h"

namespace quorvel {

inline const std::string kHandleProgram = "handle.exe";
inline constexpr std::chrono::milliseconds kHandleTimeout{10000};

// Reads holders from the tool's output text (lines separated by '\n').
std::vector<process_info> parse_handle_output(const std::string& text);

// Cuts output that arrives in pieces into lines, at LF, CR LF and a lone CR,
// wherever the pieces were cut. Keeps only the unfinished line.
class HandleOutputLines {
public:
    using LineSink = std::function<void(std::string_view line)>;
    // Hands each line finished in `piece` to `on_line`, without its ending.
    void feed(std::string_view piece, const LineSink& on_line);
    // Hands over the last line, when the output did not end with a line end.
    void finish(const LineSink& on_line);
    // Where the line being handed over starts, in bytes from the output's start.
    std::size_t line_start() const { return line_start_; }

private:
    void hand_over(std::string_view tail, const LineSink& on_line);

    std::string partial_;
    bool after_cr_ = false;
    std::size_t line_start_ = 0;
};

// Runs the tool on `target` and returns the holders it names, parsing its
// output as it arrives: one record per pid (the first line naming it wins),
// each with `source` handle_tool and no identity yet (discovery hands the
// pids to the pass that ends its scan, ProcessFacility::identify). Never
// throws: a missing tool and a time-out give an empty list silently; any
// other failure writes one "Error using handle.exe: " line to standard output.
// Blocks for at most `timeout` plus the time to end the tool.
// `program` is the tool as platform::handle_tool_program names it.
std::vector<process_info> find_processes_with_handle(platform::ProgramRunner& runner, const std::string& target,
                                                     std::chrono::milliseconds timeout = kHandleTimeout,
                                                     const std::string& program = kHandleProgram);

}  // namespace quorvel
