#include "release/release.h"

#include "platform/errors.h"
#include "report/reports.h"

namespace quorvel::release {

std::string confirmation_text(const lock_info& holders) {
    std::string list;
    for (std::size_t i = 0; i < holders.size(); ++i) {
        if (i > 0) list += "\n";
        list += "• " + report::escape_controls(holders[i].name) + " (PID: " + std::to_string(holders[i].pid) + ")";
    }
    return "⚠️ WARNING: Force Release Operation\n\n"
           "The following processes are locking the target:\n\n" +
           list +
           "\n\n"
           "Terminating these processes will:\n"
           "• Close the applications immediately\n"
           "• Release the file/folder lock\n"
           "• May cause data loss if unsaved work exists\n\n"
           "Are you sure you want to proceed?";
}

std::string success_text(int count) {
    return "✅ Successfully terminated " + std::to_string(count) +
           " process(es).\n\nThe file/folder lock has been released.\nRefreshing analysis...";
}

namespace {

// True when the holder was ended; false when it was skipped.
bool end_one(platform::ProcessFacility& processes, const process_info& holder, std::chrono::milliseconds grace) {
    if (holder.pid <= 0 || holder.pid == processes.self_pid()) return false;
    const auto process = processes.open_process(holder.pid);
    if (holder.start_time) {
        const auto now = process->start_time();
        if (!now || *now != *holder.start_time) return false;  // a different process has this pid now
    }
    process->terminate();
    try {
        process->wait(grace);
    } catch (const platform::TimeoutExpired&) {
        process->kill();
    }
    return true;
}

}  // namespace

int terminate_holders(platform::ProcessFacility& processes, const lock_info& holders, std::chrono::milliseconds grace) {
    int terminated_count = 0;
    for (const process_info& holder : holders) {
        try {
            if (end_one(processes, holder, grace)) ++terminated_count;
        } catch (const platform::NoSuchProcess&) {
        } catch (const platform::AccessDenied&) {
        }
    }
    return terminated_count;
}

}  // namespace quorvel::release
