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
#include <map>
#include <memory>

#include "platform/errors.h"
#include "platform/linux/proc.h"
#include "platform/linux/remote_parse.h"
#include "platform/linux/remote_sources.h"
#include "platform/linux/trust.h"
#include "platform/linux/unique_fd.h"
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

bool is_smbd(const std::string& name) { return name == "smbd" || name.rfind("smbd[", 0) == 0; }

std::vector<std::string> arguments_at(int pid_dir) {
    std::vector<std::string> out;
    const auto text = linux_proc::read_file_at(pid_dir, "cmdline");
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

// What we take a process that calls itself smbd for.
struct SambaServer {
    bool trusted = false;
    std::optional<std::string> config;  // the configuration it names, where that may be used
};

// A Samba server is known by what it is, never by its name: it runs the
// system's smbd, and root started it: its saved uid is root's (a serving
// process takes its client's account as its real and effective uid, and
// keeps root's saved to go back to), as are the real and saved uid of the
// main smbd that started it, which runs the system's smbd too. For a check
// that is not root, a server of this account (real and saved uid ours) is
// one as well. The configuration file its command line names is used only
// where root (or that same account) owns it and every folder above it and
// no one else may write them; otherwise smbstatus reads the default one.
SambaServer samba_server(const std::string& proc, Pid pid) {
    SambaServer server;
    const UniqueFd dir(::open((proc + "/" + std::to_string(pid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return server;
    const auto uids = linux_trust::uids_at(dir.get());
    const auto stat = linux_proc::read_stat_at(dir.get());
    if (!uids || !stat) return server;
    // The main smbd serves no client itself (it starts one process per
    // connection): what it holds (its log, say) has no client to name.
    const UniqueFd parent(::open((proc + "/" + std::to_string(stat->ppid)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!parent) return server;
    const auto parent_name = linux_proc::read_file_at(parent.get(), "comm");
    const auto parent_uids = linux_trust::uids_at(parent.get());
    if (!parent_name || !is_smbd(parent_name->substr(0, parent_name->find('\n'))) || !parent_uids) return server;
    const uid_t self = ::getuid();
    const bool root = uids->saved == 0 && parent_uids->real == 0 && parent_uids->saved == 0;
    const bool ours = self != 0 && uids->real == self && uids->saved == self && parent_uids->real == self &&
                      parent_uids->saved == self;
    if (!root && !ours) return server;
    for (const int process : {dir.get(), parent.get()}) {
        if (!linux_proc::read_link_at(process, "exe")) {
            // Only root may see what another account's process runs: to a
            // check that is not root, a server started by root is root's.
            if (::geteuid() == 0 || errno != EACCES || !root) return server;
        } else if (!linux_trust::runs_system_program(process, "smbd")) {
            return server;
        }
    }
    server.trusted = true;
    if (const auto named = samba_config(arguments_at(dir.get())); named && !named->empty()) {
        std::string path = *named;
        if (path[0] != '/') {
            // Relative to the server's own working folder: named through it.
            const auto cwd = linux_proc::read_link_at(dir.get(), "cwd");
            if (!cwd) return server;
            path = *cwd + "/" + path;
        }
        server.config = linux_trust::root_owned(path, ours ? std::optional<uid_t>(self) : std::nullopt);
    }
    return server;
}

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
    std::map<Pid, bool> servers;
    std::optional<std::string> config;
    for (const auto& holder : query.holders) {
        if (!is_smbd(holder.name)) continue;
        // A process that only calls itself smbd is an ordinary holder.
        const SambaServer server = samba_server(places_.proc, holder.pid);
        if (!server.trusted) continue;
        servers[holder.pid] = servers[holder.pid] || holder.descriptor;
        if (!config) config = server.config;
    }
    if (servers.empty()) return;
    const std::string source = "Samba's open files could not be read";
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
        SambaClients clients = samba_clients(result.output, servers, wanted);
        look.served = std::move(clients.served);
        for (auto& line : clients.unread) look.unread.push_back(std::move(line));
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
