// What a command-line program of ours needs from the system: its arguments
// in UTF-8, a standard output that writes bytes as they are, and text that
// reads right in a console. Each system folder (linux/, windows/) defines
// these in its console.cpp.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform {

// The program's arguments in UTF-8, argv[0] first.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Whether argument `index` (argv[0] is 0) of this program's command line
// ended in a double quote that a backslash before the closing quote made
// (`"C:\dir one\"` arrives as `C:\dir one"`; see command_line.h). Windows
// reads its own command line (GetCommandLineW) for it; always false on Linux,
// where the shell hands arguments over as typed.
bool argument_ends_in_escaped_quote(std::size_t index);

// From now on standard output writes bytes unchanged (no CR added before LF).
void use_binary_stdout();

// Writes `utf8` to `stream` (stdout or stderr) and flushes it. On Windows a
// stream that is a console (GetConsoleMode succeeds on its handle) gets the
// text as UTF-16 through WriteConsoleW, so that every character shows
// whatever the console's code page; anything else (a file, a pipe, a
// terminal on Linux) gets the UTF-8 bytes unchanged.
void write_out(std::FILE* stream, const std::string& utf8);

// True when standard input is a terminal (someone there to answer).
bool stdin_is_terminal();

// Writes `question` to standard output at once and reads one line of
// standard input; absent at the end of the input.
std::optional<std::string> ask_on_terminal(const std::string& question);

// Flushes standard output and error and ends the process with `status` at
// once: no destructors, no waiting for threads still running detached.
[[noreturn]] void end_process_now(int status);

}  // namespace quorvel::platform
