#include "platform/linux/services.h"

#include <pwd.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "platform/linux/proc.h"

namespace quorvel::platform::linux_services {
namespace {

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A component that names a unit (what is not one is a cgroup a service made
// below itself).
bool is_unit(const std::string& part) {
    static const std::array<const char*, 6> kinds = {".service", ".scope", ".slice", ".socket", ".mount", ".swap"};
    for (const char* kind : kinds)
        if (ends_with(part, kind) && part.size() > std::string(kind).size()) return true;
    return false;
}

// "user@1000.service" -> 1000.
std::optional<std::uint32_t> user_manager_of(const std::string& unit) {
    if (unit.rfind("user@", 0) != 0 || !ends_with(unit, ".service")) return std::nullopt;
    const std::string digits = unit.substr(5, unit.size() - 5 - 8);
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return static_cast<std::uint32_t>(std::stoul(digits));
}

std::optional<Service> from_path(const std::string& path) {
    // The units along the path, slices passed over.
    std::vector<std::string> units;
    bool in_session_slice = false;  // below the user's manager, in its session.slice
    for (const auto& component : std::filesystem::path(path)) {
        const std::string part = component.string();
        if (units.size() == 1 && part == "session.slice") in_session_slice = true;
        if (is_unit(part) && !ends_with(part, ".slice")) units.push_back(part);
    }
    if (units.empty() || !ends_with(units[0], ".service")) return std::nullopt;
    const auto user = user_manager_of(units[0]);
    // The manager's own process, or a process below it in no unit of the user's.
    // The manager itself is the user's login session: stopping it ends it.
    if (!user || units.size() == 1 || units[1] == "init.scope")
        return Service{units[0], std::nullopt, user.has_value()};
    if (!ends_with(units[1], ".service")) return std::nullopt;
    return Service{units[1], user, in_session_slice};
}

// Safe as the shell reads it: letters, digits and "@._:+-" alone.
std::string shell_word(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789@._:+-") == std::string::npos;
    if (plain) return text;
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<Service> services_of(Pid pid, std::optional<std::uint64_t> start_time) {
    const UniqueFd dir = linux_proc::open_pid_dir(pid);
    if (!dir) return {};
    const auto text = linux_proc::read_file_at(dir.get(), "cgroup");
    // Read through the same folder: the process the start time names.
    const auto stat = linux_proc::read_stat_at(dir.get());
    if (!text || !stat || (start_time && stat->start_time != *start_time)) return {};
    const auto service = service_from_cgroup(*text);
    if (!service) return {};
    return {*service};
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

std::string stop_command_as(const Service& service, std::uint32_t as_uid, const std::string& owner_name) {
    if (service.session) return "";
    const std::string name = shell_word(service.name);
    if (!service.user) return "systemctl stop " + name;
    if (*service.user == as_uid) return "systemctl --user stop " + name;
    const std::string owner = owner_name.empty() ? std::to_string(*service.user) : owner_name;
    return "systemctl --user --machine=" + shell_word(owner + "@") + " stop " + name;
}

std::map<Pid, Identity> identify(HolderScan& scan, const std::vector<Pid>& others,
                                 const std::function<std::optional<std::uint64_t>(Pid)>& start_time) {
    for (ScannedHolder& holder : scan.holders) holder.services = services_of(holder.pid, holder.start_time);
    return identify_each(others, start_time, [](Pid pid, std::uint64_t started) { return services_of(pid, started); });
}

}  // namespace quorvel::platform::linux_services

namespace quorvel::platform {

std::string stop_service_command(const Service& service) {
    const uid_t uid = ::geteuid();
    std::string owner;
    if (service.user) {
        // getpwuid_r: other threads may look users up at the same time.
        char buffer[4096];
        passwd entry{}, *found = nullptr;
        if (::getpwuid_r(static_cast<uid_t>(*service.user), &entry, buffer, sizeof buffer, &found) == 0 && found)
            owner = found->pw_name;
    }
    return linux_services::stop_command_as(service, static_cast<std::uint32_t>(uid), owner);
}

// The shell's single quotes keep any name: one command for every shell.
std::vector<StopCommand> stop_service_commands(const Service& service) {
    std::string command = stop_service_command(service);
    if (command.empty()) return {};
    return {{"", std::move(command)}};
}

}  // namespace quorvel::platform
