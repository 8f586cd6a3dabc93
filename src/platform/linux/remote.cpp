// Holders no process list shows, on Linux: the clients a Samba server
// process serves (asked only when an smbd holds the target), the kernel NFS
// server's clients (only when the target's file system is exported), other
// machines on a network file system, and the kernel's own uses (swap, a
// loop device's backing file, a mount: kernel_uses.cpp).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "platform/errors.h"
#include "platform/linux/proc.h"
#include "platform/linux/remote_parse.h"
#include "platform/linux/remote_sources.h"
#include "platform/runner.h"

namespace quorvel::platform {
namespace linux_remote {
namespace {

// How long smbstatus may take, at most (less where the scan's deadline is
// nearer).
constexpr std::chrono::milliseconds kSambaBound{5000};

// Absent when it cannot be read; errno says why.
std::optional<std::string> read_text(const std::string& path) {
    return linux_proc::read_file_at(AT_FDCWD, path.c_str());
}

// Where a kernel list that is there could not be read (short of
// descriptors, say): "WHAT could not be read (WHY)"; absent where the
// list is not there at all (ENOENT), which says nothing is in it.
std::optional<std::string> unread_because(const std::string& what, int error) {
    if (error == ENOENT) return std::nullopt;
    return what + " could not be read (" + std::strerror(error) + ")";
}

// The owner of process `pid`, from its /proc folder.
std::optional<uid_t> owner_of(const std::string& proc, Pid pid) {
    struct stat st {};
    if (::stat((proc + "/" + std::to_string(pid)).c_str(), &st) != 0) return std::nullopt;
    return st.st_uid;
}

std::vector<std::string> arguments_of(const std::string& proc, Pid pid) {
    std::vector<std::string> out;
    const auto text = read_text(proc + "/" + std::to_string(pid) + "/cmdline");
    if (!text) return out;
    std::size_t start = 0;
    while (start < text->size()) {
        const std::size_t end = text->find('\0', start);
        out.push_back(text->substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

bool is_smbd(const std::string& name) { return name == "smbd" || name.rfind("smbd[", 0) == 0; }

}  // namespace

Wanted wanted_for(const Target& target) {
    Wanted w;
    w.id = target.id;
    w.folder = target.folder();
    w.names.push_back(target.absolute);
    if (target.resolved) w.names.push_back(*target.resolved);
    return w;
}

LinuxRemoteSources::LinuxRemoteSources(std::shared_ptr<ProgramRunner> runner, Places places)
    : runner_(std::move(runner)), places_(std::move(places)) {}

RemoteLook LinuxRemoteSources::look(const Target& target, const RemoteQuery& query, const ScanControl& control) {
    RemoteLook look;
    const Wanted wanted = wanted_for(target);
    kernel_uses(target, wanted, control, look);
    samba(query, wanted, control, look);
    nfs(wanted, control, look);
    look.other_machines = target.network;
    return look;
}

void LinuxRemoteSources::samba(const RemoteQuery& query, const Wanted& wanted, const ScanControl& control,
                               RemoteLook& look) const {
    std::set<Pid> servers;
    std::optional<std::string> config;
    bool foreign = false;
    for (const auto& holder : query.holders) {
        if (!is_smbd(holder.name)) continue;
        servers.insert(holder.pid);
        // The configuration a server was started with says where its state
        // lies. Only a server of the system's or of our own account is
        // trusted to name the file smbstatus reads.
        const auto owner = owner_of(places_.proc, holder.pid);
        if (!owner || (*owner != 0 && *owner != ::geteuid())) {
            foreign = true;
            continue;
        }
        if (!config) config = samba_config(arguments_of(places_.proc, holder.pid));
    }
    if (servers.empty()) return;
    const std::string source = "Samba's open files could not be read";
    if (foreign && !config) {
        look.unread.push_back(source + " (its server runs as another user)");
        return;
    }
    std::vector<std::string> args{"--json"};
    if (config) args.push_back("--configfile=" + *config);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(control.deadline - std::chrono::steady_clock::now());
    const auto bound = std::clamp(left, std::chrono::milliseconds(1), kSambaBound);
    try {
        const RunResult result = runner_->run(places_.smbstatus, args, bound);
        if (result.exit_status != 0) {
            look.unread.push_back(source + " (smbstatus failed with status " + std::to_string(result.exit_status) +
                                  ")");
            return;
        }
        look.served = samba_opens(result.output, servers, wanted);
    } catch (const ProgramNotFound&) {
        look.unread.push_back(source + " (smbstatus is not installed)");
    } catch (const TimeoutExpired&) {
        look.unread.push_back(source + " (smbstatus did not answer in time)");
    } catch (const std::exception& e) {
        look.unread.push_back(source + " (smbstatus: " + e.what() + ")");
    }
}

void LinuxRemoteSources::nfs(const Wanted& wanted, const ScanControl& control, RemoteLook& look) const {
    const std::string nfsd = places_.proc + "/fs/nfsd/clients";
    const auto exports = read_text(places_.proc + "/fs/nfs/exports");
    if (!exports) {
        if (auto line = unread_because("the NFS server's exports", errno)) look.unread.push_back(std::move(*line));
        return;
    }
    bool exported = false;
    for (const std::string& path : nfs_exports(*exports))
        for (const std::string& name : wanted.names) exported = exported || within(name, path);
    if (!exported) return;
    std::unique_ptr<DIR, int (*)(DIR*)> clients(::opendir(nfsd.c_str()), ::closedir);
    if (!clients) {
        // A kernel before 5.3 keeps no such list.
        look.unread.push_back("the NFS server's open files could not be read (" + nfsd + " is missing)");
        return;
    }
    bool refused = false;
    std::optional<std::string> failed;
    while (const dirent* e = ::readdir(clients.get())) {
        if (e->d_name[0] == '.') continue;
        // Bounded by the scan's time, as every source is.
        if (control.expired() || control.cancelled()) {
            look.unread.push_back("the NFS server's open files could not all be read (not reached in time)");
            return;
        }
        const std::string folder = nfsd + "/" + e->d_name;
        auto info = read_text(folder + "/info");
        const auto states = info ? read_text(folder + "/states") : std::nullopt;
        if (!info || !states) {
            // A client that left meanwhile (ENOENT) held nothing.
            const int error = errno;
            refused = refused || error == EACCES || error == EPERM;
            if (!refused && !failed) failed = unread_because("the NFS server's open files", error);
            continue;
        }
        auto client = nfs_client(*info, *states, wanted);
        if (!client) continue;
        if (std::find(look.remote.begin(), look.remote.end(), *client) == look.remote.end())
            look.remote.push_back(std::move(*client));
    }
    if (refused) look.unread.push_back("the NFS server's open files could not be read (access denied)");
    else if (failed) look.unread.push_back(std::move(*failed));
}

}  // namespace linux_remote

std::shared_ptr<RemoteSources> system_remote_sources() {
    return std::make_shared<linux_remote::LinuxRemoteSources>(system_program_runner());
}

}  // namespace quorvel::platform
