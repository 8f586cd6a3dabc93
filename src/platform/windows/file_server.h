// Users of other machines with the target open through a Windows file
// server: this machine's own Server service (when System holds the target,
// or it is held and nothing here holds it), or the server of the share the
// target lies on. Their opens are named by user and client machine, and
// Close Handles may close them there.
#pragma once

#include <optional>
#include <string>

#include "platform/remote.h"
#include "platform/windows/remote_calls.h"

namespace quorvel::platform::win {

// Which file server to ask about a target.
struct ServerPlan {
    bool ask = false;
    std::string server;  // "" for this machine, else "\\SERVER"
    // A share's target: the share's name and the rest of the path below it.
    std::string share;
    std::string below;
    // The server that could not be named (a mapped drive the network does
    // not resolve): said in the note.
    bool unnamed = false;
};

// "\\SERVER\share\rest" (also "\\?\UNC\SERVER\share\rest") split into its
// server, share and rest; absent for any other form.
struct UncParts {
    std::string server;
    std::string share;
    std::string below;
};
std::optional<UncParts> split_unc(const std::string& path);

// Decides whom to ask; may ask the network for a mapped drive's UNC name.
ServerPlan plan_server_look(const Target& target, const RemoteQuery& query, const RemoteCalls& calls);

// Asks the planned server for the target's opens; stops between its calls
// and pages once `stop` says so (the time is up, or nobody waits any more),
// and then says the server did not answer in time.
RemoteLook ask_server(const ServerPlan& plan, const Target& target, const RemoteQuery& query, const RemoteCalls& calls,
                      const StopAsked& stop = {});

// What is said when the planned server gave no answer in time.
RemoteLook server_not_answering(const ServerPlan& plan, const RemoteQuery& query);

// Closes `open` on its server, provided the server still has it open under
// the same id, path and user.
HandleClosing close_server_open(const Remote& open, const RemoteCalls& calls);

}  // namespace quorvel::platform::win
