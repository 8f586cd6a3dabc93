// quorvel-check [--json] [--wait[=SECONDS]] [--] PATH: the window's analysis
// from a terminal or a script (cli/run.h does the work).
//
// Prints the same report the window appends after an analysis (or, with
// --json, one JSON object) and answers with its exit status: 0 unlocked,
// 1 locked, 2 no valid target, a bad command line or a failure (then the
// error report is printed instead), 3 access denied, 4 not verified: no
// holder found, but not every process could be inspected.
#include <cstdio>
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
    // Reports go out byte for byte: no CR before each LF.
    platform::use_binary_stdout();
    const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
    const std::vector<std::string> options(args.begin() + (args.empty() ? 0 : 1), args.end());
    // With --json, standard output carries the one JSON object and nothing
    // else.
    if (const auto parsed = cli::parse_options(options); parsed.options && parsed.options->json)
        send_diagnostics_to(stderr);
    cli::CheckOutput output;
    const int status = cli::run(options, output, cli::CheckServices::system(QUORVEL_VERSION));
    if (!output.out.empty()) platform::write_out(stdout, output.out);
    if (!output.err.empty()) platform::write_out(stderr, output.err);
    return status;
}
