// A failure as the user reads it, worded once here for the window and the
// check: what the command was doing, and what went wrong, from the error
// that the engine carried up with its context.
#pragma once

#include <exception>
#include <string>

namespace quorvel::report {

// The path names nothing (or nothing was given).
inline const std::string kInvalidPathText = "Please select a valid file or folder to analyze.";

// What a command was doing when it failed.
enum class Doing { checking, releasing, closing };

struct Failure {
    enum class Kind {
        missing,        // the path names nothing
        denied,         // a folder on the path may not be searched by this account
        not_answering,  // its file system does not answer
        failed,         // anything else
    };
    Kind kind = Kind::failed;
    std::string text;
    // What the command had done before it failed: the user must not be
    // left to think that nothing was ended or closed.
    int ended = 0;   // processes ended
    int closed = 0;  // handles closed
};

// The failure as both fronts say it: its text, then what was done before it.
std::string describe(const Failure& failure);

// Only call it with the exception being handled (inside a catch block).
Failure failure_of(const std::exception& error, Doing doing);

}  // namespace quorvel::report
