#include "report/reports.h"

#include <ctime>

#include "platform/clock.h"

namespace quorvel::report {
namespace {

const std::string kDoubleRule(80, '=');
const std::string kLongRule(80, '-');
const std::string kShortRule(40, '-');

std::string format_now(const char* format) {
    const std::tm local = platform::local_time(std::time(nullptr));
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

std::string header(const char* title) { return kDoubleRule + "\n" + title + "\n" + kDoubleRule + "\n\n"; }

}  // namespace

std::string short_time() { return format_now("%H:%M:%S"); }
std::string long_time() { return format_now("%Y-%m-%d %H:%M:%S"); }

std::string analysis_report(bool is_locked, const std::optional<lock_info>& holders, const std::string& target,
                            bool is_folder, const std::string& analysis_time) {
    std::string out = header("QUORVEL ANALYSIS REPORT");
    out += "Target: " + target + "\n";
    out += std::string("Type: ") + (is_folder ? "Folder" : "File") + "\n";
    if (!is_locked) {
        out += "Status: UNLOCKED ✅\n";
        out += "Analysis Time: " + analysis_time + "\n\n";
        out += "The file/folder is accessible and not locked by any process.\n";
        out += "You can safely perform operations on this target.\n\n";
        return out;
    }
    out += "Status: LOCKED ❌\n";
    out += "Analysis Time: " + analysis_time + "\n\n";
    if (holders && !holders->empty()) {
        out += "LOCKING PROCESSES DETECTED:\n" + kLongRule + "\n\n";
        int i = 1;
        for (const process_info& p : *holders) {
            out += '[';
            out += std::to_string(i++);
            out += "] Process Information:\n";
            out += "    PID: " + std::to_string(p.pid) + "\n";
            out += "    Name: " + p.name + "\n";
            out += "    Executable: " + p.exe + "\n";
            out += "    Command: " + p.cmdline + "\n";
            out += kShortRule + "\n\n";
        }
    } else {
        out += "No specific process information available.\n";
        out += "The file/folder may be locked by system processes.\n\n";
    }
    return out;
}

std::string error_report(const std::string& message, const std::string& time) {
    return header("QUORVEL ERROR REPORT") + "Error: " + message + "\nTime: " + time +
           "\n\nPlease check the file/folder path and try again.";
}

}  // namespace quorvel::report
