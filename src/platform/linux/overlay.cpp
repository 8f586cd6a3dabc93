#include "platform/linux/overlay.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/linux/proc.h"

namespace quorvel::platform::linux_overlay {
namespace {

// `text` cut at each `separator` that no '\' escapes; the escapes are kept.
std::vector<std::string> split_unescaped(std::string_view text, char separator) {
    std::vector<std::string> out(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            out.back() += text.substr(i, 2);
            ++i;
        } else if (text[i] == separator) {
            out.emplace_back();
        } else {
            out.back() += text[i];
        }
    }
    return out;
}

std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// The overlay takes a file's status from the file in its layer, but for
// its device and inode: the same file has the same kind, owner, size and
// times to the nanosecond.
bool same_status(const struct stat& a, const struct stat& b) {
    return a.st_mode == b.st_mode && a.st_uid == b.st_uid && a.st_gid == b.st_gid && a.st_size == b.st_size &&
           same_time(a.st_mtim, b.st_mtim) && same_time(a.st_ctim, b.st_ctim);
}

}  // namespace

Layers layers_of(std::string_view super_options) {
    Layers out;
    for (const std::string& option : split_unescaped(super_options, ',')) {
        const std::size_t equals = option.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = option.substr(0, equals);
        const std::string_view value = std::string_view(option).substr(equals + 1);
        if (key == "upperdir") {
            out.upper = unescaped(value);
        } else if (key == "lowerdir") {
            // "A:B::C": the layers after "::" hold data only, and no name shows them.
            for (const std::string& layer : split_unescaped(value, ':')) {
                if (layer.empty()) break;
                out.lower.push_back(unescaped(layer));
            }
        } else if (key == "lowerdir+") {
            out.lower.push_back(unescaped(value));
        }
    }
    return out;
}

std::optional<FileId> layer_file(const struct stat& merged, const std::string& resolved,
                                 const linux_mounts::MountLine& mount) {
    const std::string& point = mount.point;
    std::string rest;
    if (point == "/") rest = resolved;
    else if (resolved.size() > point.size() && resolved.compare(0, point.size(), point) == 0 &&
             resolved[point.size()] == '/')
        rest = resolved.substr(point.size());
    else return std::nullopt;  // not a name through this mount
    const std::string inside = (mount.root == "/" ? "" : mount.root) + rest;
    const Layers layers = layers_of(mount.super_options);
    std::vector<std::string> order;
    if (layers.upper) order.push_back(*layers.upper);
    order.insert(order.end(), layers.lower.begin(), layers.lower.end());
    for (const std::string& layer : order) {
        const std::string candidate = layer + inside;
        struct stat st {};
        if (::fstatat(AT_FDCWD, candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT || errno == ENOTDIR) continue;  // the name comes from a layer further down
            return std::nullopt;
        }
        // The topmost layer that has the name is the one the overlay shows.
        if (!same_status(st, merged)) return std::nullopt;
        return linux_proc::to_file_id(st.st_dev, st.st_ino);
    }
    return std::nullopt;
}

}  // namespace quorvel::platform::linux_overlay
