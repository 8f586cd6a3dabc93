// The Windows rules that split a command line into arguments, with what they
// lose on the way: a folder that cmd's completion quotes ends in a backslash
// before the closing quote (`"C:\dir one\"`), and the rules read that
// backslash as escaping the quote, so the program gets `C:\dir one"`.
// Shared code: the rules are plain text work, tested on every system.
#pragma once

#include <string>
#include <vector>

namespace quorvel::platform {

struct SplitArgument {
    std::string text;
    // The argument runs to the end of the line inside a quote never closed,
    // and its last character is a quote that a backslash escaped: the shape
    // of a quoted path whose closing quote followed a backslash.
    bool ends_in_escaped_quote = false;
};

// Splits `line` (UTF-8) as CommandLineToArgvW does: the program's name up to
// the next quote or blank; after it, 2n backslashes before a quote give n
// backslashes and the quote opens or closes a quoted part, 2n+1 give n and a
// literal quote; inside quotes "" is a literal quote; other backslashes are
// kept.
std::vector<SplitArgument> split_windows_command_line(const std::string& line);

// One argument written so that those rules read it back unchanged: as it
// stands when it is not empty and holds no blank, line end or quote; else
// quoted, with 2n+1 backslashes before a literal quote and the backslashes
// before the closing quote doubled.
std::string quote_windows_argument(const std::string& arg);

}  // namespace quorvel::platform
