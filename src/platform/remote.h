// Holders a process list cannot show: users of other machines with the
// target open through a file server (this machine's own, or the one the
// target lies on), and the kernel's own uses of a file (swap, a loop
// device). Every source here is asked only where it may have something to
// say, is bounded like the scan, and an empty answer from it never proves
// the target free.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/processes.h"
#include "platform/target.h"

namespace quorvel::platform {

// One open of the target by a user on another machine.
struct Remote {
    std::string protocol;                // "smb" or "nfs"
    std::string user;                    // as the server names them (NFS: the client's name)
    std::optional<std::string> machine;  // the client machine's name
    std::optional<std::string> address;  // its network address
    std::optional<std::string> path;     // the target's path as the server names it
    // A Windows file server's open: its id, and the server that has it
    // (empty: this machine), for closing it there.
    std::optional<std::uint32_t> open_id;
    std::string server;

    // A network open that Close Handles can close.
    bool closable() const { return open_id.has_value(); }

    friend bool operator==(const Remote&, const Remote&) = default;
};

// What the sources said of one target.
struct RemoteLook {
    // The clients that each local file-server process (smbd) serves with the
    // target open: ending that process disconnects them.
    std::map<Pid, std::vector<Remote>> served;
    // Holders that are no local process (a kernel NFS server's clients, a
    // Windows file server's remote opens), one per protocol, machine, user
    // and open.
    std::vector<Remote> remote;
    // The kernel's own uses of the target: "swap", "loop device /dev/loop0".
    std::vector<std::string> kernel;
    // Each source that could not be read, with its reason ("Samba's open
    // files could not be read (smbstatus: not found)").
    std::vector<std::string> unread;
    // The target lies on a network file system: other machines may hold it
    // and this one cannot see their opens.
    bool other_machines = false;
    // The target is held on this file server (`\\SERVER`), whose open files
    // only its administrators may read.
    std::optional<std::string> held_on_server;
    // A source refused us for lack of administrator rights (an elevated look
    // would read it).
    bool needs_admin_rights = false;
};

// What the sources are given besides the target: the processes the scan
// found holding it (pid and image name), and whether the exclusive open was
// refused. They are asked only where no
// kernel witness settled that nobody has the target open.
struct RemoteQuery {
    struct Holder {
        Pid pid = 0;
        std::string name;
        bool descriptor = false;  // it holds the target through an open file
    };
    std::vector<Holder> holders;
    // The exclusive open was refused for sharing: someone has the target open.
    bool held = false;
};

class RemoteSources {
public:
    virtual ~RemoteSources() = default;
    // Never throws: a source that fails is named in `unread`.
    virtual RemoteLook look(const Target& target, const RemoteQuery& query, const ScanControl& control) = 0;
    // Closes a remote open that `look` reported, provided it is still the
    // same open (id, path and user). Where the system cannot, `refused`.
    virtual HandleClosing close(const Remote& open) {
        return open.closable() ? HandleClosing::refused : HandleClosing::not_a_handle;
    }
};

// Sources that see nothing and say nothing (tests, and systems without any).
class NoRemoteSources : public RemoteSources {
public:
    RemoteLook look(const Target&, const RemoteQuery&, const ScanControl&) override { return {}; }
};

// The system's own sources for this operating system.
std::shared_ptr<RemoteSources> system_remote_sources();

}  // namespace quorvel::platform
