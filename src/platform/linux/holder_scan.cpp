#include "platform/linux/holder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/errors.h"
#include "platform/linux/account.h"
#include "platform/linux/descriptor_swap.h"
#include "platform/linux/mount_names.h"
#include "platform/linux/proc.h"
#include "platform/linux/scan_found.h"
#include "platform/linux/scan_names.h"
#include "platform/linux/socket_inodes.h"
#include "platform/split_scan.h"

namespace quorvel::platform::linux_scan {
namespace {

using linux_proc::link_stat_at;
using QuickStat = linux_proc::LinkStat;

bool same_table(Pid a, Pid b, int type) { return ::syscall(SYS_kcmp, a, b, type, 0, 0) == 0; }

using linux_mounts::FolderName;
using linux_mounts::Match;

// A table that keeps changing while it is read is read again this often
// before the process counts as not answering.
constexpr int kTableReads = 8;

std::vector<unsigned> own_groups() {
    std::vector<unsigned> groups{static_cast<unsigned>(::getegid())};
    gid_t list[256];
    const int n = ::getgroups(256, list);
    for (int i = 0; i < n; ++i) groups.push_back(list[i]);
    return groups;
}

class Scanner {
public:
    Scanner(const Query& query, const ScanControl& control) : query_(query), control_(control) {
        // Without it neither a hardened /proc nor the folder's other names
        // can be told: no answer is better than one that misses holders.
        const auto text = linux_proc::read_file_at(AT_FDCWD, "/proc/self/mountinfo");
        if (!text) throw PlatformError(std::string("cannot read the mount table: ") + std::strerror(errno));
        const auto mounts = linux_mounts::parse_mountinfo(*text);
        hidden_ = linux_mounts::proc_hides_processes(mounts, linux_account::sees_every_process(), own_groups());
        if (!by_name()) return;
        for (const auto& n : query.names) own_names_.push_back({n, true, 0});
        own_namespace_ = linux_proc::read_link_at(AT_FDCWD, "/proc/self/ns/mnt").value_or("");
        if (query.id && !query.names.empty())
            location_ = linux_mounts::locate(mounts, query.names.back(), query.id->dev);
        if (location_) own_names_ = linux_mounts::folder_names(mounts, *location_);
    }

    bool hidden() const { return hidden_; }

    // Takes the next process until none is left (no lock): the threads share
    // the work evenly; the rest, when time runs out, is counted once.
    void run(const std::vector<Pid>& pids, std::atomic<std::size_t>& next, Part& part) {
        for (;;) {
            if (control_.cancelled()) {
                part.cancelled = true;
                return;
            }
            if (control_.expired()) {
                const std::size_t left = next.exchange(pids.size());
                if (left < pids.size()) part.timed_out += static_cast<int>(pids.size() - left);
                return;
            }
            const std::size_t i = next.fetch_add(1);
            if (i >= pids.size()) return;
            process(pids[i], part);
        }
    }

private:
    // A folder, or a file with no identity, is matched by its names.
    bool by_name() const { return query_.folder || !query_.id; }

    bool is_target(const FileId& id) const {
        return id == *query_.id || std::find(query_.also.begin(), query_.also.end(), id) != query_.also.end();
    }

    // How the file a /proc link of `dir` names stands to the target, by its
    // name `text` (absolute paths only) and, once that matches, its mount.
    Match match_link(int dir, const char* link, const std::string& text, const std::vector<FolderName>& names,
                     std::optional<QuickStat>& st) const {
        if (text.empty() || text[0] != '/' || is_internal_name(text)) return Match::none;
        const std::string* name = &text;  // a copy only of a deleted file's name
        std::string kept;
        if (ends_with(text, kDeleted)) {
            // Told by its link count, never by the text: a deleted folder
            // lies in no folder any more; a deleted file is still named.
            if (!st) st = link_stat_at(dir, link);
            if (st && st->nlink == 0) {
                if (st->folder) return Match::none;
                kept = undeleted(text);
                name = &kept;
            }
        }
        Match m = linux_mounts::match(names, *name, std::nullopt);
        if (m == Match::none) return m;
        if (!st) st = link_stat_at(dir, link);
        if (!st) return m;
        m = linux_mounts::match(names, *name, st->mount_id);
        // A name of the folder itself that is another file: the folder was
        // replaced, or an older one is hidden under a mount.
        if (m == Match::itself && query_.id && !(st->id == *query_.id)) return Match::none;
        if (!query_.folder && m == Match::below) return Match::none;
        return m;
    }

    // The folder's names where the process `pid_dir` lives. A mount table
    // that could not be read names nothing, is not kept for the next
    // process of its namespace, and leaves this one unread.
    const std::vector<FolderName>& names_for(int pid_dir, Found& found) {
        static const std::vector<FolderName> none;
        const auto ns = linux_proc::read_link_at(pid_dir, "ns/mnt");
        if (!ns) found.failed(errno);
        if (!ns || *ns == own_namespace_ || !location_) return own_names_;
        std::lock_guard lock(mutex_);
        auto it = other_names_.find(*ns);
        if (it == other_names_.end()) {
            const auto text = linux_proc::read_file_at(pid_dir, "mountinfo");
            if (!text) {
                found.failed(errno);
                return none;
            }
            it = other_names_.emplace(*ns, linux_mounts::folder_names(linux_mounts::parse_mountinfo(*text), *location_))
                     .first;
        }
        return it->second;
    }

    // Descriptors of the file table that `dir` (/proc/PID or
    // /proc/PID/task/TID) shows, read again while it changes under us and
    // nothing in it matched.
    void scan_fds(int dir, const std::vector<FolderName>& names, Found& found) {
        const std::size_t before = found.holds.size();
        for (int read = 0; read < kTableReads; ++read) {
            bool settled = true;
            read_fds(dir, names, found, settled);
            found.unsettled = !settled;
            if (found.denied || found.unreadable || settled || found.holds.size() > before) return;
        }
    }

    void read_fds(int dir, const std::vector<FolderName>& names, Found& found, bool& settled) {
        // Where the folder opens but its entries may not be followed, the
        // first refusal stands for all of them.
        const auto failed = [&found] {
            if (errno == ENOENT) return linux_proc::FdStep::absent;
            found.failed(errno);
            return found.denied || found.unreadable ? linux_proc::FdStep::stop : linux_proc::FdStep::next;
        };
        thread_local std::string link;  // one buffer for the names of all descriptors
        const auto visit = [&](int fd_dir, const char* name) {
            Match m = Match::none;
            std::optional<std::string> path;
            std::optional<QuickStat> st;
            if (!by_name()) {
                FileId id;
                if (!linux_proc::link_id_at(fd_dir, name, id)) return failed();
                if (is_target(id)) m = Match::itself;
                if (m != Match::none) st = QuickStat{id, 0, false, std::nullopt};
            } else {
                if (!linux_proc::read_link_into(fd_dir, name, link)) return failed();
                m = match_link(fd_dir, name, link, names, st);
                if (m != Match::none) path = link;
            }
            if (m == Match::none) return linux_proc::FdStep::next;
            // A descriptor opened with O_PATH only names the file: it
            // cannot read, write or map it, and stops no one's open.
            const auto flags = linux_proc::fd_flags_at(dir, name);
            if (flags && (*flags & O_PATH) != 0) return linux_proc::FdStep::next;
            if (!path) path = linux_proc::read_link_at(fd_dir, name);
            Hold hold{path.value_or(""), HoldKind::descriptor, std::atoi(name), access_of(flags)};
            // What it names, for replacing it later only while it still does.
            if (!st) st = link_stat_at(fd_dir, name);
            if (flags && st && linux_swap::available()) hold.handle = linux_swap::facts(*flags, st->id);
            found.add(std::move(hold), m == Match::itself);
            return linux_proc::FdStep::next;
        };
        const bool listed = linux_proc::for_each_fd_at(dir, visit, &settled);
        if (!listed) found.failed(errno);
        if (!listed || found.denied || found.unreadable) settled = true;
    }

    // File-backed mappings; false when there were none to read (a leader
    // that has exited has no memory of its own).
    bool scan_maps(int dir, const std::vector<FolderName>& names, Found& found) {
        if (!by_name()) return scan_maps_for_file(dir, found);
        bool any = false;
        std::vector<FileId> matched;  // each file once, as it comes again further on
        const auto visit = [&](const FileId& id, std::string_view text, std::string_view range) {
            any = true;
            Match match = Match::none;
            if (!by_name()) {
                if (id == *query_.id) match = Match::itself;
            } else if (!text.empty() && text[0] == '/') {
                const std::string path(text);
                if (is_internal_name(path)) return;
                match = linux_mounts::match(names, path, std::nullopt);
                // A deleted file mapped from inside the folder; never the
                // target itself, which is there.
                if (match == Match::none && ends_with(path, kDeleted) &&
                    linux_mounts::match(names, undeleted(path), std::nullopt) == Match::below && query_.folder &&
                    mapping_deleted(dir, linux_proc::Mapping{id, path, std::string(range)}))
                    match = Match::below;
            }
            if (match == Match::none || std::find(matched.begin(), matched.end(), id) != matched.end()) return;
            matched.push_back(id);
            found.add(Hold{std::string(text), HoldKind::mapping, std::nullopt, std::nullopt}, true);
        };
        thread_local std::string room;  // one buffer for the maps of all processes
        const auto text = linux_proc::read_file_into(dir, "maps", room);
        if (!text) {
            found.failed(errno);
            return false;
        }
        // A region lies in the folder only where the text holds one of its
        // names: without any, no line is parsed.
        for (const FolderName& n : names) {
            if (::memmem(text->data(), text->size(), n.name.data(), n.name.size()) == nullptr) continue;
            linux_proc::for_each_mapping_in(*text, visit);
            break;
        }
        return any || !text->empty();
    }

    // The same for a file matched by its identity: one search of the text
    // for its inode number, a line parsed only where it stands.
    bool scan_maps_for_file(int dir, Found& found) {
        thread_local std::string room;  // one buffer for the maps of all processes
        const auto text = linux_proc::read_file_into(dir, "maps", room);
        if (!text) {
            found.failed(errno);
            return false;
        }
        auto path = linux_proc::first_mapping_of(*text, *query_.id);
        for (std::size_t i = 0; !path && i < query_.also.size(); ++i)
            path = linux_proc::first_mapping_of(*text, query_.also[i]);
        if (path) found.add(Hold{std::string(*path), HoldKind::mapping, std::nullopt, std::nullopt}, true);
        return !text->empty();
    }

    // Working directory and root (a folder only: a file is neither),
    // matched by identity, or below the folder by name through its mount.
    void scan_places(int dir, const std::vector<FolderName>& names, Found& found) {
        if (!query_.folder) return;
        place(dir, "cwd", HoldKind::working_directory, names, found);
        place(dir, "root", HoldKind::root, names, found);
    }

    void place(int dir, const char* link, HoldKind how, const std::vector<FolderName>& names, Found& found) {
        const auto text = linux_proc::read_link_at(dir, link);
        if (!text) found.failed(errno);
        // Every process has a root: only one other than the system's own
        // (a chroot) can be the folder or lie below it.
        if (!text || (how == HoldKind::root && *text == "/")) return;
        std::optional<QuickStat> st = link_stat_at(dir, link);
        Match m = Match::none;
        if (st && query_.id && st->id == *query_.id) m = Match::itself;
        else m = match_link(dir, link, *text, names, st);
        if (m == Match::none) return;
        Hold hold{*text, how, {}, {}};
        if (how == HoldKind::working_directory && st && linux_swap::available())
            hold.handle = linux_swap::facts(0, st->id);
        found.add(std::move(hold), m == Match::itself);
    }

    // The threads whose file table, file system state or memory differ
    // from the leader's.
    void scan_threads(Pid pid, int pid_dir, bool leader_maps, const std::vector<FolderName>& names, Found& found) {
        const UniqueFd task_fd(::openat(pid_dir, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const int task_dir = task_fd ? ::dup(task_fd.get()) : -1;
        std::unique_ptr<DIR, int (*)(DIR*)> listing(task_dir < 0 ? nullptr : ::fdopendir(task_dir), ::closedir);
        if (!listing) {
            found.failed(errno);
            if (task_dir >= 0) ::close(task_dir);
            return;
        }
        bool maps_read = leader_maps;
        while (const dirent* e = ::readdir(listing.get())) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
            const Pid tid = std::strtoll(e->d_name, nullptr, 10);
            if (tid == pid) continue;
            const bool files = !same_table(pid, tid, KCMP_FILES);
            const bool fs = query_.folder && !same_table(pid, tid, KCMP_FS);
            if (!files && !fs && maps_read) continue;
            const UniqueFd dir(::openat(task_fd.get(), e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (!dir) {
                found.failed(errno);
                continue;
            }
            // A thread's own refusals and unsettled tables are its own: the
            // process counts by what its leader showed.
            Found thread;
            if (files) scan_fds(dir.get(), names, thread);
            found.unreadable = found.unreadable || thread.unreadable;
            for (auto& hold : thread.holds) found.add(std::move(hold), thread.itself);
            if (fs) scan_places(dir.get(), names, found);
            if (!maps_read) maps_read = scan_maps(dir.get(), names, found);
        }
    }

    // False only when the process is known to have ended: its status
    // unread for another reason leaves it running.
    static bool still_running(int dir) {
        const auto stat = linux_proc::read_stat_at(dir);
        if (!stat) return !gone(errno);
        return stat->state != 'Z' && stat->state != 'X';
    }

    void process(Pid pid, Part& part) {
        const UniqueFd dir = linux_proc::open_pid_dir(pid);
        if (!dir) {
            // Gone since the listing, or not opened at all (short of
            // descriptors): then it is unread, never absent.
            if (!gone(errno)) ++(refused(errno) ? part.denied : part.unreadable);
            return;
        }
        Found found;
        const std::vector<FolderName>& names = by_name() ? names_for(dir.get(), found) : own_names_;
        scan_fds(dir.get(), names, found);
        bool maps = false;
        if (!found.denied) {
            maps = scan_maps(dir.get(), names, found);
            scan_places(dir.get(), names, found);
        }
        struct stat task {};
        const bool threaded = ::fstatat(dir.get(), "task", &task, 0) == 0 && task.st_nlink > 3;
        if (threaded) scan_threads(pid, dir.get(), maps, names, found);

        if (found.holds.empty()) {
            // A process that has exited since (a zombie, or already reaped)
            // holds nothing; only a live one that refused us, could not be
            // read, or whose table never held still, is uninspected.
            if ((found.denied || found.unreadable || found.unsettled) && still_running(dir.get()))
                ++(found.denied ? part.denied : found.unreadable ? part.unreadable : part.timed_out);
            return;
        }
        ScannedHolder holder;
        holder.pid = pid;
        holder.holds = std::move(found.holds);
        if (const auto stat = linux_proc::read_stat_at(dir.get())) holder.start_time = stat->start_time;
        if (auto attrs = linux_proc::attributes_at(dir.get())) holder.attributes = std::move(*attrs);
        holder.itself = found.itself;
        part.holders.push_back(std::move(holder));
    }

    const Query& query_;
    const ScanControl& control_;
    bool hidden_ = false;
    std::vector<FolderName> own_names_;
    std::string own_namespace_;
    std::optional<linux_mounts::Location> location_;
    std::mutex mutex_;
    std::map<std::string, std::vector<FolderName>> other_names_;
};

}  // namespace

std::vector<Pid> likeliest_first(std::vector<Pid> pids, std::optional<unsigned> owner) {
    const UniqueFd proc(::open("/proc", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!proc) return pids;
    std::stable_partition(pids.begin(), pids.end(), [&](Pid pid) {
        struct stat st {};
        if (::fstatat(proc.get(), std::to_string(pid).c_str(), &st, 0) != 0) return false;
        return st.st_uid == 0 || (owner && st.st_uid == *owner);
    });
    return pids;
}

HolderScan scan(const Query& query, const ScanControl& control) {
    const std::vector<Pid> pids = likeliest_first(linux_proc::list_pids(), query.owner);
    Scanner scanner(query, control);
    Part first, second;
    std::atomic<std::size_t> next{0};
    scan_in_two_halves(pids.size(),
                       [&](std::size_t begin, std::size_t) { scanner.run(pids, next, begin == 0 ? first : second); });
    HolderScan result;
    result.holders = std::move(first.holders);
    for (auto& h : second.holders) result.holders.push_back(std::move(h));
    result.denied = first.denied + second.denied;
    result.timed_out = first.timed_out + second.timed_out;
    result.unreadable = first.unreadable + second.unreadable;
    result.hidden = scanner.hidden();
    result.outside = !linux_account::proc_lists_every_process();
    result.complete = !first.cancelled && !second.cancelled;
    return result;
}

Query query_for(const Target& target) {
    Query q;
    q.id = target.id;
    q.folder = target.folder();
    q.owner = target.owner;
    q.also = target.layer_ids;
    // A socket's file (a FIFO's, too, which no socket is bound to).
    if (target.kind == TargetKind::other && target.id) {
        std::vector<std::string> names{target.absolute};
        if (target.resolved) names.push_back(*target.resolved);
        for (const FileId& socket : linux_sockets::bound_to(*target.id, names)) q.also.push_back(socket);
    }
    if (q.folder || !q.id) {
        q.names.push_back(target.absolute);
        if (target.resolved && *target.resolved != target.absolute) q.names.push_back(*target.resolved);
    }
    return q;
}

}  // namespace quorvel::platform::linux_scan
