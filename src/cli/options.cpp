/*
 * Reads the quorvel-check command line in a single pass. Options come until the first operand or
 * "--". Most errors are only recorded, so that a later --help or --version still wins. Options
 * that do not go together are checked afterwards, and then exactly one PATH is required.
 * parse_seconds checks --wait's value. wants_json does a lighter scan so that even a bad command
 * line can answer in JSON. exit_status maps a verdict to the program's status.
 */
#include "cli/options.h"

#include <cmath>
#include <cstdlib>

namespace quorvel::cli {
namespace {

// The longest wait: about 31,700 years, far beyond any wait, well inside the
// clock's range.
constexpr double kMaxWaitSeconds = 1e12;

// Milliseconds in "12", "0.5", "3." or ".25"; absent for anything else.
std::optional<std::chrono::milliseconds> parse_seconds(const std::string& text) {
    // Only digits and at most one dot are accepted, so signs, exponents, spaces, "inf" and "nan"
    // never reach strtod.
    bool digit = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c == '.' && !point) point = true;
        else return std::nullopt;
    }
    // An empty string or a lone "." has no digit and is rejected.
    if (!digit) return std::nullopt;
    const double seconds = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(seconds) || seconds > kMaxWaitSeconds) return std::nullopt;
    // Rounded up to whole milliseconds, so a tiny positive wait never becomes zero: "0.0015" gives
    // 1.5 ms, which becomes 2 ms. "0" gives 0 ms.
    return std::chrono::milliseconds(static_cast<long long>(std::ceil(seconds * 1000.0)));
}

// Every failure carries the program's prefix and the hint to try --help; there are no options
// then.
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
        // A lone "-" or any text not starting with "-" is an operand. Once an operand is seen,
        // every later argument, "--json" included, is an operand too. A second one therefore fails
        // as "one PATH only".
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            // path_index records where the first operand stands, counted among the arguments after
            // the program's name.
            if (operands.empty()) first_operand = index;
            operands.push_back(arg);
            options_done = true;
        } else if (arg == "--") {
            options_done = true;
        } else if (arg == "--help") {
            options.action = Options::Action::help;
            // Returns at once: later arguments, earlier recorded errors and a missing PATH are all
            // ignored. The same holds for --version.
            return {options, {}};
        } else if (arg == "--version") {
            options.action = Options::Action::version;
            return {options, {}};
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--yes") {
            options.yes = true;
        } else if (arg.rfind("--release=", 0) == 0) {
            // 10 is the length of "--release=". A repeated --release overwrites the earlier value.
            const std::string how = arg.substr(10);
            if (how == "end") options.release = Options::Release::end;
            else if (how == "close") options.release = Options::Release::close;
            else if (bad.empty()) bad = "--release is 'end' or 'close', not '" + how + "'";
        } else if (arg == "--wait") {
            options.wait = true;
            // A bare --wait after --wait=N drops the limit, so the last wait option wins.
            options.wait_limit.reset();
        } else if (arg.rfind("--wait=", 0) == 0) {
            const std::string seconds = arg.substr(7);
            const auto limit = parse_seconds(seconds);
            if (!limit && bad.empty()) {
                // Tells a value that is number-shaped but too large ("5000000000000") from one
                // that is not a number at all ("2e12", "1.2.3" or empty), so each gets its own
                // message.
                const bool number = !seconds.empty() && seconds.find_first_not_of("0123456789.") == std::string::npos &&
                                    seconds.find_first_of("0123456789") != std::string::npos &&
                                    seconds.find('.') == seconds.rfind('.');
                bad = number ? "--wait is at most 1000000000000 seconds, not '" + seconds + "'"
                             : "--wait needs a number of seconds, not '" + seconds + "'";
            }
            options.wait = true;
            // An invalid value leaves the limit absent, but the recorded error makes the parse
            // fail anyway.
            options.wait_limit = limit;
        } else if (bad.empty()) {
            bad = "unknown option '" + arg + "'";
        }
    }
    // Checked only after the loop, so option order does not matter. Only the first problem is
    // reported, whether it came from a single option or from this combination check.
    if (bad.empty() && options.wait && options.release != Options::Release::none)
        bad = "--wait and --release do not go together";
    if (bad.empty() && options.yes && options.release == Options::Release::none) bad = "--yes goes with --release";
    if (!bad.empty()) return failure(bad);
    if (operands.empty()) return failure("missing PATH");
    if (operands.size() > 1) return failure("one PATH only; unexpected '" + operands[1] + "'");
    options.path = operands[0];
    options.path_index = first_operand;
    return {options, {}};
}

// Stops at the first operand or "--", the same place parse_options stops reading options. Any
// "--json" after that point is part of the operands.
bool wants_json(const std::vector<std::string>& args) {
    for (const std::string& arg : args) {
        if (arg == "--json") return true;
        if (arg == "--" || arg.size() < 2 || arg[0] != '-') return false;
    }
    return false;
}

std::string usage_text() {
    return "usage: quorvel-check [--json] [--wait[=SECONDS]] [--] PATH\n"
           "       quorvel-check [--json] --release=end|close [--yes] [--] PATH\n"
           "       quorvel-check --help | --version\n"
           "Tells whether PATH (a file or folder) can be opened exclusively right now, and which\n"
           "processes hold it. Options come before PATH; \"--\" ends them (PATH may begin with '-').\n"
           "\n"
           "  --json             print one JSON object instead of the report: target, type,\n"
           "                     status (unlocked, locked, access_denied, not_verified),\n"
           "                     analysis_time, uninspected, unseen (the processes not\n"
           "                     inspected, by reason, and whether some are hidden from this\n"
           "                     account) and the holders with what\n"
           "                     each has of the target. Text that is not valid UTF-8 has each\n"
           "                     invalid byte replaced by U+FFFD; a value the system did not\n"
           "                     give is null. A failure is one object too:\n"
           "                     {\"error\": ..., \"analysis_time\": ...}.\n"
           "  --wait[=SECONDS]   wait until PATH can be opened exclusively (at most SECONDS,\n"
           "                     default no limit), checking again whenever it is closed and at\n"
           "                     least once a second; then print the final verdict.\n"
           "  --release=end      free PATH by ending the processes that hold it, as Force\n"
           "                     Release does (a terminate request, then a kill after 5 s);\n"
           "                     prints what became of each, then the verdict after it.\n"
           "                     A release never ends Quorvel itself, system processes, a\n"
           "                     process that changed, the processes quorvel-check runs under\n"
           "                     (its shell, its console) or the other ends of its output (a\n"
           "                     pipeline's reader). It names plainly in its question, and ends\n"
           "                     only on yes: the processes the window runs under, the\n"
           "                     processes of a terminal session (a login shell, tmux or\n"
           "                     screen, a terminal emulator, sshd), a login session's own\n"
           "                     services, and a holder only handle.exe names; under --yes\n"
           "                     nobody is asked, and these are left and said.\n"
           "  --release=close    free PATH by closing the holders' handles, leaving them\n"
           "                     running (Windows only); prints what became of each handle.\n"
           "  --yes              release without asking; without it the holders are listed\n"
           "                     and \"Proceed? [y/N]\" asked on the terminal (not standard\n"
           "                     output) when standard input is a terminal.\n"
           "  --help             show this text.\n"
           "  --version          show the version.\n"
           "\n"
           "Exit status:\n"
           "  0  unlocked\n"
           "  1  locked (with --wait: still locked when the time ran out)\n"
           "  2  invalid path, bad command line or failure\n"
           "  3  access denied: nothing holds it, but it cannot be opened for writing\n"
           "  4  not verified: no holder found, but not every process could be inspected\n"
           "With --release: 0 when PATH is free afterwards, 1 when it is still locked, 2 on\n"
           "failure (or when asked to release without --yes and no terminal to ask).\n";
}

// Each non-unlocked verdict has its own code; unlocked, and any value that falls through the
// switch, gives 0.
int exit_status(const ProbeResult& result) {
    switch (result.verdict) {
        case Verdict::access_denied: return kExitAccessDenied;
        case Verdict::locked: return kExitLocked;
        case Verdict::not_verified: return kExitUninspected;
        case Verdict::unlocked: break;
    }
    return kExitUnlocked;
}

}  // namespace quorvel::cli
