/*
 * Turns what smbstatus, the kernel NFS server and /proc print into matches against a target,
 * asking the system nothing. samba_clients reads the JSON in two passes: it collects the sessions
 * of each given server pid, then the opens of files that Wanted::matches accepts. Finally it pairs
 * the two per server, noting in unread what could not be paired. The field readers throw BadRecord
 * on a value of the wrong type; each loop catches it per record, so one bad record is counted and
 * skipped while the rest are kept. nfs_client applies the same Wanted::matches to each open state
 * of one client folder.
 */
#include "platform/linux/remote_parse.h"

#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/linux/mount_names.h"

namespace quorvel::platform::linux_remote {
namespace {

using nlohmann::json;

// smbstatus's JSON as it comes: any field may be missing, or of a type
// another version (or a fault) gives it. Each is read with its type checked;
// a record with a field of the wrong type is skipped as a whole.
struct BadRecord {};

// The pid of a "server_id" object ({"pid": "3142", ...}; a number too).
std::optional<Pid> pid_of(const json& record) {
    // A record without server_id gives no pid, and its caller then ignores it rather than counting
    // it as bad.
    const auto server = record.find("server_id");
    if (server == record.end()) return std::nullopt;
    if (!server->is_object()) throw BadRecord{};
    const auto pid = server->find("pid");
    if (pid == server->end()) return std::nullopt;
    long long value = 0;
    if (pid->is_number_integer()) {
        value = pid->get<long long>();
    } else if (pid->is_string()) {
        const std::string& text = pid->get_ref<const std::string&>();
        char* end = nullptr;
        errno = 0;
        value = std::strtoll(text.c_str(), &end, 10);
        // The whole string must be a decimal number: "3142x" stops early at 'x', "" parses
        // nothing, and an out-of-range value sets errno to ERANGE.
        if (text.empty() || *end != '\0' || errno != 0) throw BadRecord{};
    } else {
        throw BadRecord{};
    }
    // Only positive values become a Pid, so 0 or -1 from a faulty record never names a server.
    if (value <= 0) throw BadRecord{};
    return static_cast<Pid>(value);
}

// A text field; absent when missing, BadRecord when of another type.
std::optional<std::string> text_field(const json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    if (!it->is_string()) throw BadRecord{};
    return it->get<std::string>();
}

// A whole number field (uid, devid, inode); absent when missing.
std::optional<std::uint64_t> number_field(const json& record, const char* key) {
    const auto it = record.find(key);
    if (it == record.end()) return std::nullopt;
    // Unsigned values and signed values of zero or more pass; -1, 2.5 or "7" throw BadRecord.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<long long>() >= 0)) throw BadRecord{};
    return it->get<std::uint64_t>();
}

// The client a session names: its user, machine and address.
Remote client_of(const json& session) {
    if (!session.is_object()) throw BadRecord{};
    Remote r;
    r.protocol = "smb";
    const auto user = text_field(session, "username");
    // A session without a user name is counted as bad rather than kept as a nameless client.
    if (!user || user->empty()) throw BadRecord{};
    r.user = *user;
    const std::string address = address_of(text_field(session, "hostname").value_or(""));
    const std::string machine = text_field(session, "remote_machine").value_or("");
    if (!address.empty()) r.address = address;
    if (!machine.empty() && machine != address) r.machine = machine;
    return r;
}

void add_once(std::vector<Remote>& list, Remote r) {
    // One per user and machine: a client with the file open twice is one.
    for (const Remote& k : list)
        if (k.user == r.user && k.machine == r.machine && k.address == r.address) return;
    list.push_back(std::move(r));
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
    // The value starts after the key, the colon, the space and the opening quote, which are three
    // characters beyond the key.
    for (std::size_t i = at + key.size() + 3; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') return out;
        if (const auto escaped = linux_mounts::octal_escape(line, i)) {
            out += *escaped;
            // Together with the loop's ++i this steps over four characters: the backslash and its
            // three octal digits.
            i += 3;
        } else if (c == '\\' && i + 1 < line.size()) {
            out += line[++i];
        } else {
            out += c;
        }
    }
    // A value whose closing quote never comes gives nothing, so a truncated line matches no name.
    return std::nullopt;
}

}  // namespace

bool within(const std::string& path, const std::string& folder) {
    // Every absolute path lies within "/". Other folders need a '/' right after them, so "/srv/ab"
    // is not within "/srv/a".
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

bool Wanted::matches(std::optional<FileId> found, const std::string& path) const {
    if (found && id) {
        if (*found == *id) return true;
        // A known identity outweighs the name: a plain file now at the target's path with another
        // identity is another file. A folder falls through to its names, since files below it have
        // identities of their own.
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
        // "[fe80::1]:445" gives "fe80::1". Without a closing bracket the text is kept as it is.
        return close == std::string::npos ? rest : rest.substr(1, close - 1);
    }
    const std::size_t colon = rest.rfind(':');
    // One colon: address and port. More: an IPv6 address, its port after
    // the last colon only where the address before it is whole.
    if (colon == std::string::npos) return rest;
    if (rest.find(':') == colon) return rest.substr(0, colon);
    // Several colons: "fe80::1" without a prefix stays whole, while "ipv6:fe80::1:445" loses its
    // last part as the port.
    return text.rfind("ipv6:", 0) == 0 ? rest.substr(0, colon) : rest;
}

SambaClients samba_clients(const std::string& text, const std::map<Pid, bool>& servers, const Wanted& wanted) {
    // Parsed without exceptions: malformed text yields a discarded value, which is reported as a
    // runtime_error.
    const json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) throw std::runtime_error("not smbstatus's JSON");
    int skipped = 0;
    // Who each server process serves: its sessions, found by its pid. (An
    // open's uid is the one it runs as on this machine: with "force user"
    // that is another account's, never the client's.)
    std::map<Pid, std::vector<Remote>> sessions;
    if (const auto all = doc.find("sessions"); all != doc.end() && all->is_object()) {
        for (const auto& session : *all) {
            try {
                if (!session.is_object()) throw BadRecord{};
                const auto pid = pid_of(session);
                // Sessions of processes not among the holders are skipped without counting.
                if (!pid || !servers.contains(*pid)) continue;
                add_once(sessions[*pid], client_of(session));
            } catch (const BadRecord&) {
                ++skipped;
            }
        }
    }
    // The target's opens by each server: the path it has open, and the
    // uid it opened it as.
    std::map<Pid, std::pair<std::string, std::optional<std::uint64_t>>> opens;
    if (const auto all = doc.find("open_files"); all != doc.end() && all->is_object()) {
        for (const auto& [path, file] : all->items()) {
            try {
                if (!file.is_object()) throw BadRecord{};
                std::optional<FileId> id;
                if (const auto f = file.find("fileid"); f != file.end()) {
                    if (!f->is_object()) throw BadRecord{};
                    const auto dev = number_field(*f, "devid");
                    const auto ino = number_field(*f, "inode");
                    // The identity is used only when both devid and inode are there. Otherwise the
                    // match goes by the path key alone.
                    if (dev && ino) id = FileId{*dev, *ino};
                }
                if (!wanted.matches(id, path)) continue;
                const auto list = file.find("opens");
                if (list == file.end()) continue;
                if (!list->is_object()) throw BadRecord{};
                for (const auto& open : *list) {
                    try {
                        if (!open.is_object()) throw BadRecord{};
                        const auto pid = pid_of(open);
                        if (!pid || !servers.contains(*pid)) continue;
                        const auto uid = number_field(open, "uid");
                        // emplace keeps the first open per pid, so a server with several opens of
                        // the target reports the path of the first one read.
                        opens.emplace(*pid, std::make_pair(path, uid));
                    } catch (const BadRecord&) {
                        ++skipped;
                    }
                }
            } catch (const BadRecord&) {
                ++skipped;
            }
        }
    }
    SambaClients out;
    // Each server yields served clients, an unread line, or both.
    for (const auto& [pid, holds_open] : servers) {
        const auto open = opens.find(pid);
        const auto clients = sessions.find(pid);
        const std::string server = "smbd (PID " + std::to_string(pid) + ")";
        if (clients != sessions.end()) {
            for (Remote r : clients->second) {
                // A path is attached only where that server has an open of the target. A server
                // that holds it some other way names its clients without a path.
                if (open != opens.end()) r.path = open->second.first;
                out.served[pid].push_back(std::move(r));
            }
        } else if (open != opens.end()) {
            Remote r;
            r.protocol = "smb";
            r.path = open->second.first;
            // Without a session, the open's local uid is the only name left. If even that is
            // missing, the user is "unknown user".
            r.user = open->second.second ? "uid " + std::to_string(*open->second.second) : "unknown user";
            out.served[pid].push_back(std::move(r));
            out.unread.push_back("Samba's client of " + server +
                                 " could not be read (smbstatus lists no session of it)");
        } else {
            out.unread.push_back("Samba's client of " + server +
                                 " could not be read (smbstatus lists no session of it)");
        }
        // The server holds a descriptor on the target, yet smbstatus lists no open of it.
        if (holds_open && open == opens.end())
            out.unread.push_back("Samba's open of the target by " + server +
                                 " could not be read (smbstatus does not list it; it leaves out names that are not "
                                 "UTF-8)");
    }
    if (skipped > 0)
        out.unread.push_back(std::to_string(skipped) + (skipped == 1 ? " record" : " records") +
                             " of smbstatus could not be read (a field of an unexpected type)");
    return out;
}

std::optional<std::string> samba_config(const std::vector<std::string>& arguments) {
    // Starts at 1 to skip the program's own name. The first form found wins: "-s" followed by
    // "a.conf" gives "a.conf", and "-sa.conf" gives the same.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if ((a == "-s" || a == "--configfile") && i + 1 < arguments.size()) return arguments[i + 1];
        // "--configfile=" is thirteen characters long.
        if (a.rfind("--configfile=", 0) == 0) return a.substr(13);
        if (a.size() > 2 && a.rfind("-s", 0) == 0) return a.substr(2);
    }
    return std::nullopt;
}

std::optional<Remote> nfs_client(const std::string& info, const std::string& states, const Wanted& wanted) {
    std::istringstream lines(states);
    std::string line;
    bool holds = false;
    // Stops at the first open state that matches: one is enough to name the client.
    while (!holds && std::getline(lines, line)) {
        // Lines that are not open states are skipped.
        if (line.find("type: open") == std::string::npos) continue;
        std::optional<FileId> id;
        if (const auto sb = quoted(line, "superblock")) {
            unsigned major_no = 0, minor_no = 0;
            unsigned long long ino = 0;
            // The device is read as major and minor in hex, and the inode in decimal: "fd:1:42"
            // gives makedev(253, 1) and inode 42.
            if (std::sscanf(sb->c_str(), "%x:%x:%llu", &major_no, &minor_no, &ino) == 3)
                id = FileId{static_cast<std::uint64_t>(makedev(major_no, minor_no)), ino};
        }
        // A state without a filename can still match by identity, with "" as its path.
        holds = wanted.matches(id, quoted(line, "filename").value_or(""));
    }
    if (!holds) return std::nullopt;
    Remote r;
    r.protocol = "nfs";
    r.user = field(info, "name").value_or("");
    if (const auto address = field(info, "address"); address && !address->empty()) r.address = address_of(*address);
    // The user falls back from the client's name to its clientid, then to "unknown client".
    if (r.user.empty()) r.user = field(info, "clientid").value_or("unknown client");
    return r;
}

std::vector<std::string> nfs_exports(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Blank and comment lines are skipped.
        if (line.empty() || line[0] == '#') continue;
        const std::size_t end = line.find_first_of(" \t");
        const std::string path = linux_mounts::unescape_octal(line.substr(0, end));
        // Only the first field, up to a space or tab, is the path, and only absolute ones are
        // kept.
        if (!path.empty() && path[0] == '/') out.push_back(path);
    }
    return out;
}

std::vector<std::string> swap_files(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream lines(text);
    std::string line;
    // The first line of /proc/swaps is its heading, so it is skipped.
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, type;
        // A line needs at least a name and a type to count. The name's octal escapes, such as a
        // space written in octal, are undone.
        if (words >> name >> type) out.push_back(linux_mounts::unescape_octal(name));
    }
    return out;
}

}  // namespace quorvel::platform::linux_remote
