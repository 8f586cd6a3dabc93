// Arguments arrive as the bytes the caller passed, which is how file names
// are spelled here; standard output has no text mode.
#include "platform/console.h"

namespace quorvel::platform {

std::vector<std::string> utf8_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

void use_binary_stdout() {}

}  // namespace quorvel::platform
