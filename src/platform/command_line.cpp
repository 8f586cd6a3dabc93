/*
 * Splits a Windows command line into arguments by the rules of CommandLineToArgvW, and quotes one
 * argument so that those rules read it back unchanged. The splitter walks the line once with a
 * single index: first the program's name, then each blank-separated argument. Quote state and
 * whether the last character came from an escaped quote are tracked per argument, so an argument
 * left inside an open quote can be flagged.
 */
#include "platform/command_line.h"

namespace quorvel::platform {
namespace {
bool blank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<SplitArgument> split_windows_command_line(const std::string& line) {
    std::vector<SplitArgument> args;
    std::size_t i = 0;
    const std::size_t n = line.size();
    // The program's name: no escapes, a quote only groups.
    {
        SplitArgument name;
        bool quoted = false;
        for (; i < n && (quoted || !blank(line[i])); ++i) {
            if (line[i] == '"') quoted = !quoted;
            else name.text += line[i];
        }
        args.push_back(std::move(name));
    }
    for (;;) {
        while (i < n && blank(line[i])) ++i;
        if (i >= n) break;
        SplitArgument arg;
        bool quoted = false;
        bool last_escaped_quote = false;
        while (i < n && (quoted || !blank(line[i]))) {
            if (line[i] == '\\') {
                std::size_t count = 0;
                while (i < n && line[i] == '\\') ++count, ++i;
                // A run of backslashes escapes only when a quote follows it: three then a quote
                // give one backslash and a literal quote; two give one backslash and leave the
                // quote to group.
                if (i < n && line[i] == '"') {
                    arg.text.append(count / 2, '\\');
                    if (count % 2 == 1) {
                        arg.text += '"';
                        ++i;
                        last_escaped_quote = true;
                    } else {
                        last_escaped_quote = false;  // the quote groups; read next round
                    }
                } else {
                    arg.text.append(count, '\\');
                    last_escaped_quote = false;
                }
            } else if (line[i] == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg.text += '"';
                    i += 2;
                    last_escaped_quote = false;
                } else {
                    quoted = !quoted;
                    ++i;
                    // A closing quote ends the quoted part the user meant.
                    if (!quoted) last_escaped_quote = false;
                }
            } else {
                arg.text += line[i++];
                last_escaped_quote = false;
            }
        }
        // Example: `"C:\dir one\"` opens a quote, then `\"` adds a literal quote while the quote
        // is still open at the end, giving `C:\dir one"` with the flag set.
        arg.ends_in_escaped_quote = quoted && last_escaped_quote;
        args.push_back(std::move(arg));
    }
    return args;
}

std::string quote_windows_argument(const std::string& arg) {
    // An empty argument is quoted as `""`, or it would vanish between blanks.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so that it still closes, so `a b\` becomes
    // `"a b\\"`.
    out.append(backslashes * 2, '\\');
    return out + '"';
}

}  // namespace quorvel::platform
