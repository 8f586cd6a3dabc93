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
// terminal on Linux) gets the UTF-8 bytes unchanged. False when not all of
// it was written (a full disk, a closed stream, a reader gone).
bool write_out(std::FILE* stream, const std::string& utf8);

// Standard input, output or error that the program was started without
// (closed) is given a stand-in that nothing can be written to, so that no
// file the program opens later takes its number and receives the report.
// Writing to such a stream fails as it would have.
void reserve_standard_streams();

// True when standard input is a terminal (someone there to answer).
bool stdin_is_terminal();

// Writes `text` where the person at the terminal reads it, whatever standard
// output or error was redirected to: the controlling terminal (/dev/tty;
// Windows: the console, CONOUT$); on Linux without one, the terminal that
// standard input reads from, else standard error only when it is a terminal
// (Windows: standard error). False when the text reached no one.
bool write_to_terminal(const std::string& text);

// Writes `question` to the terminal (write_to_terminal) at once and reads
// one line of standard input. Absent when the question could not be shown,
// and at the end of the input: a line not ended by Enter is no answer.
// What was typed before it is discarded first: an answer typed before the
// question was shown answers nothing.
std::optional<std::string> ask_on_terminal(const std::string& question);

// Discards what was typed on the terminal of standard input and not read yet.
void discard_typed_ahead();

// A reader that went away (a pipe closed early) makes later writes fail
// with an error this program reports, instead of ending it at once
// (Linux: SIGPIPE ignored; nothing to do on Windows).
void keep_running_when_reader_leaves();

// Flushes standard output and error and ends the process with `status` at
// once: no destructors, no waiting for threads still running detached.
[[noreturn]] void end_process_now(int status);

}  // namespace quorvel::platform
