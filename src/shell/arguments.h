// The window's command line: `quorvel [--] [PATH]`.
#pragma once

#include <string>
#include <vector>

namespace quorvel::shell {

// The target the window starts with, from the program's arguments (the
// program's name first, toolkit options already taken out); empty when none
// was given. A leading "--" is skipped, so PATH may begin with '-'.
inline std::string start_target(const std::vector<std::string>& args) {
    std::size_t first = 1;
    if (args.size() > first && args[first] == "--") ++first;
    return args.size() > first ? args[first] : std::string();
}

}  // namespace quorvel::shell
