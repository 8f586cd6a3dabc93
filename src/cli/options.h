// The command line of quorvel-check: what to do, and how to answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "analysis/process_info.h"

namespace quorvel::cli {

// Exit statuses of quorvel-check.
constexpr int kExitUnlocked = 0;
constexpr int kExitLocked = 1;
constexpr int kExitFailed = 2;  // no valid target, a bad command line, or a failure
constexpr int kExitAccessDenied = 3;
constexpr int kExitUninspected = 4;  // no holder found, but not every process could be inspected

struct Options {
    enum class Action { check, help, version };
    Action action = Action::check;
    bool json = false;
    bool wait = false;
    // With `wait`: how long at most; absent means no limit.
    std::optional<std::chrono::milliseconds> wait_limit;
    // --release=end|close: free the target (end its holders, or close their
    // handles); --yes: without asking.
    enum class Release { none, end, close };
    Release release = Release::none;
    bool yes = false;
    std::string path;
    // Where PATH stands among the arguments after the program's name.
    std::size_t path_index = 0;
};

// Either the options or a one-line reason the command line is wrong.
struct ParsedOptions {
    std::optional<Options> options;
    std::string error;
};

// Parses the arguments after the program's name:
//   [--json] [--wait[=SECONDS]] [--release=end|close [--yes]] [--] PATH
//   |  --help  |  --version
// Options come in any order before PATH; "--" ends them, so PATH may begin
// with '-'. A lone "-" is a path. --help or --version wins over the rest
// (nothing else is checked then). SECONDS is a non-negative decimal number.
ParsedOptions parse_options(const std::vector<std::string>& args);

// Whether --json is among the options of `args`, even when the command line
// is wrong otherwise (its error is then JSON too).
bool wants_json(const std::vector<std::string>& args);

// "usage: quorvel-check [--json] [--wait[=SECONDS]] [--] PATH\n" and the
// rest of --help.
std::string usage_text();

// The program's exit status for an analysis' answer.
int exit_status(const ProbeResult& result);

}  // namespace quorvel::cli
