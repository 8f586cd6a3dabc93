#include "platform/linux/socket_inodes.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include "platform/linux/mount_names.h"
#include "platform/linux/proc.h"
#include "platform/linux/unique_fd.h"

namespace quorvel::platform::linux_sockets {
namespace {

// The kernel's own device numbers (12 bits of major above 20 of minor), as
// the diagnostics give them.
dev_t from_kernel_dev(std::uint32_t dev) { return makedev(dev >> 20, dev & 0xfffff); }

// Asks the diagnostics for every Unix socket bound to a file: absent when
// they cannot be asked (no such family here, a refusal), else the inodes
// of those bound to `file`. The diagnostics give a file's inode in 32 bits.
std::optional<std::vector<unsigned long long>> bound_by_diagnostics(int diag, const FileId& file) {
    struct {
        nlmsghdr header;
        unix_diag_req request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    ask.request.sdiag_family = AF_UNIX;
    ask.request.udiag_states = ~0U;
    ask.request.udiag_show = UDIAG_SHOW_VFS;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    std::vector<unsigned long long> out;
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t n = ::recv(diag, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        auto left = static_cast<unsigned>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left); h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type == NLMSG_DONE) return out;
            if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) continue;
            auto* msg = static_cast<unix_diag_msg*>(NLMSG_DATA(h));
            auto length = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *msg));
            for (auto* a = reinterpret_cast<rtattr*>(msg + 1); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
                if (a->rta_type != UNIX_DIAG_VFS || RTA_PAYLOAD(a) < sizeof(unix_diag_vfs)) continue;
                unix_diag_vfs vfs{};
                std::memcpy(&vfs, RTA_DATA(a), sizeof vfs);
                if (static_cast<std::uint64_t>(from_kernel_dev(vfs.udiag_vfs_dev)) == file.dev &&
                    vfs.udiag_vfs_ino == static_cast<std::uint32_t>(file.ino))
                    out.push_back(msg->udiag_ino);
            }
        }
    }
}

}  // namespace

std::vector<unsigned long long> bound_by_name(const std::string& text, const std::vector<std::string>& names) {
    std::vector<unsigned long long> out;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the heading
    // Num: RefCount Protocol Flags Type St Inode [Path]
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string num, refs, protocol, flags, type, state, path;
        unsigned long long inode = 0;
        if (!(words >> num >> refs >> protocol >> flags >> type >> state >> inode >> path)) continue;
        if (std::find(names.begin(), names.end(), linux_mounts::unescape_octal(path)) != names.end())
            out.push_back(inode);
    }
    return out;
}

std::vector<FileId> bound_to(const FileId& file, const std::vector<std::string>& names) {
    const UniqueFd diag(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    // Every socket's inode lies on the socket file system: a socket of our
    // own tells its device.
    const UniqueFd any = diag ? UniqueFd() : UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    struct stat socket_fs {};
    if (::fstat(diag ? diag.get() : any.get(), &socket_fs) != 0) return {};
    std::optional<std::vector<unsigned long long>> inodes;
    if (diag) inodes = bound_by_diagnostics(diag.get(), file);
    if (!inodes) {
        const auto text = linux_proc::read_file_at(AT_FDCWD, "/proc/net/unix");
        if (!text) return {};
        inodes = bound_by_name(*text, names);
    }
    std::vector<FileId> out;
    for (const unsigned long long inode : *inodes)
        out.push_back(linux_proc::to_file_id(socket_fs.st_dev, static_cast<ino_t>(inode)));
    return out;
}

}  // namespace quorvel::platform::linux_sockets
