// What a command-line program of ours needs from the system: its arguments
// in UTF-8 and a standard output that writes bytes as they are. Each system
// folder (linux/, windows/) defines these in its console.cpp.
#pragma once

#include <string>
#include <vector>

namespace quorvel::platform {

// The program's arguments in UTF-8, argv[0] first.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// From now on standard output writes bytes unchanged (no CR added before LF).
void use_binary_stdout();

}  // namespace quorvel::platform
