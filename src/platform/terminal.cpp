// The question on a terminal, the same on every system: written where the
// person reads (the terminal, not standard output, which may be a file),
// answered on standard input.
#include <cstdio>

#include "platform/console.h"

namespace quorvel::platform {

std::optional<std::string> ask_on_terminal(const std::string& question) {
    // An answer to a question nobody saw is no answer: neither what was
    // typed while the holders were looked for, nor anything when the
    // question could not be shown.
    discard_typed_ahead();
    if (!write_to_terminal(question)) return std::nullopt;
    std::string line;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        if (c == '\n') return line;
        line += static_cast<char>(c);
    }
    // "y" then Ctrl-D (or the input ending) was never confirmed with Enter.
    return std::nullopt;
}

}  // namespace quorvel::platform
