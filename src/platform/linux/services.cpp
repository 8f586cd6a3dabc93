#include "platform/linux/services.h"

#include <filesystem>

namespace quorvel::platform::linux_services {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

std::optional<Service> from_path(const std::string& path) {
    bool below_user_manager = false;
    std::optional<Service> found;
    for (const auto& component : std::filesystem::path(path)) {
        const std::string part = component.string();
        if (!ends_with(part, ".service")) continue;
        // A user's manager is itself a system service; what runs below it
        // is that user's.
        found = Service{part, below_user_manager};
        if (part.rfind("user@", 0) == 0) below_user_manager = true;
    }
    return found;
}

}  // namespace

std::optional<Service> service_from_cgroup(const std::string& text) {
    std::optional<Service> v1;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        // hierarchy-ID:controllers:path
        const std::size_t first = line.find(':');
        const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string id = line.substr(0, first), controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            if (auto s = from_path(path)) return s;
        } else if (controllers == "name=systemd") {
            v1 = from_path(path);
        }
    }
    return v1;
}

}  // namespace quorvel::platform::linux_services

namespace quorvel::platform {

std::string stop_service_command(const Service& service) {
    return std::string(service.per_user ? "systemctl --user stop " : "systemctl stop ") + service.name;
}

}  // namespace quorvel::platform
