#include "platform/windows/file_server.h"

#include <algorithm>
#include <set>

#include "platform/paths.h"

namespace quorvel::platform::win {
namespace {

constexpr Pid kSystemPid = 4;

bool separator(char c) { return c == '\\' || c == '/'; }

// The next name of `text` from `at`, leaving `at` after its separator.
std::string next_name(const std::string& text, std::size_t& at) {
    const std::size_t begin = at;
    while (at < text.size() && !separator(text[at])) ++at;
    std::string name = text.substr(begin, at - begin);
    if (at < text.size()) ++at;
    return name;
}

bool same_name(const std::string& a, const std::string& b) { return paths::same_path(a, b); }

// "192.0.2.7", "fe80::1": a client named by its address.
bool is_address(const std::string& name) {
    if (name.find(':') != std::string::npos) return true;
    return !name.empty() &&
           std::all_of(name.begin(), name.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The server's answer in words: the codes a file server gives most often,
// then the system's own words, then its number.
std::string reason_of(std::uint32_t status, const RemoteCalls& calls) {
    switch (status) {
        case kNetAccessDenied: return "access denied";
        case kNetNotSupported: return "not supported here";
        case kNetBadNetPath: return "the server was not found";
        case 67:  // ERROR_BAD_NET_NAME
        case kNetNoSuchShare: return "the server has no such share";
        case 64: return "the connection to the server was lost";     // ERROR_NETNAME_DELETED
        case 1231: return "the network cannot reach the server";     // ERROR_NETWORK_UNREACHABLE
        case 1326: return "the server did not accept this account";  // ERROR_LOGON_FAILURE
        case kNetServerUnavailable: return "the server does not answer";
        case kNetServerNotStarted: return "the server's Server service is not running";
        case 2138: return "the Workstation service is not running";  // NERR_WkstaNotStarted
        case 2351: return "the server's name is not valid";          // NERR_InvalidComputer
        case kNetStopped: return "no answer in time";
        default: break;
    }
    std::string words = calls.error_text ? calls.error_text(status) : std::string();
    while (!words.empty() && (words.back() == '.' || words.back() == ' ')) words.pop_back();
    return words.empty() ? "error " + std::to_string(status) : words + " (error " + std::to_string(status) + ")";
}

// Whether the server's side is what holds the target: the exclusive open was
// refused and nothing on this machine holds it.
bool held_by_server(const RemoteQuery& query) { return query.held && query.holders.empty(); }

// What is said when `plan`'s server could not be read for `reason`.
RemoteLook unread(const ServerPlan& plan, const RemoteQuery& query, const std::string& reason, bool denied) {
    RemoteLook look;
    if (plan.server.empty()) {
        look.unread.push_back("the file server's open files could not be read (" + reason + ")");
        look.needs_admin_rights = denied;
    } else {
        look.unread.push_back("the open files of the file server " + plan.server + " could not be read (" + reason +
                              ")");
        if (held_by_server(query)) look.held_on_server = plan.server;
    }
    return look;
}

// The server's path for the target: the share's local path with the rest below it.
std::string joined(std::string local, const std::string& below) {
    if (below.empty()) return local;
    if (local.empty() || !separator(local.back())) local += '\\';
    for (const char c : below) local += c == '/' ? '\\' : c;
    return local;
}

// The client of `user`'s sessions, when they all come from one machine.
void name_client(Remote& remote, const std::vector<ServerSession>& sessions) {
    std::set<std::string> clients;
    for (const ServerSession& s : sessions) {
        if (!same_name(s.user, remote.user)) continue;
        std::string client = s.client;
        client.erase(0, client.find_first_not_of('\\'));
        if (!client.empty()) clients.insert(client);
    }
    // Several machines: which one has this open is not known.
    if (clients.size() != 1) return;
    const std::string& client = *clients.begin();
    if (is_address(client)) remote.address = client;
    else remote.machine = client;
}

}  // namespace

std::optional<UncParts> split_unc(const std::string& path) {
    std::size_t at = 0;
    if (path.size() > 8 && separator(path[0]) && separator(path[1]) && path[2] == '?' && separator(path[3])) {
        if (path.compare(4, 3, "UNC") != 0 && path.compare(4, 3, "unc") != 0) return std::nullopt;
        if (!separator(path[7])) return std::nullopt;
        at = 8;
    } else if (path.size() > 2 && separator(path[0]) && separator(path[1]) && path[2] != '?' && path[2] != '.') {
        at = 2;
    } else {
        return std::nullopt;
    }
    UncParts parts;
    parts.server = next_name(path, at);
    parts.share = next_name(path, at);
    parts.below = path.substr(at);
    while (!parts.below.empty() && separator(parts.below.back())) parts.below.pop_back();
    if (parts.server.empty() || parts.share.empty()) return std::nullopt;
    return parts;
}

ServerPlan plan_server_look(const Target& target, const RemoteQuery& query, const RemoteCalls& calls) {
    ServerPlan plan;
    if (target.network) {
        plan.ask = true;
        auto parts = split_unc(target.absolute);
        if (!parts) parts = split_unc(calls.universal_name(target.absolute));
        if (!parts) {
            plan.unnamed = true;
            return plan;
        }
        plan.server = "\\\\" + parts->server;
        plan.share = parts->share;
        plan.below = parts->below;
        return plan;
    }
    // This machine serves the file: System has it open for the network's
    // users, or it is held and nothing here holds it.
    const bool system_holds = std::any_of(query.holders.begin(), query.holders.end(),
                                          [](const RemoteQuery::Holder& h) { return h.pid == kSystemPid; });
    plan.ask = system_holds || (query.held && query.holders.empty());
    return plan;
}

RemoteLook ask_server(const ServerPlan& plan, const Target& target, const RemoteQuery& query, const RemoteCalls& calls,
                      const StopAsked& stop) {
    RemoteLook look;
    if (!plan.ask) return look;
    const auto stopped = [&] { return stop && stop(); };
    if (stopped()) return unread(plan, query, reason_of(kNetStopped, calls), false);
    if (plan.unnamed) {
        look.unread.push_back("the file server holding it could not be named");
        return look;
    }
    std::string base = target.absolute;
    if (!plan.server.empty()) {
        std::string local;
        if (const std::uint32_t rc = calls.share_path(plan.server, plan.share, local); rc != 0)
            return unread(plan, query, reason_of(rc, calls), rc == kNetAccessDenied);
        base = joined(local, plan.below);
        if (stopped()) return unread(plan, query, reason_of(kNetStopped, calls), false);
    }
    std::vector<ServerOpen> opens;
    const std::uint32_t rc = calls.file_enum(plan.server, base, opens, stop);
    // This machine's Server service is not running: nobody uses its files
    // over the network.
    if (rc == kNetServerNotStarted && plan.server.empty()) return look;
    if (rc != 0) return unread(plan, query, reason_of(rc, calls), rc == kNetAccessDenied);

    // The server lists every open whose path starts with the base: keep the
    // target's own and, for a folder, those below it.
    std::erase_if(opens, [&](const ServerOpen& o) {
        return !same_name(o.path, base) && !(target.folder() && paths::lies_below(o.path, base));
    });
    std::vector<ServerSession> sessions;
    // Without them (or with a part of them), the users only: a part could
    // name one client of a user who has two.
    if (!opens.empty() && !stopped() && calls.session_enum(plan.server, sessions, stop) != 0) sessions.clear();
    for (const ServerOpen& open : opens) {
        Remote remote;
        remote.protocol = "smb";
        remote.user = open.user;
        remote.path = open.path;
        remote.open_id = open.id;
        remote.server = plan.server;
        name_client(remote, sessions);
        if (std::find(look.remote.begin(), look.remote.end(), remote) == look.remote.end())
            look.remote.push_back(std::move(remote));
    }
    if (!plan.server.empty() && held_by_server(query) && look.remote.empty()) look.held_on_server = plan.server;
    return look;
}

RemoteLook server_not_answering(const ServerPlan& plan, const RemoteQuery& query) {
    if (plan.unnamed) return {{}, {}, {}, {"the file server holding it could not be named"}, false, {}, false};
    return unread(plan, query, "no answer in time", false);
}

HandleClosing close_server_open(const Remote& open, const RemoteCalls& calls) {
    if (!open.open_id) return HandleClosing::not_a_handle;
    ServerOpen now;
    const std::uint32_t rc = calls.file_info(open.server, *open.open_id, now);
    if (rc == kNetFileIdNotFound || rc == kNetFileNotFound) return HandleClosing::gone;
    if (rc != 0) return HandleClosing::refused;
    // The id now names another open: it is not the one shown.
    if (!open.path || !same_name(now.path, *open.path) || !same_name(now.user, open.user))
        return HandleClosing::changed;
    const std::uint32_t closed = calls.file_close(open.server, *open.open_id);
    if (closed == 0) return HandleClosing::closed;
    if (closed == kNetFileIdNotFound) return HandleClosing::gone;
    return HandleClosing::refused;
}

}  // namespace quorvel::platform::win
