// quorvel-check as a function: the command line in, the text for standard
// output and standard error out, and the exit status. main() only connects
// it to the console; tests run it in-process over fakes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "platform/close_watch.h"
#include "release/release.h"

namespace quorvel::cli {

struct CheckServices {
    AnalysisServices analysis;
    std::function<std::unique_ptr<platform::CloseWatch>(const std::string&)> watch_closes = platform::watch_closes;
    std::string version;
    // --release: how long a holder has between the terminate request and the
    // kill; whether standard input is a terminal, and a question asked there
    // (shown at once; the line answered, absent at the end of the input).
    std::chrono::milliseconds grace_period = release::kGracePeriod;
    std::function<bool()> interactive;
    std::function<std::optional<std::string>(const std::string& question)> ask;
    // Whether this check was started with rights given for inspecting only
    // (through pkexec, whose polkit action is Inspect as Administrator): then
    // it never releases. Absent: no.
    std::function<bool()> inspect_only;
    // Whether the argument at `index` of the raw command line ended in a
    // backslash before its closing quote, which argv turned into a quote
    // (Windows; cmd completes a folder so). Absent: never.
    std::function<bool(std::size_t index)> argument_ends_in_escaped_quote;

    static CheckServices system(const std::string& version);
};

struct CheckOutput {
    std::string out, err;
};

// Runs the check for `args` (without the program's name). What would go to
// standard output and standard error is appended to `output`.
int run(const std::vector<std::string>& args, CheckOutput& output, const CheckServices& services);

}  // namespace quorvel::cli
