#include "platform/linux/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>
#include <utility>

#include "platform/errors.h"

namespace quorvel::platform::linux_proc {

namespace {
bool is_number(const char* s) {
    if (*s == '\0') return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
}  // namespace

std::vector<Pid> list_pids() {
    std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc"));
    if (!dir) throw PlatformError(std::string("cannot read /proc: ") + std::strerror(errno));
    std::vector<Pid> pids;
    errno = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        if (is_number(e->d_name)) pids.push_back(std::strtoll(e->d_name, nullptr, 10));
    }
    if (errno != 0) throw PlatformError(std::string("cannot read /proc: ") + std::strerror(errno));
    std::sort(pids.begin(), pids.end());
    return pids;
}

bool for_each_fd(Pid pid, const std::function<bool(int, const char*)>& fn) {
    const std::string path = "/proc/" + std::to_string(pid) + "/fd";
    const int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) return false;
    DIR* dir = ::fdopendir(dfd);
    if (dir == nullptr) {
        const int saved = errno;
        ::close(dfd);
        errno = saved;
        return false;
    }
    std::unique_ptr<DIR, DirCloser> guard(dir);
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (!fn(dfd, e->d_name)) break;
    }
    return true;
}

std::optional<std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int saved = errno;
            ::close(fd);
            errno = saved;
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> read_link_at(int dir_fd, const char* name) {
    std::string buf(256, '\0');
    for (;;) {
        const ssize_t n = ::readlinkat(dir_fd, name, buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> read_link(const std::string& path) { return read_link_at(AT_FDCWD, path.c_str()); }

FileId to_file_id(dev_t dev, ino_t ino) {
    return FileId{static_cast<std::uint64_t>(dev), static_cast<std::uint64_t>(ino)};
}

std::optional<std::vector<Mapping>> mappings(Pid pid) {
    const auto text = read_file("/proc/" + std::to_string(pid) + "/maps");
    if (!text) return std::nullopt;
    std::vector<Mapping> out;
    std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
    std::size_t pos = 0;
    while (pos < text->size()) {
        std::size_t end = text->find('\n', pos);
        if (end == std::string::npos) end = text->size();
        // address perms offset dev inode [path]
        // sscanf measures its whole input, so hand it one line at a time.
        const std::string line_text = text->substr(pos, end - pos);
        const char* line = line_text.c_str();
        unsigned long long start = 0, stop = 0, offset = 0, inode = 0;
        unsigned major_no = 0, minor_no = 0;
        char perms[8] = {};
        int consumed = 0;
        if (std::sscanf(line, "%llx-%llx %7s %llx %x:%x %llu %n", &start, &stop, perms, &offset, &major_no,
                        &minor_no, &inode, &consumed) >= 7 &&
            inode != 0) {
            const FileId id = to_file_id(makedev(major_no, minor_no), static_cast<ino_t>(inode));
            if (seen.insert({id.dev, id.ino}).second) {
                std::size_t p = std::min(static_cast<std::size_t>(consumed), line_text.size());
                while (p < line_text.size() && line_text[p] == ' ') ++p;
                out.push_back({id, line_text.substr(p)});
            }
        }
        pos = end + 1;
    }
    return out;
}

}  // namespace quorvel::platform::linux_proc
