#include "cli/options.h"

#include <cmath>
#include <cstdlib>

namespace quorvel::cli {
namespace {

// Milliseconds in "12", "0.5", "3." or ".25"; absent for anything else.
std::optional<std::chrono::milliseconds> parse_seconds(const std::string& text) {
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !point) point = true;
        else return std::nullopt;
    }
    if (!digit) return std::nullopt;
    const double seconds = std::strtod(text.c_str(), nullptr);
    // About 31,700 years: far beyond any wait, well inside the clock's range.
    if (!std::isfinite(seconds) || seconds > 1e12) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

ParsedOptions failure(std::string message) { return {std::nullopt, "quorvel-check: " + message + " (try --help)"}; }

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args) {
    Options options;
    std::vector<std::string> operands;
    std::size_t first_operand = 0;
    std::string bad;  // the first wrong option, reported once --help has had its chance
    bool options_done = false;
    for (std::size_t index = 0; index < args.size(); ++index) {
        const std::string& arg = args[index];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            if (operands.empty()) first_operand = index;
            operands.push_back(arg);
            options_done = true;
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--help") {
            options.action = Options::Action::help;
            return {options, {}};
        } else if (arg == "--version") {
            options.action = Options::Action::version;
            return {options, {}};
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--wait") {
            options.wait = true;
            options.wait_limit.reset();
        } else if (arg.rfind("--wait=", 0) == 0) {
            const auto limit = parse_seconds(arg.substr(7));
            if (!limit && bad.empty()) bad = "--wait needs a number of seconds, not '" + arg.substr(7) + "'";
            options.wait = true;
            options.wait_limit = limit;
        } else if (bad.empty()) {
            bad = "unknown option '" + arg + "'";
        }
    }
    if (!bad.empty()) return failure(bad);
    if (operands.empty()) return failure("missing PATH");
    if (operands.size() > 1) return failure("one PATH only; unexpected '" + operands[1] + "'");
    options.path = operands[0];
    options.path_index = first_operand;
    return {options, {}};
}

std::string usage_text() {
    return "usage: quorvel-check [--json] [--wait[=SECONDS]] [--] PATH\n"
           "       quorvel-check --help | --version\n"
           "Tells whether PATH (a file or folder) can be opened exclusively right now, and which\n"
           "processes hold it. Options come before PATH; \"--\" ends them (PATH may begin with '-').\n"
           "\n"
           "  --json             print one JSON object instead of the report: target, type,\n"
           "                     status, analysis_time, uninspected and the holders with what\n"
           "                     each has of the target. Text that is not valid UTF-8 has each\n"
           "                     invalid byte replaced by U+FFFD; a value the system did not\n"
           "                     give is null.\n"
           "  --wait[=SECONDS]   wait until PATH can be opened exclusively (at most SECONDS,\n"
           "                     default no limit), checking again whenever it is closed and at\n"
           "                     least once a second; then print the final verdict.\n"
           "  --help             show this text.\n"
           "  --version          show the version.\n"
           "\n"
           "Exit status:\n"
           "  0  unlocked\n"
           "  1  locked (with --wait: still locked when the time ran out)\n"
           "  2  invalid path, bad command line or failure\n"
           "  3  access denied: nothing holds it, but it cannot be opened for writing\n"
           "  4  no holder found, but not every process could be inspected\n";
}

int exit_status(const ProbeResult& result) {
    if (result.verdict == Verdict::access_denied) return kExitAccessDenied;
    if (result.is_locked || result.verdict == Verdict::locked) return kExitLocked;
    if (result.uninspected > 0 && !result.witnessed) return kExitUninspected;
    return kExitUnlocked;
}

}  // namespace quorvel::cli
