/*
 * Parses a /proc/PID/mountinfo text into MountLine records, then answers questions about them
 * without asking the system anything. locate picks the topmost mount a resolved folder lies on. It
 * turns the folder into a device plus a path inside that file system. folder_names runs that
 * Location back over the table to collect every name the folder, or something below it, is reached
 * by, each tied to a mount id. match then classifies a process's path against those names, and
 * proc_hides_processes reads the hidepid and gid options of the topmost /proc mount.
 */
#include "platform/linux/mount_names.h"

#include "platform/paths.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <cstdlib>

namespace quorvel::platform::linux_mounts {
namespace {

// Runs of spaces give no empty fields. Escaped spaces inside names are still "\040" at this point,
// so they do not split a field.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t space = line.find(' ', pos);
        const std::size_t end = space == std::string::npos ? line.size() : space;
        if (end > pos) fields.push_back(line.substr(pos, end - pos));
        pos = end + 1;
    }
    return fields;
}

// The name `m` gives to the path `in_fs` of its file system, which lies at
// or below its root.
std::string name_through(const MountLine& m, const std::string& in_fs) {
    // Example: root "/data" on point "/mnt" maps in_fs "/data/x" to "/mnt/x". With root "/", the
    // point is only prefixed, and "/" on either side is not doubled.
    if (m.root == "/") return m.point == "/" ? in_fs : (in_fs == "/" ? m.point : m.point + in_fs);
    if (in_fs == m.root) return m.point;
    return (m.point == "/" ? "" : m.point) + in_fs.substr(m.root.size());
}

bool at_or_below(const std::string& path, const std::string& dir) {
    return path == dir || paths::lies_below(path, dir);
}

// Equality covers name, itself and mount id, so one name reached through two mounts is kept twice.
void add(std::vector<FolderName>& names, FolderName name) {
    for (const auto& n : names)
        if (n == name) return;
    names.push_back(std::move(name));
}

}  // namespace

std::optional<char> octal_escape(std::string_view text, std::size_t i) {
    // Four characters are needed from i onward, so a backslash within the last three characters is
    // copied as is.
    if (i + 3 >= text.size()) return std::nullopt;
    const char* p = text.data() + i;
    // The first digit is limited to 0-3 so the value fits one byte, at most 255.
    if (p[0] != '\\' || p[1] < '0' || p[1] > '3' || p[2] < '0' || p[2] > '7' || p[3] < '0' || p[3] > '7')
        return std::nullopt;
    // Example: "\040" gives 0*64 + 4*8 + 0 = 32.
    return static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
}

std::string unescape_octal(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const auto c = octal_escape(text, i)) {
            out += *c;
            i += 3;
        } else {
            out += text[i];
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
        // id parent major:minor root point options [optional...] - type source super-options
        const std::vector<std::string> f = split(text.substr(pos, eol - pos));
        pos = eol + 1;
        MountLine m;
        char* end = nullptr;
        // A short, non-numeric or malformed line is dropped silently.
        if (f.size() < 5) continue;
        m.id = std::strtoull(f[0].c_str(), &end, 10);
        if (*end != '\0') continue;
        m.parent = std::strtoull(f[1].c_str(), &end, 10);
        // strtoull leaves `end` on the first unparsed character, so a field with trailing text
        // fails here.
        if (*end != '\0' || std::sscanf(f[2].c_str(), "%u:%u", &m.major_no, &m.minor_no) != 2) continue;
        m.root = unescape_octal(f[3]);
        m.point = unescape_octal(f[4]);
        for (std::size_t i = 5; i < f.size(); ++i) {
            if (f[i] != "-") continue;
            if (i + 1 < f.size()) m.fs_type = unescape_octal(f[i + 1]);
            // The field after the type is the source, which is skipped. A line with no "-" keeps
            // an empty type and empty options.
            if (i + 3 < f.size()) m.super_options = unescape_octal(f[i + 3]);
            break;
        }
        lines.push_back(std::move(m));
    }
    return lines;
}

std::optional<Location> locate(const std::vector<MountLine>& mounts, const std::string& folder, std::uint64_t dev) {
    // The last of the mounts on the longest matching point is the one on top.
    const MountLine* best = nullptr;
    for (const auto& m : mounts) {
        // Using >= lets a later mount on the same point replace an earlier one.
        if (at_or_below(folder, m.point) && (best == nullptr || m.point.size() >= best->point.size())) best = &m;
    }
    if (best == nullptr || makedev(best->major_no, best->minor_no) != dev) return std::nullopt;
    // Example: folder "/mnt/x" on point "/mnt" with root "/data" gives rest "/x" and path_in_fs
    // "/data/x". The folder "/mnt" itself gives "/data".
    const std::string rest = best->point == "/" ? folder : folder.substr(best->point.size());
    Location at{best->major_no, best->minor_no, best->root == "/" ? rest : best->root + rest};
    // Only a folder equal to a point whose root is "/" leaves the path empty here.
    if (at.path_in_fs.empty()) at.path_in_fs.push_back('/');
    return at;
}

std::vector<FolderName> folder_names(const std::vector<MountLine>& mounts, const Location& at) {
    std::vector<FolderName> names;
    for (const auto& m : mounts) {
        if (m.major_no != at.major_no || m.minor_no != at.minor_no) continue;
        // A root at or above the folder reaches the folder itself. A root strictly inside it
        // reaches only something below, named by the mount point.
        if (at_or_below(at.path_in_fs, m.root)) add(names, {name_through(m, at.path_in_fs), true, m.id});
        else if (paths::lies_below(m.root, at.path_in_fs)) add(names, {m.point, false, m.id});
    }
    // Other file systems mounted inside the folder, nested to any depth: a
    // mount's parent comes before it, except after a move; one more pass
    // per level of nesting finds those too.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& m : mounts) {
            bool known = false;
            for (const auto& n : names) known = known || n.mount_id == m.id;
            if (known) continue;
            for (const auto& n : names) {
                if (n.mount_id != m.parent) continue;
                // A child counts when it lies strictly below a name of the folder itself, or at or
                // below a name of something under it. The known check adds each mount id once, so
                // the loop ends.
                if (n.itself ? paths::lies_below(m.point, n.name) : at_or_below(m.point, n.name)) {
                    names.push_back({m.point, false, m.id});
                    grew = true;
                    break;
                }
            }
        }
    }
    return names;
}

Match match(const std::vector<FolderName>& names, const std::string& path, std::optional<std::uint64_t> mount_id) {
    Match found = Match::none;
    for (const auto& n : names) {
        // With a known mount id, names tied to other mounts are skipped, while id 0 matches any.
        if (mount_id && n.mount_id != 0 && n.mount_id != *mount_id) continue;
        if (path == n.name) {
            // An exact name of the folder itself returns at once. Every other hit only records
            // below.
            if (n.itself) return Match::itself;
            found = Match::below;
        } else if (paths::lies_below(path, n.name)) {
            found = Match::below;
        }
    }
    return found;
}

bool proc_hides_processes(const std::vector<MountLine>& mounts, bool privileged, const std::vector<unsigned>& groups) {
    const MountLine* proc = nullptr;
    for (const auto& m : mounts)
        if (m.point == "/proc") proc = &m;  // the last one is on top
    if (proc == nullptr || proc->fs_type != "proc" || privileged) return false;
    bool hides = false;
    std::optional<unsigned> gid;
    std::size_t pos = 0;
    const std::string& options = proc->super_options;
    // The <= allows one extra round, so the option after the last comma is read too.
    while (pos <= options.size()) {
        std::size_t comma = options.find(',', pos);
        if (comma == std::string::npos) comma = options.size();
        const std::string option = options.substr(pos, comma - pos);
        if (option.rfind("hidepid=", 0) == 0) {
            const std::string value = option.substr(8);
            // A later hidepid option overrides an earlier one.
            hides = value != "0" && value != "off";
        } else if (option.rfind("gid=", 0) == 0) {
            gid = static_cast<unsigned>(std::strtoul(option.c_str() + 4, nullptr, 10));
        }
        pos = comma + 1;
    }
    if (!hides) return false;
    for (const unsigned g : groups)
        if (gid && g == *gid) return false;
    return true;
}

}  // namespace quorvel::platform::linux_mounts
