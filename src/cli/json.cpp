/*
 * Turns an analysis result into one line of JSON, built by string concatenation, with every text
 * value passed through json_string. analysis_json writes the top-level object and puts its holders
 * together from holder_json, then adds one entry per remote open and one per kernel use.
 * holder_json nests the services, the holds (hold_json) and the first remote client.
 * iso_local_time gives the analysis time; it finds the UTC offset by counting days with
 * days_from_civil.
 */
#include "cli/json.h"

#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/text.h"

namespace quorvel::cli {
namespace {

// Names and executables equal to the kUnknown marker become JSON null; any other text becomes an
// escaped string.
std::string known_or_null(const std::string& text) { return text == kUnknown ? "null" : json_string(text); }

// Each named verdict gets its own word; unlocked, and any value that falls through the switch,
// reads "unlocked".
const char* status_name(const ProbeResult& result) {
    switch (result.verdict) {
        case Verdict::access_denied: return "access_denied";
        case Verdict::locked: return "locked";
        case Verdict::not_verified: return "not_verified";
        case Verdict::unlocked: break;
    }
    return "unlocked";
}

// A value the switch does not name falls back to "descriptor".
const char* how_name(HoldKind how) {
    switch (how) {
        case HoldKind::descriptor: return "descriptor";
        case HoldKind::mapping: return "mapping";
        case HoldKind::working_directory: return "working_directory";
        case HoldKind::root: return "root";
        case HoldKind::executable: return "executable";
        case HoldKind::module: return "module";
    }
    return "descriptor";
}

// A value the switch does not name falls back to "read".
const char* access_name(HoldAccess access) {
    switch (access) {
        case HoldAccess::read: return "read";
        case HoldAccess::write: return "write";
        case HoldAccess::read_write: return "read_write";
    }
    return "read";
}

std::string optional_json(const std::optional<std::string>& text) { return text ? json_string(*text) : "null"; }

// The user and protocol are always written; a missing machine or address is null. A missing path
// or open_id leaves its key out entirely.
std::string remote_json(const platform::Remote& r) {
    std::string out = "{\"user\":" + json_string(r.user) + ",\"machine\":" + optional_json(r.machine) +
                      ",\"address\":" + optional_json(r.address) + ",\"protocol\":" + json_string(r.protocol);
    if (r.path) out += ",\"path\":" + json_string(*r.path);
    if (r.open_id) out += ",\"open_id\":" + std::to_string(*r.open_id);
    return out + "}";
}

std::string strings_json(const std::vector<std::string>& texts) {
    std::string out = "[";
    // Because out starts as "[", a size above one means an item is already in the list and this
    // one needs a comma. For {"a","b"} the result is ["a","b"].
    for (const std::string& t : texts) out += (out.size() > 1 ? "," : "") + json_string(t);
    return out + "]";
}

// The command that stops a service; null where none may be given (one that
// would end the login session) and where no one command does the same in
// every shell (stop_by_shell says what does).
std::string stop_json(const platform::Service& service) {
    const std::string command = platform::stop_service_command(service);
    return command.empty() ? std::string("null") : json_string(command);
}

// Where no one command does the same in every shell: one per shell that can
// quote the name ({"cmd": …, "PowerShell": …}); else null.
std::string stop_by_shell_json(const platform::Service& service) {
    std::string out;
    for (const platform::StopCommand& c : platform::stop_service_commands(service)) {
        // If any one command has no shell name, the whole field is null rather than a partial map.
        if (c.shell.empty()) return "null";
        out += (out.empty() ? "{" : ",") + json_string(c.shell) + ":" + json_string(c.command);
    }
    // No commands at all also gives null, not an empty object.
    return out.empty() ? "null" : out + "}";
}

std::string holder_json(const process_info& p) {
    std::string out = "{\"pid\":" + std::to_string(p.pid) + ",\"name\":" + known_or_null(p.name) +
                      ",\"exe\":" + known_or_null(p.exe) + ",\"cmdline\":";
    // Unread arguments are null, while a process read with no arguments gives [].
    if (p.arguments) {
        out += "[";
        for (std::size_t i = 0; i < p.arguments->size(); ++i) {
            if (i > 0) out += ",";
            out += json_string((*p.arguments)[i]);
        }
        out += "]";
    } else {
        out += "null";
    }
    out += ",\"start_time\":" + (p.start_time ? std::to_string(*p.start_time) : std::string("null"));
    // Only handle_tool is named as such; every other source is written as "scan".
    out += std::string(",\"source\":\"") + (p.source == HolderSource::handle_tool ? "handle_tool" : "scan") + "\"";
    // "service" as it always was: the names in one string, null for none.
    out += ",\"service\":" + (p.services.empty() ? std::string("null") : json_string(service_names(p.services)));
    out += ",\"services\":[";
    // The services array has one object per service. Its "user" is the number or null, and its
    // stop fields come from stop_json and stop_by_shell_json.
    for (std::size_t i = 0; i < p.services.size(); ++i) {
        if (i > 0) out += ",";
        out += "{\"name\":" + json_string(p.services[i].name) +
               ",\"user\":" + (p.services[i].user ? std::to_string(*p.services[i].user) : std::string("null")) +
               ",\"stop\":" + stop_json(p.services[i]) + ",\"stop_by_shell\":" + stop_by_shell_json(p.services[i]) +
               "}";
    }
    out += "]";
    out += ",\"holds\":[";
    for (std::size_t i = 0; i < p.holds.size(); ++i) {
        if (i > 0) out += ",";
        out += hold_json(p.holds[i]);
    }
    out += "]";
    // The client a file server's process serves with the target open (the
    // first, where it serves several at once).
    if (!p.remote.empty()) out += ",\"remote\":" + remote_json(p.remote.front());
    return out + "}";
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long long days_from_civil(long long y, unsigned m, unsigned d) {
    // Moves January and February to the end of the previous year, so that February's varying
    // length falls at the end of the counted year. Trace for 1970-03-01: y 1970, era 4, yoe 370,
    // doy 0, doe 135139, giving 584388 + 135139 - 719468 = 59 days. For 2000-01-01 the year
    // becomes 1999, doy is 306, and the result is 10957.
    y -= m <= 2;
    // Floor division for negative years, so that year -1 falls in era -1 and not in era 0.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

// fd and access are left out when absent, not written as null. An empty path means the system gave
// no name.
std::string hold_json(const Hold& hold) {
    // A name the system did not give (too long to read back) is null.
    std::string out = "{\"path\":" + (hold.path.empty() ? std::string("null") : json_string(hold.path)) +
                      ",\"how\":\"" + how_name(hold.how) + "\"";
    if (hold.fd) out += ",\"fd\":" + std::to_string(*hold.fd);
    if (hold.access) out += std::string(",\"access\":\"") + access_name(*hold.access) + "\"";
    return out + "}";
}

// Walks the text one UTF-8 sequence at a time. Multi-byte sequences are copied unchanged. Single
// bytes are escaped as JSON requires, with the short forms where they exist.
std::string json_string(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string out = "\"";
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = platform::utf8_sequence_length(text, i);
        // An invalid byte is replaced and only that one byte is skipped, so the next byte is
        // tested again as a possible start of a sequence.
        if (length == 0) {
            out += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text, i, length);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\b') {
            out += "\\b";
        } else if (c == '\f') {
            out += "\\f";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        } else {
            out += static_cast<char>(c);
        }
        i += length;
    }
    return out + "\"";
}

// Example: if the local clock reads 09:00 when UTC is 08:00, local_seconds - when is 3600, giving
// 60 minutes and "+01:00". An offset of -330 minutes gives "-05:30".
std::string iso_local_time(std::time_t when) {
    const std::tm local = platform::local_time(when);
    // The offset is the local calendar time read as if it were UTC, less the
    // instant itself.
    const long long local_seconds = days_from_civil(local.tm_year + 1900LL, static_cast<unsigned>(local.tm_mon + 1),
                                                    static_cast<unsigned>(local.tm_mday)) *
                                        86400LL +
                                    local.tm_hour * 3600LL + local.tm_min * 60LL + local.tm_sec;
    // Integer division truncates toward zero, so any leftover seconds of an offset are dropped.
    // The sign is kept separately from the magnitude.
    const long long offset_minutes = (local_seconds - static_cast<long long>(when)) / 60;
    const long long magnitude = std::llabs(offset_minutes);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld:%02lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
    return buffer;
}

// Holders are listed in this order: local processes first, then one entry per remote open, then
// one per kernel use, all in the same array. The object ends with a line feed, and callers that
// nest it strip that line feed.
std::string analysis_json(const ProbeResult& result, const std::string& target, bool is_folder,
                          const std::string& analysis_time) {
    std::string out =
        "{\"target\":" + json_string(target) + ",\"type\":\"" + (is_folder ? "folder" : "file") + "\",\"status\":\"" +
        status_name(result) + "\",\"analysis_time\":" + json_string(analysis_time) +
        ",\"uninspected\":" + std::to_string(result.unseen.count()) +
        ",\"unseen\":{\"access_denied\":" + std::to_string(result.unseen.denied) +
        ",\"not_reached_in_time\":" + std::to_string(result.unseen.timed_out) +
        ",\"unreadable\":" + std::to_string(result.unseen.unreadable) +
        ",\"hidden\":" + (result.unseen.hidden ? "true" : "false") +
        ",\"sources\":" + strings_json(result.unseen.sources) +
        ",\"other_machines\":" + (result.unseen.other_machines ? "true" : "false") +
        "},\"held_on_server\":" + (result.held_on_server ? json_string(*result.held_on_server) : std::string("null")) +
        ",\"holders\":[";
    std::string items;
    // Items are joined with commas; the first one gets none.
    for (const process_info& p : result.holders) items += (items.empty() ? "" : ",") + holder_json(p);
    // Holders that are no local process: the same fields, most of them null.
    const std::string no_process =
        "\"pid\":null,\"name\":null,\"exe\":null,\"cmdline\":null,\"start_time\":null,\"source\":";
    const std::string no_service = ",\"service\":null,\"services\":[],\"holds\":[]";
    // A remote open has no local process, so its "source" is its protocol and its client goes
    // under "remote".
    for (const platform::Remote& r : result.remote)
        items += (items.empty() ? "{" : ",{") + no_process + json_string(r.protocol) + no_service +
                 ",\"remote\":" + remote_json(r) + "}";
    // A kernel use is marked "kernel" as its source, and what the kernel uses it for goes under
    // "use".
    for (const std::string& use : result.kernel)
        items += (items.empty() ? "{" : ",{") + no_process + "\"kernel\"" + no_service +
                 ",\"use\":" + json_string(use) + "}";
    return out + items + "]}\n";
}

}  // namespace quorvel::cli
