// Looking at a target again with administrator rights, when this account
// could not see every process.
//
// Linux: the installed quorvel-check that the polkit action
// org.quorvel.Quorvel.inspect names, run through the system's pkexec
// (/usr/bin/pkexec, never one found on PATH); its report comes back to this
// window. Where no installed check is named (a build tree), inspect() fails
// saying that it needs the installed program.
// Windows: this program started again elevated ("runas") with the path; that
// window takes over.
#pragma once

#include <memory>
#include <string>

#include "platform/target.h"

namespace quorvel::platform {

struct ElevatedInspection {
    enum class Outcome {
        report,      // `report`, `exit_status` and (as `message`) the text it
                     // wrote to standard error are the elevated check's
        taken_over,  // an elevated window has started and answers instead
        declined,    // the authentication was dismissed or refused
        failed,      // it could not be done; `message` says why
    };
    Outcome outcome = Outcome::failed;
    int exit_status = 2;
    std::string report;
    std::string message;
};

class Elevation {
public:
    virtual ~Elevation() = default;
    // Whether this system offers it at all (Linux: the system's pkexec is there).
    virtual bool available() = 0;
    // Blocks while the user answers the authentication prompt.
    virtual ElevatedInspection inspect(const std::string& path) = 0;
};

std::shared_ptr<Elevation> system_elevation();

// Whether this program runs with administrator rights already (Linux: as
// root; Windows: an elevated token), so that looking again with them would
// add nothing.
bool running_with_admin_rights();

// The form of an absolute path that an elevated process reads as the same
// target (Windows: a mapped network drive's path in its UNC form, since the
// elevated session does not see the user's mapped drives; elsewhere the path
// itself). May wait on the network: call it on a worker.
std::string path_for_elevated(const std::string& absolute);

// The path an elevated check is given for a target this program looked up:
// on Linux the file the target's links led to when it was looked up, so that
// a link changed since makes it look at no other file; on Windows
// path_for_elevated of its absolute path.
std::string path_for_elevated(const Target& target);

}  // namespace quorvel::platform
