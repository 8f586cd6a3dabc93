// The question on a terminal, the same on every system: written through the
// system's own console output, answered on standard input.
#include <cstdio>

#include "platform/console.h"

namespace quorvel::platform {

std::optional<std::string> ask_on_terminal(const std::string& question) {
    write_out(stdout, question);
    std::fflush(stdout);
    std::string line;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c == '\n') return line;
        line += static_cast<char>(c);
    }
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace quorvel::platform
