// quorvel-check started as a user starts it: its standard streams as the
// test chooses (a file, a full disk, closed, a pipe nobody reads, a
// terminal), and what it wrote collected after its exit.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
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

// A pseudo-terminal on which `typed_ahead` is typed at once (before the
// program starts) and `answer` once the program has asked "Proceed? [y/N] ",
// as a person answers what they see; its output the test reads back (line
// feeds as the terminal shows them, "\r\n").
class TypedTerminal {
public:
    explicit TypedTerminal(const std::string& answer, const std::string& typed_ahead = "");
    ~TypedTerminal();
    TypedTerminal(const TypedTerminal&) = delete;
    TypedTerminal& operator=(const TypedTerminal&) = delete;
    const std::string& name() const { return name_; }
    // What has been written to the terminal so far (the typed echo too).
    std::string shown();

private:
    // Reads what the terminal shows into seen_; types the answer after the question.
    void take_output();

    int master_ = -1, slave_ = -1;
    std::string name_, answer_;
    std::mutex mutex_;
    std::string seen_;
    bool answered_ = false;
    std::atomic<bool> stop_{false};
    std::thread reader_;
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
