// The question on a terminal, the same on every system: written where the
// person reads (the terminal, not standard output, which may be a file),
// answered on standard input.
#include <cstdio>

#include "platform/console.h"

namespace quorvel::platform {

std::optional<std::string> ask_on_terminal(const std::string& question) {
    write_to_terminal(question);
    std::string line;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c == '\n') return line;
        line += static_cast<char>(c);
    }
    if (line.empty()) return std::nullopt;
    return line;
}

}  // namespace quorvel::platform
