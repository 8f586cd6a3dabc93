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

// The program's arguments split at the first "--": the toolkit parses only
// those before it, so a file named "-reverse" or "-style" given after "--"
// stays a file and never becomes one of the toolkit's own options.
class ToolkitArguments {
public:
    ToolkitArguments(int argc, char** argv) : argv_(argv), argc_(argc) {
        for (int i = 1; i < argc; ++i)
            if (std::string(argv[i]) == "--") {
                argc_ = i;
                break;
            }
        hidden_.assign(argv + argc_, argv + argc);
    }

    // What to hand the toolkit, which keeps a reference to the count and
    // takes its options out of the array in place.
    int& argc() { return argc_; }
    char** argv() const { return argv_; }

    // Once the toolkit has taken its options: what it left, then everything
    // from "--" on, untouched.
    std::vector<std::string> remaining() const {
        std::vector<std::string> all(argv_, argv_ + argc_);
        all.insert(all.end(), hidden_.begin(), hidden_.end());
        return all;
    }

private:
    char** argv_;
    int argc_;
    std::vector<std::string> hidden_;
};

}  // namespace quorvel::shell
