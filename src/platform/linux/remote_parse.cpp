#include "platform/linux/remote_parse.h"

#include <sys/sysmacros.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/linux/mount_names.h"

namespace quorvel::platform::linux_remote {
namespace {

using nlohmann::json;

std::string text_of(const json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    return {};
}

std::optional<Pid> pid_of(const json& server_id) {
    if (!server_id.is_object() || !server_id.contains("pid")) return std::nullopt;
    const std::string text = text_of(server_id["pid"]);
    char* end = nullptr;
    const long long pid = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || pid <= 0) return std::nullopt;
    return pid;
}

// The value of `key: VALUE` on a line of `text`, its quotes removed.
std::optional<std::string> field(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + ":", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        value.erase(0, value.find_first_not_of(' '));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value;
    }
    return std::nullopt;
}

// The quoted value after `key: "` in one state line, its escapes (\ooo
// octal, \\, \") undone.
std::optional<std::string> quoted(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key + ": \"");
    if (at == std::string::npos) return std::nullopt;
    std::string out;
    for (std::size_t i = at + key.size() + 3; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') return out;
        if (const auto escaped = linux_mounts::octal_escape(line, i)) {
            out += *escaped;
            i += 3;
        } else if (c == '\\' && i + 1 < line.size()) {
            out += line[++i];
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

}  // namespace

bool within(const std::string& path, const std::string& folder) {
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

bool Wanted::matches(std::optional<FileId> found, const std::string& path) const {
    if (found && id) {
        if (*found == *id) return true;
        if (!folder) return false;  // another file, whatever its name
    }
    for (const std::string& name : names)
        if (folder ? within(path, name) : path == name) return true;
    return false;
}

std::string address_of(const std::string& text) {
    std::string rest = text;
    for (const char* prefix : {"ipv4:", "ipv6:"})
        if (rest.rfind(prefix, 0) == 0) rest = rest.substr(5);
    if (!rest.empty() && rest.front() == '[') {
        const std::size_t close = rest.find(']');
        return close == std::string::npos ? rest : rest.substr(1, close - 1);
    }
    const std::size_t colon = rest.rfind(':');
    // One colon: address and port. More: an IPv6 address, its port after
    // the last colon only where the address before it is whole.
    if (colon == std::string::npos) return rest;
    if (rest.find(':') == colon) return rest.substr(0, colon);
    return text.rfind("ipv6:", 0) == 0 ? rest.substr(0, colon) : rest;
}

std::map<Pid, std::vector<Remote>> samba_opens(const std::string& text, const std::set<Pid>& pids,
                                               const Wanted& wanted) {
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("not smbstatus's JSON");
    // Who each server process serves: its sessions, by user id.
    std::map<std::pair<Pid, long long>, const json*> sessions;
    if (doc.contains("sessions") && doc["sessions"].is_object())
        for (const auto& [key, s] : doc["sessions"].items())
            if (const auto pid = pid_of(s.value("server_id", json::object())); pid && pids.contains(*pid))
                sessions[{*pid, s.value("uid", -1LL)}] = &s;
    std::map<Pid, std::vector<Remote>> out;
    if (!doc.contains("open_files") || !doc["open_files"].is_object()) return out;
    for (const auto& [path, file] : doc["open_files"].items()) {
        std::optional<FileId> id;
        if (file.contains("fileid") && file["fileid"].is_object()) {
            const json& f = file["fileid"];
            if (f.contains("devid") && f.contains("inode") && f["devid"].is_number() && f["inode"].is_number())
                id = FileId{f["devid"].get<std::uint64_t>(), f["inode"].get<std::uint64_t>()};
        }
        if (!wanted.matches(id, path) || !file.contains("opens") || !file["opens"].is_object()) continue;
        for (const auto& [open_key, open] : file["opens"].items()) {
            const auto pid = pid_of(open.value("server_id", json::object()));
            if (!pid || !pids.contains(*pid)) continue;
            Remote r;
            r.protocol = "smb";
            r.path = path;
            const auto session = sessions.find({*pid, open.value("uid", -1LL)});
            if (session != sessions.end()) {
                const json& s = *session->second;
                r.user = s.value("username", "");
                const std::string address = address_of(s.value("hostname", ""));
                const std::string machine = s.value("remote_machine", "");
                if (!address.empty()) r.address = address;
                if (!machine.empty() && machine != address) r.machine = machine;
            }
            if (r.user.empty()) r.user = "uid " + std::to_string(open.value("uid", -1LL));
            auto& list = out[*pid];
            // One per user and machine: a client with the file open twice
            // is one client.
            bool known = false;
            for (const Remote& k : list)
                known = known || (k.user == r.user && k.machine == r.machine && k.address == r.address);
            if (!known) list.push_back(std::move(r));
        }
    }
    return out;
}

std::optional<std::string> samba_config(const std::vector<std::string>& arguments) {
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if ((a == "-s" || a == "--configfile") && i + 1 < arguments.size()) return arguments[i + 1];
        if (a.rfind("--configfile=", 0) == 0) return a.substr(13);
        if (a.size() > 2 && a.rfind("-s", 0) == 0) return a.substr(2);
    }
    return std::nullopt;
}

std::optional<Remote> nfs_client(const std::string& info, const std::string& states, const Wanted& wanted) {
    std::istringstream lines(states);
    std::string line;
    bool holds = false;
    while (!holds && std::getline(lines, line)) {
        if (line.find("type: open") == std::string::npos) continue;
        std::optional<FileId> id;
        if (const auto sb = quoted(line, "superblock")) {
            unsigned major_no = 0, minor_no = 0;
            unsigned long long ino = 0;
            if (std::sscanf(sb->c_str(), "%x:%x:%llu", &major_no, &minor_no, &ino) == 3)
                id = FileId{static_cast<std::uint64_t>(makedev(major_no, minor_no)), ino};
        }
        holds = wanted.matches(id, quoted(line, "filename").value_or(""));
    }
    if (!holds) return std::nullopt;
    Remote r;
    r.protocol = "nfs";
    r.user = field(info, "name").value_or("");
    if (const auto address = field(info, "address"); address && !address->empty()) r.address = address_of(*address);
    if (r.user.empty()) r.user = field(info, "clientid").value_or("unknown client");
    return r;
}

std::vector<std::string> nfs_exports(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t end = line.find_first_of(" \t");
        const std::string path = linux_mounts::unescape_octal(line.substr(0, end));
        if (!path.empty() && path[0] == '/') out.push_back(path);
    }
    return out;
}

std::vector<std::string> swap_files(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, type;
        if (words >> name >> type) out.push_back(linux_mounts::unescape_octal(name));
    }
    return out;
}

}  // namespace quorvel::platform::linux_remote
