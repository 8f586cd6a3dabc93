// POSIX path rules: '/' separator, exact comparison of names.
//
// Names may be longer than PATH_MAX (a working directory 5 KB deep is legal):
// such a name is opened a piece at a time, each piece shorter than PATH_MAX,
// relative to the folder the previous piece reached. The kernel then follows
// links and '..' exactly as it would for the whole name.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/long_paths.h"
#include "platform/linux/unique_fd.h"
#include "platform/paths.h"

namespace quorvel::paths {

using platform::UniqueFd;

namespace {

// The longest name one system call takes (PATH_MAX counts the final NUL).
constexpr std::size_t kMaxName = PATH_MAX - 1;
// More links than this in one name is a loop, as the kernel's ELOOP says.
constexpr int kMaxLinks = 40;

std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        if (j > i) parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out.empty() ? "/" : out;
}

// stat() (or lstat(), with AT_SYMLINK_NOFOLLOW) of a name of any length.
bool stat_path(const std::string& path, struct stat& st, int flags = 0) {
    if (path.empty()) return false;
    if (path.size() <= kMaxName) return ::fstatat(AT_FDCWD, path.c_str(), &st, flags) == 0;
    std::string leaf;
    const UniqueFd parent(platform::linux_paths::open_parent(path, leaf));
    return parent && ::fstatat(parent.get(), leaf.c_str(), &st, flags) == 0;
}

// The text of the symbolic link at `path`; absent when `path` is no link.
std::optional<std::string> link_text(const std::string& path) {
    struct stat st {};
    if (!stat_path(path, st, AT_SYMLINK_NOFOLLOW) || !S_ISLNK(st.st_mode)) return std::nullopt;
    std::string leaf;
    const UniqueFd parent(platform::linux_paths::open_parent(path, leaf));
    if (!parent) return std::nullopt;
    std::string text(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(parent.get(), leaf.c_str(), text.data(), text.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

// The name in the folder `parent` of its subfolder `child`, found by identity
// without a synchronising call (a sibling may sit on a file system that does
// not answer). Entries whose recorded inode matches are tried first; a
// mount point records the inode below the mount, so the rest of the folders
// are tried after that.
std::optional<std::string> name_in(int parent, const struct stat& child) {
    UniqueFd list(::openat(parent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!list) return std::nullopt;
    DIR* dir = ::fdopendir(list.get());
    if (dir == nullptr) return std::nullopt;
    list.release();
    std::vector<std::string> others;
    std::optional<std::string> found;
    const auto is_child = [&](const char* name) {
        struct statx sx {};
        return ::statx(parent, name, AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_INO, &sx) == 0 &&
               makedev(sx.stx_dev_major, sx.stx_dev_minor) == child.st_dev && sx.stx_ino == child.st_ino;
    };
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)) continue;
        if (e->d_ino == child.st_ino && is_child(name.c_str())) {
            found = name;
            break;
        }
        others.push_back(name);
    }
    ::closedir(dir);
    if (found) return found;
    for (const auto& name : others)
        if (is_child(name.c_str())) return name;
    return std::nullopt;
}

// The working directory's name found by walking up from "." through "..",
// which no length limit stops.
std::optional<std::string> walk_up_from_here() {
    UniqueFd here(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat here_st {};
    if (!here || ::fstat(here.get(), &here_st) != 0) return std::nullopt;
    std::vector<std::string> names;
    for (;;) {
        UniqueFd up(::openat(here.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat up_st {};
        if (!up || ::fstat(up.get(), &up_st) != 0) return std::nullopt;
        if (platform::linux_paths::same_file(up_st, here_st)) break;  // the root is its own parent
        auto name = name_in(up.get(), here_st);
        if (!name) return std::nullopt;  // removed, or a folder we may not read
        names.push_back(std::move(*name));
        here = std::move(up);
        here_st = up_st;
    }
    return join(std::vector<std::string>(names.rbegin(), names.rend()));
}

std::string current_directory() {
    // The system call itself: exact, but it refuses names longer than a page.
    std::vector<char> buf(2 * PATH_MAX);
    const long n = ::syscall(SYS_getcwd, buf.data(), buf.size());
    if (n > 0 && buf[0] == '/') return buf.data();
    // Removed, or outside this process's root ("(unreachable)..."): no name
    // of it leads back there.
    if (n >= 0 || errno != ENAMETOOLONG) throw std::runtime_error("cannot read the current directory");
    // The shell's name for it, when it still names this very folder.
    struct stat here {};
    struct stat named {};
    const char* pwd = std::getenv("PWD");
    if (pwd != nullptr && pwd[0] == '/' && ::stat(".", &here) == 0 && stat_path(pwd, named) &&
        platform::linux_paths::same_file(here, named))
        return pwd;
    if (auto walked = walk_up_from_here()) return *walked;
    throw std::runtime_error("cannot read the current directory");
}

}  // namespace

std::string make_absolute(const std::string& path) {
    const std::string joined = (!path.empty() && path[0] == '/') ? path : current_directory() + "/" + path;
    // '..' folds by text, except right after a symbolic link: there the
    // kernel has already gone where the link points, so the link is replaced
    // by its text and the walk goes on from there.
    const std::vector<std::string> typed = components(joined);
    std::deque<std::string> todo(typed.begin(), typed.end());
    std::vector<std::string> parts;
    int links = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.front());
        todo.pop_front();
        if (part == ".") continue;
        if (part != "..") {
            parts.push_back(std::move(part));
            continue;
        }
        if (parts.empty()) continue;  // "/.." is "/"
        if (links < kMaxLinks) {
            if (const auto text = link_text(join(parts))) {
                ++links;
                parts.pop_back();
                if (!text->empty() && (*text)[0] == '/') parts.clear();
                todo.push_front("..");
                const std::vector<std::string> target = components(*text);
                todo.insert(todo.begin(), target.begin(), target.end());
                continue;
            }
        }
        parts.pop_back();
    }
    return join(parts);
}

std::optional<std::string> resolve(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (r == nullptr) return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
}

bool same_path(const std::string& a, const std::string& b) { return a == b; }

bool lies_below(const std::string& path, const std::string& dir) {
    if (dir.empty()) return false;
    if (dir.back() == '/') return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0;
    return path.size() > dir.size() + 1 && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat_path(path, st);
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat_path(path, st) && S_ISDIR(st.st_mode);
}

std::optional<platform::FileId> file_id(const std::string& path) {
    struct stat st {};
    if (!stat_path(path, st)) return std::nullopt;
    return platform::FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace quorvel::paths

namespace quorvel::platform::linux_paths {

using paths::components;
using paths::kMaxName;

UniqueFd open_path(const std::string& path, int flags) {
    if (path.size() <= kMaxName) return UniqueFd(::open(path.c_str(), flags | O_CLOEXEC));
    UniqueFd dir(::open(path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return {};
    std::string piece;
    const std::vector<std::string> parts = components(path);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].size() > NAME_MAX) {
            errno = ENAMETOOLONG;
            return {};
        }
        if (!piece.empty() && piece.size() + 1 + parts[i].size() > kMaxName) {
            dir.reset(::openat(dir.get(), piece.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!dir) return {};
            piece.clear();
        }
        piece += (piece.empty() ? "" : "/") + parts[i];
    }
    if (path.back() == '/') piece += '/';
    return UniqueFd(::openat(dir.get(), piece.c_str(), flags | O_CLOEXEC));
}

UniqueFd open_parent(const std::string& path, std::string& leaf) {
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {  // "/" (or "": no such file)
        leaf.assign(1, '.');
        if (path.empty()) errno = ENOENT;
        return path.empty() ? UniqueFd() : UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    const std::size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) {
        leaf = path;
        return UniqueFd(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    leaf = path.substr(slash + 1);
    return open_path(slash == 0 ? std::string("/") : path.substr(0, slash), O_PATH | O_DIRECTORY);
}

}  // namespace quorvel::platform::linux_paths
