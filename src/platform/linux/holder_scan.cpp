#include "platform/linux/holder_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <utility>

#include "platform/linux/proc.h"
#include "platform/split_scan.h"

namespace quorvel::platform::linux_scan {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kDeleted = " (deleted)";

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool starts_with(const std::string& s, const char* head) { return s.rfind(head, 0) == 0; }

// Names the kernel gives to what has no place in a file system: a memfd, a
// System V shared memory segment, the shared zero page, aio rings. They
// begin with '/', yet are no paths.
bool is_internal_name(const std::string& name) {
    return starts_with(name, "/memfd:") || starts_with(name, "/SYSV") || starts_with(name, "/[aio]") ||
           name == "/dev/zero (deleted)";
}

bool below(const std::string& path, const std::string& dir) {
    if (dir.empty()) return false;
    if (dir.back() == '/') return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0;
    return path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

// Identity, type and link count of the file that a /proc link names,
// without asking its file system anything.
struct QuickStat {
    FileId id;
    std::uint32_t nlink = 0;
};

std::optional<QuickStat> quick_stat(int dir, const char* name) {
    struct statx sx {};
    if (::statx(dir, name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO | STATX_NLINK, &sx) != 0)
        return std::nullopt;
    return QuickStat{
        linux_proc::to_file_id(makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino)),
        sx.stx_nlink};
}

bool same_table(Pid a, Pid b, int type) { return ::syscall(SYS_kcmp, a, b, type, 0, 0) == 0; }

// --- Mount namespaces: the folder's other names ----------------------------

struct MountLine {
    unsigned major_no = 0, minor_no = 0;
    std::string root, point;
};

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescape(const char* p, const char* end) {
    std::string out;
    for (; p < end; ++p) {
        if (*p == '\\' && end - p >= 4 && p[1] >= '0' && p[1] <= '3') {
            out += static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
            p += 3;
        } else {
            out += *p;
        }
    }
    return out;
}

std::vector<MountLine> parse_mountinfo(const std::string& text) {
    std::vector<MountLine> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        // id parent major:minor root point ...
        const char* p = text.data() + pos;
        const char* const end = text.data() + eol;
        const char* field[5] = {};
        const char* field_end[5] = {};
        int n = 0;
        while (p < end && n < 5) {
            while (p < end && *p == ' ') ++p;
            field[n] = p;
            while (p < end && *p != ' ') ++p;
            field_end[n++] = p;
        }
        unsigned ma = 0, mi = 0;
        if (n == 5 && std::sscanf(field[2], "%u:%u", &ma, &mi) == 2)
            lines.push_back({ma, mi, unescape(field[3], field_end[3]), unescape(field[4], field_end[4])});
        pos = eol + 1;
    }
    return lines;
}

// Where a folder lies inside its file system, found from the mount table.
struct Location {
    unsigned major_no = 0, minor_no = 0;
    std::string path_in_fs;
};

std::optional<Location> locate(const std::vector<MountLine>& mounts, const std::string& folder, const FileId& id) {
    const MountLine* best = nullptr;
    for (const auto& m : mounts) {
        if ((m.point == folder || below(folder, m.point)) && (best == nullptr || m.point.size() >= best->point.size()))
            best = &m;
    }
    if (best == nullptr || makedev(best->major_no, best->minor_no) != id.dev) return std::nullopt;
    const std::string rest = best->point == "/" ? folder : folder.substr(best->point.size());
    std::string in_fs;
    if (best->root != "/") in_fs.assign(best->root);
    in_fs.append(rest);
    if (in_fs.empty()) in_fs.push_back('/');
    return Location{best->major_no, best->minor_no, in_fs};
}

// Every name under which the mounts of one namespace show the folder.
void add_names(const std::vector<MountLine>& mounts, const Location& at, std::vector<std::string>& names) {
    for (const auto& m : mounts) {
        if (m.major_no != at.major_no || m.minor_no != at.minor_no) continue;
        std::string name;
        if (m.root == at.path_in_fs) name = m.point;
        else if (m.root == "/") name = m.point == "/" ? at.path_in_fs : m.point + at.path_in_fs;
        else if (below(at.path_in_fs, m.root))
            name = (m.point == "/" ? "" : m.point) + at.path_in_fs.substr(m.root.size());
        else continue;
        bool known = false;
        for (const auto& n : names) known = known || n == name;
        if (!known) names.push_back(std::move(name));
    }
}

// --- One process -----------------------------------------------------------

enum class Match { none, itself, below };

struct Found {
    std::vector<HeldFile> holds;
    std::set<std::tuple<int, int, std::string>> seen;
    bool itself = false;

    void add(HeldFile hold, bool is_itself) {
        itself = itself || is_itself;
        if (seen.emplace(static_cast<int>(hold.how), hold.fd.value_or(-1), hold.path).second)
            holds.push_back(std::move(hold));
    }
};

std::optional<OpenAccess> access_of(int dir, const char* fd_name) {
    const std::string name = std::string("fdinfo/") + fd_name;
    const auto text = linux_proc::read_file_at(dir, name.c_str());
    if (!text) return std::nullopt;
    const std::size_t at = text->find("flags:");
    if (at == std::string::npos) return std::nullopt;
    const unsigned long flags = std::strtoul(text->c_str() + at + 6, nullptr, 8);
    switch (flags & O_ACCMODE) {
        case O_RDONLY: return OpenAccess::read;
        case O_WRONLY: return OpenAccess::write;
        default: return OpenAccess::read_write;
    }
}

// The outcome of one half of the process table.
struct Part {
    std::vector<ScannedHolder> holders;
    int denied = 0;
    int timed_out = 0;
    bool cancelled = false;
};

class Scanner {
public:
    Scanner(const Query& query, const ScanControl& control) : query_(query), control_(control) {
        if (!by_name()) return;
        own_names_ = query.names;
        own_namespace_ = linux_proc::read_link_at(AT_FDCWD, "/proc/self/ns/mnt").value_or("");
        if (query.id && !query.names.empty()) {
            if (const auto text = linux_proc::read_file_at(AT_FDCWD, "/proc/self/mountinfo")) {
                location_ = locate(parse_mountinfo(*text), query.names.back(), *query.id);
                if (location_) add_names(parse_mountinfo(*text), *location_, own_names_);
            }
        }
    }

    void run(const std::vector<Pid>& pids, std::size_t begin, std::size_t end, Part& part) {
        for (std::size_t i = begin; i < end; ++i) {
            if (control_.cancelled()) {
                part.cancelled = true;
                return;
            }
            if (control_.expired()) {
                part.timed_out += static_cast<int>(end - i);
                return;
            }
            process(pids[i], part);
        }
    }

private:
    // A folder, or a file with no identity, is matched by its names.
    bool by_name() const { return query_.folder || !query_.id; }

    Match match_name(const std::string& name, const std::vector<std::string>& names) const {
        if (name.empty() || name[0] != '/' || is_internal_name(name)) return Match::none;
        for (const auto& n : names)
            if (n == name) return Match::itself;
        if (!query_.folder) return Match::none;
        for (const auto& n : names)
            if (below(name, n)) return Match::below;
        return Match::none;
    }

    // The name of a link of `dir`, with the deletion mark taken off where
    // the link count says the file really is deleted.
    static std::optional<std::string> link_name(int dir, const char* name) {
        auto text = linux_proc::read_link_at(dir, name);
        if (text && ends_with(*text, kDeleted)) {
            if (const auto st = quick_stat(dir, name); st && st->nlink == 0)
                text->resize(text->size() - kDeleted.size());
        }
        return text;
    }

    const std::vector<std::string>& names_for(int pid_dir) {
        const auto ns = linux_proc::read_link_at(pid_dir, "ns/mnt");
        if (!ns || *ns == own_namespace_ || !location_) return own_names_;
        std::lock_guard lock(mutex_);
        auto it = other_names_.find(*ns);
        if (it == other_names_.end()) {
            std::vector<std::string> names;
            if (const auto text = linux_proc::read_file_at(pid_dir, "mountinfo"))
                add_names(parse_mountinfo(*text), *location_, names);
            it = other_names_.emplace(*ns, std::move(names)).first;
        }
        return it->second;
    }

    // Descriptors of the file table that `dir` (/proc/PID or
    // /proc/PID/task/TID) shows. False when they may not be read.
    bool scan_fds(int dir, const std::vector<std::string>& names, Found& found, bool& denied) {
        // Where the folder opens but its entries may not be followed, the
        // first refusal stands for all of them.
        const auto failed = [&denied] {
            if (errno == ENOENT) return linux_proc::FdStep::absent;
            denied = denied || errno == EACCES || errno == EPERM;
            return denied ? linux_proc::FdStep::stop : linux_proc::FdStep::next;
        };
        const bool listed = linux_proc::for_each_fd_at(dir, [&](int fd_dir, const char* name) {
            Match m = Match::none;
            std::optional<std::string> path;
            if (!by_name()) {
                const auto st = quick_stat(fd_dir, name);
                if (!st) return failed();
                if (st->id == *query_.id) m = Match::itself;
            } else {
                path = link_name(fd_dir, name);
                if (!path) return failed();
                m = match_name(*path, names);
            }
            if (m != Match::none) {
                if (!path) path = linux_proc::read_link_at(fd_dir, name);
                found.add(HeldFile{path.value_or(""), OpenKind::descriptor, std::atoi(name), access_of(dir, name)},
                          m == Match::itself);
            }
            return linux_proc::FdStep::next;
        });
        if (!listed) denied = errno == EACCES || errno == EPERM;
        return listed && !denied;
    }

    // File-backed mappings; false when there were none to read (a leader
    // that has exited has no memory of its own).
    bool scan_maps(int dir, const std::vector<std::string>& names, Found& found) {
        const auto maps = linux_proc::mappings_at(dir);
        if (!maps || maps->empty()) return false;
        for (const auto& m : *maps) {
            Match match = Match::none;
            if (!by_name()) {
                if (m.id == *query_.id) match = Match::itself;
            } else {
                const std::string path =
                    ends_with(m.path, kDeleted) ? m.path.substr(0, m.path.size() - kDeleted.size()) : m.path;
                match = match_name(path, names);
            }
            if (match != Match::none) found.add(HeldFile{m.path, OpenKind::mapping, std::nullopt, std::nullopt}, true);
        }
        return true;
    }

    // Working directory and root (a folder only: a file is neither).
    void scan_places(int dir, const std::vector<std::string>& names, Found& found) {
        if (!query_.folder) return;
        if (const auto cwd = link_name(dir, "cwd")) {
            const Match m = match_name(*cwd, names);
            if (m != Match::none) found.add(HeldFile{*cwd, OpenKind::working_directory, {}, {}}, m == Match::itself);
        }
        // Every process has a root: only one other than the system's own
        // (a chroot) can be the folder or lie below it.
        if (const auto root = link_name(dir, "root"); root && *root != "/") {
            const Match m = match_name(*root, names);
            if (m != Match::none) found.add(HeldFile{*root, OpenKind::root, {}, {}}, m == Match::itself);
        }
    }

    // The threads whose file table, file system state or memory differ
    // from the leader's.
    void scan_threads(Pid pid, int pid_dir, bool leader_maps, const std::vector<std::string>& names, Found& found) {
        const UniqueFd task_fd(::openat(pid_dir, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!task_fd) return;
        const int task_dir = ::dup(task_fd.get());
        if (task_dir < 0) return;
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(task_dir), ::closedir);
        if (!listing) {
            ::close(task_dir);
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
            if (!dir) continue;
            bool denied = false;
            if (files) scan_fds(dir.get(), names, found, denied);
            if (fs) scan_places(dir.get(), names, found);
            if (!maps_read) maps_read = scan_maps(dir.get(), names, found);
        }
    }

    static bool still_running(int dir) {
        const auto stat = linux_proc::read_stat_at(dir);
        return stat && stat->state != 'Z' && stat->state != 'X';
    }

    void process(Pid pid, Part& part) {
        const UniqueFd dir = linux_proc::open_pid_dir(pid);
        if (!dir) return;  // gone since the listing
        const std::vector<std::string>& names = by_name() ? names_for(dir.get()) : own_names_;
        Found found;
        bool denied = false;
        const bool fds = scan_fds(dir.get(), names, found, denied);
        bool maps = false;
        if (fds) {
            maps = scan_maps(dir.get(), names, found);
            scan_places(dir.get(), names, found);
        }
        struct stat task {};
        const bool threaded = ::fstatat(dir.get(), "task", &task, 0) == 0 && task.st_nlink > 3;
        if (threaded) scan_threads(pid, dir.get(), maps, names, found);

        if (found.holds.empty()) {
            // A process that has exited since (a zombie, or already reaped)
            // holds nothing; only a live one that refused us is uninspected.
            if (denied && still_running(dir.get())) ++part.denied;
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
    std::vector<std::string> own_names_;
    std::string own_namespace_;
    std::optional<Location> location_;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> other_names_;
};

}  // namespace

HolderScan scan(const Query& query, const ScanControl& control) {
    const std::vector<Pid> pids = linux_proc::list_pids();
    Scanner scanner(query, control);
    Part first, second;
    scan_in_two_halves(pids.size(), [&](std::size_t begin, std::size_t end) {
        scanner.run(pids, begin, end, begin == 0 ? first : second);
    });
    HolderScan result;
    result.holders = std::move(first.holders);
    for (auto& h : second.holders) result.holders.push_back(std::move(h));
    result.denied = first.denied + second.denied;
    result.timed_out = first.timed_out + second.timed_out;
    result.complete = !first.cancelled && !second.cancelled;
    return result;
}

Query query_for(const Target& target) {
    Query q;
    q.id = target.id;
    q.folder = target.folder();
    // A file on a stacked file system is matched by its names: the inode
    // others map is another one.
    if (target.stacked && !q.folder) q.id.reset();
    if (q.folder || !q.id) {
        q.names.push_back(target.absolute);
        if (target.resolved && *target.resolved != target.absolute) q.names.push_back(*target.resolved);
    }
    return q;
}

}  // namespace quorvel::platform::linux_scan
