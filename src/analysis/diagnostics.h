// The two diagnostics that users never see in the window go to standard
// output, one whole line per write so that threads do not interleave.
#pragma once

#include <string>

namespace quorvel {

void write_diagnostic_line(const std::string& line);

}  // namespace quorvel
