// The two diagnostics that users never see in the window go to standard
// output, one whole line per write so that threads do not interleave.
#pragma once

#include <cstdio>
#include <string>

namespace quorvel {

void write_diagnostic_line(const std::string& line);

// Where the diagnostics go from now on (standard output until changed):
// quorvel-check --json keeps its standard output for the JSON object.
void send_diagnostics_to(std::FILE* stream);

}  // namespace quorvel
