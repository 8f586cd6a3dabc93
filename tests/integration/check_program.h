// quorvel-check started as a user starts it: its standard streams as the
// test chooses (a file, a full disk, closed, a pipe nobody reads, a
// terminal), and what it wrote collected after its exit.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "children.h"
#include "temp_dir.h"

namespace quorvel::testing {

struct ProgramOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Whether `part` occurs in `text` (defined with the hostile helpers).
bool contains(const std::string& text, const std::string& part);

// Where standard output goes. A pipe nobody reads is closed by its reader
// before the program starts, with SIGPIPE ignored (as many services run) or
// as a shell leaves it.
enum class Output { file, full_disk, closed, pipe_nobody_reads, pipe_reader_gone };

// A pseudo-terminal with `typed` already typed on it, whose output the test
// reads back (line feeds as the terminal shows them, "\r\n").
class TypedTerminal {
public:
    explicit TypedTerminal(const std::string& typed);
    ~TypedTerminal();
    TypedTerminal(const TypedTerminal&) = delete;
    TypedTerminal& operator=(const TypedTerminal&) = delete;
    const std::string& name() const { return name_; }
    // What has been written to the terminal so far (the typed echo too).
    std::string shown();

private:
    int master_ = -1, slave_ = -1;
    std::string name_;
};

class CheckRun {
public:
    // `input` is what standard input opens (a terminal's name, say). With a
    // terminal the program runs in a session of its own and that terminal is
    // its controlling terminal, as in a login shell; unless `controlling` is
    // false (setsid from a shell: a session with no controlling terminal).
    explicit CheckRun(const std::vector<std::string>& args, const std::string& cwd = "",
                      const std::string& input = "/dev/null", Output output = Output::file, bool controlling = true);
    ~CheckRun();
    CheckRun(const CheckRun&) = delete;
    CheckRun& operator=(const CheckRun&) = delete;

    // True once the program has a close watch (an inotify descriptor).
    bool watching() const;
    // True while the program has not exited.
    bool running();
    // Waits (with a deadline) for the exit and collects what it wrote.
    ProgramOutcome finish(std::chrono::milliseconds deadline = std::chrono::seconds(60));

private:
    std::string out_path() const { return streams_.path() + "/out"; }
    std::string err_path() const { return streams_.path() + "/err"; }

    TempDir streams_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool done_ = false;
};

// Runs the program with `args` and waits (with a deadline) for its exit.
inline ProgramOutcome run_check(const std::vector<std::string>& args, const std::string& cwd = "") {
    return CheckRun(args, cwd).finish();
}

}  // namespace quorvel::testing
