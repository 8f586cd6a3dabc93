// The Linux sources of holders no process list shows (see remote.h), with
// the places they read, so that tests can give them folders of their own.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/mount_names.h"
#include "platform/linux/remote_parse.h"
#include "platform/remote.h"
#include "platform/runner.h"

namespace quorvel::platform::linux_remote {

struct Places {
    std::string proc = "/proc";            // swaps, self/mountinfo, PID/cmdline, fs/nfs/exports, fs/nfsd/clients
    std::string sys_block = "/sys/block";  // loopN/loop/backing_file
    std::string dev = "/dev";              // loopN, asked for its backing file's identity
    std::string smbstatus = "smbstatus";   // looked up on the search path
};

// What a target's opens must match.
Wanted wanted_for(const Target& target);

// The kernel's holds of `target` that the mount table `mounts` (of this
// mount namespace) shows: "mounted at POINT" for a block device that is
// mounted; for a folder, "mount point of TYPE" where it is the root of a
// mount, and "mount point of TYPE at POINT" for each mount below it.
std::vector<std::string> mount_uses(const std::vector<linux_mounts::MountLine>& mounts, const Target& target);

class LinuxRemoteSources : public RemoteSources {
public:
    explicit LinuxRemoteSources(std::shared_ptr<ProgramRunner> runner, Places places = {});
    RemoteLook look(const Target& target, const RemoteQuery& query, const ScanControl& control) override;

private:
    void kernel_uses(const Target& target, const Wanted& wanted, const ScanControl& control, RemoteLook& look) const;
    void samba(const RemoteQuery& query, const Wanted& wanted, const ScanControl& control, RemoteLook& look) const;
    void nfs(const Wanted& wanted, const ScanControl& control, RemoteLook& look) const;

    std::shared_ptr<ProgramRunner> runner_;
    Places places_;
};

}  // namespace quorvel::platform::linux_remote
