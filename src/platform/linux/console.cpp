// Arguments arrive as the bytes the caller passed, which is how file names
// are spelled here; standard output has no text mode, and a terminal takes
// UTF-8 bytes.
#include <unistd.h>

#include "platform/console.h"

namespace quorvel::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

bool argument_ends_in_escaped_quote(std::size_t) { return false; }

void use_binary_stdout() {}

void write_out(std::FILE* stream, const std::string& utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

void end_process_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

bool stdin_is_terminal() { return ::isatty(0) == 1; }

}  // namespace quorvel::platform
