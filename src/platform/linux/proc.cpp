/*
 * Reads process facts out of /proc for the Linux platform: the pid list, each descriptor of a
 * process, its memory maps, its stat line and its name attributes. Most readers take a /proc/PID
 * descriptor from open_pid_dir and reach entries through *at() calls against it, so one open
 * folder serves every later read. Whole files come in through read_file_at or read_file_into. The
 * maps and stat text is then walked in place by parse_number and skip_field. Failures come back as
 * an empty optional or false, with errno left by the failing call; list_pids is the only reader
 * that throws PlatformError.
 */
#include "platform/linux/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "platform/errors.h"

namespace quorvel::platform::linux_proc {

namespace {
// The empty name is refused, so only names made of one or more digits and nothing else count as
// pids; "." and ".." fail the digit test.
bool is_number(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// A descriptor's name counted up in decimal text, a step at a time (no
// division per name).
class Counter {
public:
    const char* text() const { return digits_ + start_; }
    long value() const { return value_; }
    // Adds one to the decimal text in place: trailing nines become zeros and the first other digit
    // goes up, or a new leading '1' is written before start_ when every digit was a nine. Example:
    // "9" with start_ 22 becomes "10" with start_ 21, and "19" becomes "20".
    void next() {
        ++value_;
        int i = kLast;
        for (; i >= start_ && digits_[i] == '9'; --i) digits_[i] = '0';
        if (i < start_) digits_[--start_] = '1';
        else ++digits_[i];
    }

private:
    static constexpr int kLast = 22;
    // The text is the tail from start_ to index 22, and the terminating null sits at index 23, so
    // text() is null-terminated with no extra work.
    char digits_[24] = "00000000000000000000000";  // kLast + 1 digits
    int start_ = kLast;
    long value_ = 0;
};

// Deleter for unique_ptr<DIR>, so a directory stream is closed on every return and throw path.
struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
}  // namespace

std::vector<Pid> list_pids() {
    std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
    if (!dir) throw PlatformError(std::string("cannot read /proc: ") + std::strerror(errno));
    std::vector<Pid> pids;
    // readdir returns null both at the end and on error; clearing errno first is what lets the
    // test after the loop tell the two apart.
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        if (is_number(e->d_name)) pids.push_back(std::strtoll(e->d_name, nullptr, 10));
    }
    if (errno != 0) throw PlatformError(std::string("cannot read /proc: ") + std::strerror(errno));
    // readdir gives no particular order, so the sort is what makes the list ascending.
    std::sort(pids.begin(), pids.end());
    return pids;
}

UniqueFd open_pid_dir(Pid pid) {
    // Pids of zero or less are refused with ENOENT before any path is built.
    if (pid <= 0) {
        errno = ENOENT;
        return UniqueFd();
    }
    const std::string path = "/proc/" + std::to_string(pid);
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool for_each_fd_at(int pid_dir, CallRef<FdStep(int, const char*)> fn, bool* settled) {
    UniqueFd fd_dir(::openat(pid_dir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd_dir) return false;
    const int dfd = fd_dir.get();
    // Starts true and is lowered only by check(), and only when the folder reported a size; a
    // table without a size therefore counts as settled.
    if (settled != nullptr) *settled = true;
    // Names below `listed_from` have been tried one by one.
    Counter listed_from;
    long seen = 0;
    struct stat st {};
    // The fd folder's st_size is taken as the count of open descriptors; a failed fstat or a size
    // of zero leaves the count unknown, and the listing does all the work.
    const bool counted = ::fstat(dfd, &st) == 0 && st.st_size > 0;
    // Every descriptor the table counted was found: a file kept open
    // through ever new descriptors cannot slip between two names tried
    // without leaving one of them missing.
    const auto check = [&] {
        if (settled != nullptr && counted) *settled = seen == st.st_size;
        return true;
    };
    if (counted) {
        // Tables are mostly dense: stop trying after this many misses in
        // all, since the listing of the rest costs about as many calls.
        constexpr long kMissBudget = 3;
        long misses = 0;
        // Tries names 0, 1, 2, ... until as many descriptors as counted are found or three names
        // have missed. Example: size 4 with descriptors 0, 1, 2 and 7: names 0 to 2 hit, names 3,
        // 4 and 5 miss, and listed_from ends at 6, so the listing passes only 7 to fn and seen
        // reaches 4.
        for (; seen < st.st_size && misses < kMissBudget; listed_from.next()) {
            const FdStep step = fn(dfd, listed_from.text());
            // An early stop returns without check(), so settled keeps the true set above.
            if (step == FdStep::stop) return true;
            if (step == FdStep::absent) ++misses;
            else ++seen;
        }
        // Every counted descriptor was found by name, so the listing is skipped entirely.
        if (seen >= st.st_size) return check();
    }
    // The listing owns the descriptor from here on: closedir closes it.
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(dfd));
    if (!dir) return false;
    // Released only after fdopendir has succeeded; when it fails, fd_dir still owns the descriptor
    // and closes it.
    fd_dir.release();
    while (const dirent* e = ::readdir(dir.get())) {
        // Dot entries and names below listed_from are skipped because the probing already tried
        // them, so no name reaches fn twice.
        if (e->d_name[0] == '.' || std::strtol(e->d_name, nullptr, 10) < listed_from.value()) continue;
        const FdStep step = fn(dfd, e->d_name);
        if (step == FdStep::stop) return true;
        if (step == FdStep::next) ++seen;
    }
    return check();
}

std::optional<LinkStat> link_stat_at(int dir, const char* name) {
    struct statx sx {};
    // AT_STATX_DONT_SYNC lets the answer come from the attributes the kernel already holds, and
    // AT_NO_AUTOMOUNT keeps a link to an automount point from triggering a mount.
    if (::statx(dir, name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_TYPE | STATX_INO | STATX_NLINK | STATX_MNT_ID,
                &sx) != 0)
        return std::nullopt;
    LinkStat st{to_file_id(makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino)), sx.stx_nlink,
                S_ISDIR(sx.stx_mode), std::nullopt};
    // The mount id is kept only when the returned mask says the kernel filled it in; otherwise it
    // stays absent.
    if ((sx.stx_mask & STATX_MNT_ID) != 0) st.mount_id = sx.stx_mnt_id;
    return st;
}

bool link_id_at(int dir, const char* name, FileId& id) {
    struct statx sx;  // NOLINT: filled by the call, read only on success
    if (::statx(dir, name, AT_STATX_DONT_SYNC | AT_NO_AUTOMOUNT, STATX_INO, &sx) != 0) return false;
    id = to_file_id(makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino));
    return true;
}

std::optional<unsigned long> fd_flags_at(int dir, const char* fd_name) {
    const std::string name = std::string("fdinfo/") + fd_name;
    const auto text = read_file_at(dir, name.c_str());
    if (!text) return std::nullopt;
    const std::size_t at = text->find("flags:");
    if (at == std::string::npos) return std::nullopt;
    // The digits after "flags:" are read in octal, and strtoul skips the whitespace in front of
    // them. Example: "flags:\t0100002" gives octal 0100002.
    return std::strtoul(text->c_str() + at + 6, nullptr, 8);
}

std::optional<std::string_view> read_file_into(int dir_fd, const char* name, std::string& room) {
    const UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    // Straight into the room kept from call to call: it grows only for a larger file.
    constexpr std::size_t kStep = 16384;
    std::size_t used = 0;
    for (;;) {
        // Keeps at least kStep free bytes before each read, doubling instead when doubling grows
        // more. Example: an empty room becomes 16384 bytes, and once the first read fills it, it
        // grows to 32768.
        if (room.size() < used + kStep) room.resize(std::max(used + kStep, room.size() * 2));
        const ssize_t n = ::read(fd.get(), room.data() + used, room.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;  // errno survives the close
        }
        // Only a zero-byte read ends the loop; a short read does not, since a /proc file may
        // arrive in several pieces.
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    // The view points into room, so it is valid only until the next call that reuses the same
    // room.
    return std::string_view(room.data(), used);
}

std::optional<std::string> read_file_at(int dir_fd, const char* name) {
    const UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;  // errno survives the close
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

bool read_link_into(int dir_fd, const char* name, std::string& out) {
    if (out.capacity() < 256) out.reserve(256);
    // The whole capacity is made writable, so a reused string needs no allocation.
    out.resize(out.capacity());
    for (;;) {
        const ssize_t n = ::readlinkat(dir_fd, name, out.data(), out.size());
        if (n < 0) return false;
        // readlinkat neither null-terminates nor reports a cut, so a result that fills the buffer
        // may be cut. The buffer then doubles and the call repeats. Example: a 300-byte target
        // fills 256 bytes, the buffer grows to 512, and the retry returns 300.
        if (static_cast<std::size_t>(n) < out.size()) {
            out.resize(static_cast<std::size_t>(n));
            return true;
        }
        out.resize(out.size() * 2);
    }
}

std::optional<std::string> read_link_at(int dir_fd, const char* name) {
    std::string out;
    if (!read_link_into(dir_fd, name, out)) return std::nullopt;
    return out;
}

FileId to_file_id(dev_t dev, ino_t ino) {
    return FileId{static_cast<std::uint64_t>(dev), static_cast<std::uint64_t>(ino)};
}

namespace {
// Hexadecimal or decimal number at `p`, advancing it; stops at the first
// other character.
std::uint64_t parse_number(const char*& p, const char* end, int base) {
    // Returns 0 and leaves p unmoved when the first character is not a digit; callers compare p
    // before and after to tell that from a real 0.
    std::uint64_t v = 0;
    for (; p < end; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (base == 16 && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (base == 16 && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else break;
        v = v * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    }
    return v;
}

const char* skip_field(const char* p, const char* end) {
    // Moves past the current field and the spaces after it, landing on the next field, or on end
    // when no space follows.
    const void* space = std::memchr(p, ' ', static_cast<std::size_t>(end - p));
    p = space != nullptr ? static_cast<const char*>(space) : end;
    while (p < end && *p == ' ') ++p;
    return p;
}
}  // namespace

namespace {
using MappingFn = CallRef<void(const FileId&, std::string_view, std::string_view)>;

// Tells the file-backed region of the line [p, eol) unless it is `last`'s
// file (consecutive regions of one file are told once).
void parse_mapping(const char* p, const char* eol, std::optional<FileId>& last, MappingFn fn) {
    // address perms offset dev inode [path]
    const char* f = skip_field(p, eol);  // address
    f = skip_field(f, eol);              // perms
    f = skip_field(f, eol);              // offset
    // The device field is "major:minor" in hexadecimal. Example: "fd:01" gives major 253 and minor
    // 1.
    const std::uint64_t major_no = parse_number(f, eol, 16);
    if (f < eol && *f == ':') ++f;
    const std::uint64_t minor_no = parse_number(f, eol, 16);
    while (f < eol && *f == ' ') ++f;
    const std::uint64_t inode = parse_number(f, eol, 10);
    while (f < eol && *f == ' ') ++f;
    // Anonymous regions carry inode 0 and are passed over, as is a line with nothing after its
    // inode.
    if (inode != 0 && f < eol) {
        const FileId id = to_file_id(makedev(static_cast<unsigned>(major_no), static_cast<unsigned>(minor_no)),
                                     static_cast<ino_t>(inode));
        // fn is called only when the file differs from the last one told; the range passed is this
        // line's address field, up to its first space.
        if (!last || !(*last == id)) {
            last = id;
            const char* range_end = p;
            while (range_end < eol && *range_end != ' ') ++range_end;
            fn(id, std::string_view(f, static_cast<std::size_t>(eol - f)),
               std::string_view(p, static_cast<std::size_t>(range_end - p)));
        }
    }
}
}  // namespace

bool for_each_mapping_at(int pid_dir, MappingFn fn) {
    // thread_local gives each thread its own growing buffer, so concurrent scans never share it.
    thread_local std::string room;  // one buffer for the maps of all processes
    const auto text = read_file_into(pid_dir, "maps", room);
    if (!text) return false;
    for_each_mapping_in(*text, fn);
    return true;
}

void for_each_mapping_in(std::string_view text, MappingFn fn) {
    // A mapped file shows as many consecutive regions (text, data, ...):
    // each run of them is told once.
    std::optional<FileId> last;
    const char* p = text.data();
    const char* const stop = p + text.size();
    while (p < stop) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
        if (eol == nullptr) eol = stop;
        parse_mapping(p, eol, last, fn);
        p = eol + 1;
    }
}

std::optional<std::string_view> first_mapping_of(std::string_view text, const FileId& id) {
    char digits[24];
    // The inode is searched as decimal digits with a space on each side, so 123 does not match
    // inside 1234; parse_mapping then checks the device as well.
    const int length = std::snprintf(digits, sizeof digits, " %llu ", static_cast<unsigned long long>(id.ino));
    const std::string_view inode(digits, static_cast<std::size_t>(length));
    std::optional<std::string_view> out;
    for (std::size_t from = 0; !out && from < text.size();) {
        // A line holding the inode's digits elsewhere is parsed and passed over.
        const void* at = ::memmem(text.data() + from, text.size() - from, inode.data(), inode.size());
        if (at == nullptr) break;
        const std::size_t hit = static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
        const std::size_t begin = hit == 0 ? 0 : text.rfind('\n', hit - 1) + 1;  // npos + 1 == 0
        std::size_t end = text.find('\n', hit);
        if (end == std::string_view::npos) end = text.size();
        std::optional<FileId> none;  // each line on its own
        parse_mapping(text.data() + begin, text.data() + end, none,
                      [&](const FileId& found, std::string_view path, std::string_view) {
                          if (found == id) out = path;
                      });
        // The search resumes after this line, so a line matched on its offset or path is not
        // searched again.
        from = end + 1;
    }
    return out;
}

std::optional<std::vector<Mapping>> mappings_at(int pid_dir) {
    std::vector<Mapping> out;
    // for_each_mapping_at merges only consecutive regions, so this set drops a file seen again
    // further on; its first region in address order is the one kept.
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    const bool read =
        for_each_mapping_at(pid_dir, [&](const FileId& id, std::string_view path, std::string_view range) {
            if (seen.insert({id.dev, id.ino}).second) out.push_back({id, std::string(path), std::string(range)});
        });
    if (!read) return std::nullopt;
    return out;
}

std::optional<StatFields> read_stat_at(int pid_dir) {
    const auto text = read_file_at(pid_dir, "stat");
    if (!text) return std::nullopt;
    const std::size_t close = text->rfind(')');
    if (close == std::string::npos) {
        errno = EINVAL;
        return std::nullopt;
    }
    // After ") ": field 3 (state), then fields 4, 5, ...; start time is field 22.
    const char* p = text->data() + close + 1;
    const char* const end = text->data() + text->size();
    while (p < end && *p == ' ') ++p;
    if (p >= end) {
        errno = EINVAL;
        return std::nullopt;
    }
    StatFields fields;
    fields.state = *p;
    // Each pass moves p from field `field` to field + 1 and parses that field when it is one of
    // those kept, so p sits on field 22 after the loop. Example: the first pass steps from the
    // state to field 4, the ppid.
    for (int field = 3; field < 22; ++field) {
        p = skip_field(p, end);
        if (p >= end) {
            errno = EINVAL;
            return std::nullopt;
        }
        const char* q = p;
        if (field + 1 == 4) fields.ppid = parse_number(q, end, 10);
        if (field + 1 == 6) fields.session = parse_number(q, end, 10);
        if (field + 1 == 7) fields.tty_nr = parse_number(q, end, 10);
        if (field + 1 == 9) fields.flags = parse_number(q, end, 10);
    }
    const char* digits = p;
    fields.start_time = parse_number(p, end, 10);
    // Only the start time is checked for digits: an empty or non-numeric field 22 reads as
    // malformed (EINVAL) rather than as 0 ticks.
    if (p == digits) {
        errno = EINVAL;
        return std::nullopt;
    }
    return fields;
}

std::optional<StatFields> read_stat(Pid pid) {
    const UniqueFd dir = open_pid_dir(pid);
    if (!dir) return std::nullopt;
    return read_stat_at(dir.get());
}

namespace {
// The kernel cuts the name in comm to 15 bytes; the command line's first
// word usually carries the whole of it.
std::string full_name(const std::string& comm, const std::optional<std::vector<std::string>>& cmdline) {
    constexpr std::size_t kCommLimit = 15;
    // Only a name exactly at the limit can have been cut; a shorter comm is returned as it is.
    // Example: comm "very-long-proce" with a first argument "/usr/bin/very-long-process-name"
    // gives "very-long-process-name".
    if (comm.size() != kCommLimit || !cmdline || cmdline->empty()) return comm;
    const std::string& first = cmdline->front();
    const std::size_t slash = first.rfind('/');
    const std::string base = slash == std::string::npos ? first : first.substr(slash + 1);
    if (base.size() > comm.size() && base.compare(0, comm.size(), comm) == 0) return base;
    return comm;
}
}  // namespace

std::optional<ProcessAttributes> attributes_at(int pid_dir) {
    ProcessAttributes attrs;
    auto comm = read_file_at(pid_dir, "comm");
    if (!comm) return std::nullopt;
    // The newline that ends comm is dropped.
    if (!comm->empty() && comm->back() == '\n') comm->pop_back();

    if (const auto raw = read_file_at(pid_dir, "cmdline"); raw && !raw->empty()) {
        std::vector<std::string> args;
        std::size_t pos = 0;
        // Arguments are separated by NUL bytes, and the final NUL ends the loop, so no trailing
        // empty argument is made. Example: "a\0b\0" gives "a" and "b".
        while (pos < raw->size()) {
            std::size_t end = raw->find('\0', pos);
            if (end == std::string::npos) end = raw->size();
            args.emplace_back(*raw, pos, end - pos);
            pos = end + 1;
        }
        attrs.cmdline = std::move(args);
    }
    attrs.name = full_name(*comm, attrs.cmdline);
    // An empty link target counts as no executable.
    if (auto exe = read_link_at(pid_dir, "exe"); exe && !exe->empty()) attrs.exe = std::move(*exe);
    return attrs;
}

// A stat that cannot be read or parsed falls back to the default '?' state, so only a readable 'Z'
// counts as a zombie.
bool is_zombie_at(int pid_dir) { return read_stat_at(pid_dir).value_or(StatFields{}).state == 'Z'; }

}  // namespace quorvel::platform::linux_proc
