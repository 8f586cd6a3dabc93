// quorvel-check [--json] [--wait[=SECONDS]] [--release=end|close [--yes]]
// [--] PATH: the window's analysis from a terminal or a script (cli/run.h
// does the work).
//
// Prints the same report the window appends after an analysis (or, with
// --json, one JSON object) and answers with its exit status: 0 unlocked,
// 1 locked, 2 no valid target, a bad command line or a failure (then the
// error report is printed instead), 3 access denied, 4 not verified: no
// holder found, but not every process could be inspected. A report that
// cannot be written is a failure too: no script takes an unwritten answer
// for a verdict.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/diagnostics.h"
#include "cli/options.h"
#include "cli/run.h"
#include "platform/console.h"

#ifndef QUORVEL_VERSION
#error "QUORVEL_VERSION comes from the build"
#endif

int main(int argc, char** argv) {
    using namespace quorvel;
    platform::reserve_standard_streams();
    // A reader that leaves early (`| head -1`) must not end us between the
    // work and its report: the write fails and is reported as such.
    platform::keep_running_when_reader_leaves();
    // Reports go out byte for byte: no CR before each LF.
    platform::use_binary_stdout();
    const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    const std::vector<std::string> options(args.begin() + (args.empty() ? 0 : 1), args.end());
    // With --json, standard output carries the one JSON object and nothing
    // else.
    if (const auto parsed = cli::parse_options(options); parsed.options && parsed.options->json)
        send_diagnostics_to(stderr);
    cli::CheckOutput output;
    int status = cli::run(options, output, cli::CheckServices::system(QUORVEL_VERSION));
    errno = 0;
    bool delivered = platform::write_out(stdout, output.out);
    // Closing is the last chance for the system to say the bytes did not
    // reach their file.
    delivered = std::fclose(stdout) == 0 && delivered;
    if (!delivered) {
        const int error = errno;
        output.err += "quorvel-check: cannot write the report to standard output";
        output.err += error != 0 ? std::string(": ") + std::strerror(error) + "\n" : std::string("\n");
        status = cli::kExitFailed;
    }
    if (!output.err.empty()) platform::write_out(stderr, output.err);
    return status;
}
