/*
 * Builds the texts the results panel shows: status lines, the analysis report with its holder
 * records and unseen-process notes, the administrator-rights label, and the error report. Every
 * name, path or message that comes from outside passes through escape_controls before it joins a
 * line, so no value can add a line of its own. is_report_of rebuilds the same header and status
 * line that analysis_report writes and compares them byte for byte, so header, verdict_line and
 * the report's line order must change together.
 */
#include "report/reports.h"

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string_view>

#include "platform/clock.h"
#include "platform/text.h"

namespace quorvel::report {
namespace {

// All three rules are fixed widths: the double rule frames each report's title, the long rule sits
// under the holders heading, and the short rule closes each holder record.
const std::string kDoubleRule(80, '=');
const std::string kLongRule(80, '-');
const std::string kShortRule(40, '-');

std::string format_now(const char* format) {
    const std::tm local = platform::local_time(std::time(nullptr));
    char buf[64];
    // strftime returns 0 when the text does not fit in 64 bytes, and the result is then an empty
    // string rather than a cut one.
    const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at `i`.
std::uint32_t code_point(const std::string& text, std::size_t i, std::size_t length) {
    // Masks the lead byte down to its payload bits by sequence length; index 0 is never used.
    // Example: "é" is C3 A9, so 0xC3 & 0x1f = 3 and (3 << 6) | (0xA9 & 0x3f) = 0xE9. The caller
    // must pass a length of 1 to 4 that fits inside text.
    static const unsigned char kLead[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
    std::uint32_t cp = static_cast<unsigned char>(text[i]) & kLead[length];
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
    return cp;
}

// Code points that steer how text is shown rather than showing anything:
// the C1 controls (U+009B is a terminal's CSI), the line and paragraph
// separators (a text view breaks the line there) and the bidirectional
// embeddings, overrides and isolates (U+202E shows the rest of the line
// backwards).
bool steers_text(std::uint32_t cp) {
    // 0x2028..0x202e covers both separators and the embeddings and overrides U+202A..U+202E;
    // 0x2066..0x2069 are the isolates.
    return (cp >= 0x80 && cp <= 0x9f) || (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

std::string protocol_name(const std::string& protocol) {
    if (protocol == "smb") return "SMB";
    if (protocol == "nfs") return "NFS";
    // Any protocol other than smb or nfs is shown as given, escaped.
    return escape_controls(protocol);
}

// The report's "Status:" line for `verdict`, without its line feed.
std::string verdict_line(Verdict verdict) {
    // unlocked breaks out to the last return, so a value outside the four cases also reads
    // UNLOCKED. is_report_of compares against these exact texts.
    switch (verdict) {
        case Verdict::locked: return "Status: LOCKED ❌";
        case Verdict::access_denied: return "Status: ACCESS DENIED ⛔";
        case Verdict::not_verified: return "Status: NOT VERIFIED ❔";
        case Verdict::unlocked: break;
    }
    return "Status: UNLOCKED ✅";
}

// The title between two double rules, then a blank line; is_report_of builds the same string to
// recognise a report.
std::string header(const char* title) { return kDoubleRule + "\n" + title + "\n" + kDoubleRule + "\n\n"; }

// "alice from WS-7 (192.0.2.7) over SMB": who a file server's process serves.
std::string served_text(const platform::Remote& r) {
    std::string out = escape_controls(r.user);
    // The machine name is preferred; the address stands in when there is none.
    const std::optional<std::string>& machine = r.machine ? r.machine : r.address;
    if (machine) out += " from " + escape_controls(*machine);
    if (r.machine && r.address && *r.address != *r.machine) out += " (" + escape_controls(*r.address) + ")";
    return out + " over " + protocol_name(r.protocol);
}

// The holders that are no local process, each a record of its own.
std::string remote_block(const std::vector<platform::Remote>& remote) {
    std::string out;
    // Remote records are numbered from 1, apart from the process records before them.
    int i = 1;
    for (const platform::Remote& r : remote) {
        out += "  Remote " + std::to_string(i++) + ":\n";
        out += "    User: " + escape_controls(r.user) + "\n";
        const std::optional<std::string>& machine = r.machine ? r.machine : r.address;
        if (machine) {
            // An SMB machine is written in UNC form with two leading backslashes, which
            // escape_controls leaves as they are.
            out += "    Machine: " + escape_controls(r.protocol == "smb" ? "\\\\" + *machine : *machine);
            if (r.machine && r.address && *r.address != *r.machine) out += " (" + escape_controls(*r.address) + ")";
            out += "\n";
        }
        out += "    Protocol: " + protocol_name(r.protocol) + "\n";
        if (r.path) out += "    Path: " + escape_controls(*r.path) + "\n";
        out += kShortRule + "\n\n";
    }
    return out;
}

// The locked report's list of holders, or the paragraph that stands for it.
std::string holders_block(const ProbeResult& result) {
    const lock_info& holders = result.holders;
    std::string kernel;
    // Kernel uses are collected first, so they can either stand alone or follow the process and
    // remote records.
    for (const std::string& use : result.kernel) kernel += "Held by the kernel: " + escape_controls(use) + "\n";
    if (!kernel.empty()) kernel += "\n";
    // With no holder the fallbacks are tried in order: kernel lines, a server that holds the file,
    // uninspected processes, then the generic paragraph.
    if (holders.empty() && result.remote.empty()) {
        if (!kernel.empty()) return kernel;
        if (result.held_on_server)
            return "The file/folder is held on the file server " + escape_controls(*result.held_on_server) +
                   "; only its administrators can see by whom.\n\n";
        // Not every process was looked at: the holder may be one of those,
        // and the note below says how many and why.
        if (result.unseen.count() > 0)
            return "No holder was found among the processes that could be inspected.\n"
                   "The holder may be among the processes that could not be (see the note below).\n\n";
        return "No specific process information available.\n"
               "The file/folder may be locked by system processes.\n\n";
    }
    std::string out = "LOCKING PROCESSES DETECTED:\n" + kLongRule + "\n\n";
    int i = 1;
    for (const process_info& p : holders) {
        out += '[';
        out += std::to_string(i++);
        out += "] Process Information:\n";
        out += "    PID: " + std::to_string(p.pid) + "\n";
        out += "    Name: " + escape_controls(p.name) + "\n";
        out += "    Executable: " + escape_controls(p.exe) + "\n";
        out += "    Command: " + escape_controls(p.cmdline) + "\n";
        if (!p.services.empty()) out += "    Service: " + escape_controls(service_names(p.services)) + "\n";
        for (const platform::Remote& r : p.remote) out += "    Remote: " + served_text(r) + "\n";
        out += kShortRule + "\n\n";
    }
    // Process records come first, then remote holders, then kernel uses.
    return out + remote_block(result.remote) + kernel;
}

}  // namespace

std::string short_time() { return format_now("%H:%M:%S"); }
std::string long_time() { return format_now("%Y-%m-%d %H:%M:%S"); }

// Returns references to the header's inline constants, so each caller shares one string.
const std::string& status_line(Verdict verdict) {
    switch (verdict) {
        case Verdict::locked: return kStatusLocked;
        case Verdict::access_denied: return kStatusAccessDenied;
        case Verdict::not_verified: return kStatusNotVerified;
        case Verdict::unlocked: break;
    }
    return kStatusUnlocked;
}

std::string escape_controls(std::string_view value) {
    static const char kHex[] = "0123456789abcdef";
    // A std::string copy, because utf8_sequence_length and code_point take a std::string.
    const std::string text(value);
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A length of 0 means no well-formed sequence starts at i, so only that one byte is
        // handled.
        const std::size_t length = platform::utf8_sequence_length(text, i);
        if (length == 0) {
            // A byte that begins no UTF-8 sequence. One of 0x80..0x9F is a C1
            // control to a terminal that reads 8-bit controls (0x9b: CSI).
            if (c >= 0x80 && c <= 0x9f) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 0xf];
            } else {
                out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        const std::uint32_t cp = code_point(text, i, length);
        // For a one-byte sequence cp equals c, so testing c here is the same as testing cp.
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (cp < 0x20 || cp == 0x7f) {
            out += "\\x";
            out += kHex[cp >> 4];
            out += kHex[cp & 0xf];
        } else if (steers_text(cp)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xf];
        } else {
            // The whole sequence is copied unchanged.
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string analysis_report(const ProbeResult& result, const std::string& target, bool is_folder,
                            const std::string& analysis_time) {
    // The line order here (header, Target, Type, Status, Analysis Time, blank line) is exactly
    // what is_report_of checks.
    std::string out = header("QUORVEL ANALYSIS REPORT");
    out += "Target: " + escape_controls(target) + "\n";
    out += std::string("Type: ") + (is_folder ? "Folder" : "File") + "\n";
    out += verdict_line(result.verdict) + "\nAnalysis Time: " + analysis_time + "\n\n";
    switch (result.verdict) {
        case Verdict::unlocked:
            out += "The file/folder is accessible and not locked by any process.\n";
            out += "You can safely perform operations on this target.\n\n";
            break;
        case Verdict::access_denied:
            out += result.incomplete()
                       ? "No holder was found, but it cannot be opened for reading and writing.\n"
                       : "No process holds the file/folder, but it cannot be opened for reading and writing.\n";
            out += "It may be read-only, protected by permissions, or on a read-only volume.\n\n";
            break;
        case Verdict::locked: out += holders_block(result); break;
        case Verdict::not_verified:
            out += "No holder was found among the processes that could be inspected.\n";
            if (result.with_admin_rights)
                out += "Some processes cannot be inspected even with administrator rights.\n\n";
            else if (result.unseen.rights_would_help() || !result.unseen.any())
                out += "Run Quorvel with administrator rights to inspect every process.\n\n";
            else out += "\n";
            break;
    }
    // The note comes after the verdict paragraph's blank line, so the report then ends with the
    // note.
    if (result.incomplete()) out += unseen_note(result.unseen);
    return out;
}

std::string unseen_note(const Unseen& unseen) {
    std::string out;
    const int n = unseen.count();
    if (n > 0) {
        std::string reasons;
        // Reasons are joined in a fixed order. With denied and timed_out both above zero the
        // parenthesis reads "access denied, not reached in time".
        if (unseen.denied > 0) reasons = "access denied";
        if (unseen.timed_out > 0) reasons += std::string(reasons.empty() ? "" : ", ") + "not reached in time";
        if (unseen.unreadable > 0) reasons += std::string(reasons.empty() ? "" : ", ") + "could not be read";
        if (n == 1)
            out += "Note: 1 process could not be inspected (" + reasons +
                   "); if it holds the file/folder, it is not listed.\n";
        else
            out += "Note: " + std::to_string(n) + " processes could not be inspected (" + reasons +
                   "); a holder among them would not be listed.\n";
    }
    if (unseen.hidden)
        out +=
            "Note: other users' processes are hidden from this account; a holder among them would not be "
            "listed.\n";
    for (const std::string& source : unseen.sources)
        out += "Note: " + escape_controls(source) + "; a holder there would not be listed.\n";
    if (unseen.other_machines) out += "Opens on other machines cannot be seen from this one.\n";
    return out;
}

std::string elevated_report(const std::string& report) {
    // The time line is found by the line feed before it, so only a line that starts "Analysis
    // Time: " matches.
    const std::size_t at = report.find("\nAnalysis Time: ");
    // Labelled whatever its shape: first, where there is no time to follow.
    if (at == std::string::npos) return kElevatedLine + "\n" + report;
    const std::size_t eol = report.find('\n', at + 1);
    // When the time line has no line feed, the label is appended after it, on a line of its own.
    if (eol == std::string::npos) return report + "\n" + kElevatedLine + "\n";
    // The label goes right after the time line's line feed.
    return report.substr(0, eol + 1) + kElevatedLine + "\n" + report.substr(eol + 1);
}

bool is_report_of(const std::string& report, const std::string& target, Verdict verdict) {
    // Escapes the target the same way analysis_report does, so a target that holds control
    // characters still matches.
    const std::string head = header("QUORVEL ANALYSIS REPORT") + "Target: " + escape_controls(target) + "\nType: ";
    // Diagnostic lines may come first, each whole.
    std::size_t at = 0;
    if (report.compare(0, head.size(), head) != 0) {
        // The last match that follows a line feed, so the match starts a line; ++at then steps
        // past that line feed.
        at = report.rfind("\n" + head);  // the report is written last
        if (at == std::string::npos) return false;
        ++at;
    }
    at += head.size();
    // Type must read exactly File or Folder, each followed by its line feed.
    if (report.compare(at, 5, "File\n") == 0) at += 5;
    else if (report.compare(at, 7, "Folder\n") == 0) at += 7;
    else return false;
    const std::string status = verdict_line(verdict) + "\nAnalysis Time: ";
    if (report.compare(at, status.size(), status) != 0) return false;
    // Cut short: a complete report ends its time line, its paragraph and
    // whatever follows with a line feed.
    const std::size_t time_end = report.find('\n', at + status.size());
    // A report that ends right after its time line fails, because time_end + 1 then equals its
    // size.
    return time_end != std::string::npos && time_end + 1 < report.size() && report.back() == '\n';
}

std::string error_report(const std::string& message, const std::string& time, const std::string& details) {
    // The message may carry a path or a system's text: escaped like every
    // other value, so that it cannot forge lines of the report.
    std::string out = header("QUORVEL ERROR REPORT") + "Error: " + escape_controls(message) + "\n";
    std::string_view rest = details;
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r')) rest.remove_suffix(1);
    while (!rest.empty()) {
        // When no line feed is left, find returns npos and min turns it into the size, giving the
        // last line.
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Empty lines stay empty, without an indent. Example: "a\r\n\r\nb\n" gives "  a", a blank
        // line, then "  b".
        out += line.empty() ? "\n" : "  " + escape_controls(line) + "\n";
        // min keeps the last line from stepping past the end.
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    // Unlike the analysis report, the error report ends without a line feed.
    return out + "Time: " + time + "\n\nPlease check the file/folder path and try again.";
}

}  // namespace quorvel::report
