#include <exception>
#include <optional>
#include <unordered_set>

#include "analysis/analysis.h"
#include "analysis/diagnostics.h"
#include "analysis/paths.h"
#include "platform/errors.h"

namespace quorvel {
namespace {

// The target in every form that a holder's reported path may take.
struct Target {
    std::string absolute;                 // as shown in the report
    std::optional<std::string> resolved;  // links followed (the system reports open files so)
    std::optional<platform::FileId> id;   // same file under another name (hard link)
    bool is_folder = false;

    explicit Target(const std::string& path)
        : absolute(paths::make_absolute(path)),
          resolved(paths::resolve(absolute)),
          id(paths::file_id(absolute)),
          is_folder(paths::is_directory(absolute)) {
        if (resolved && paths::same_path(*resolved, absolute)) resolved.reset();
    }

    bool is_or_contains(const std::string& path) const {
        if (paths::same_path(path, absolute) || (resolved && paths::same_path(path, *resolved))) return true;
        return is_folder && (paths::lies_below(path, absolute) || (resolved && paths::lies_below(path, *resolved)));
    }

    bool matches(const platform::OpenFile& file) const {
        if (id && file.id && *file.id == *id) return true;
        return is_or_contains(paths::make_absolute(file.path));
    }
};

bool is_process_failure(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const platform::NoSuchProcess&) {
        return true;
    } catch (const platform::AccessDenied&) {
        return true;
    } catch (const platform::ZombieProcess&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::string join_arguments(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        out += args[i];
    }
    return out;
}

// The record of a matching process, its attributes read now. Absent when the
// process has gone since it matched.
std::optional<process_info> make_record(platform::ProcessFacility& processes, platform::Pid pid) {
    process_info record;
    record.pid = pid;
    try {
        const platform::ProcessAttributes attrs = processes.attributes(pid);
        if (attrs.name) record.name = *attrs.name;
        if (attrs.exe && !attrs.exe->empty()) record.exe = *attrs.exe;
        if (attrs.cmdline && !attrs.cmdline->empty()) record.cmdline = join_arguments(*attrs.cmdline);
        record.start_time = processes.start_time(pid);
    } catch (const platform::NoSuchProcess&) {
        return std::nullopt;
    } catch (const platform::ZombieProcess&) {
        return std::nullopt;
    } catch (const platform::AccessDenied&) {
        // Keep the holder; what may not be read stays "Unknown".
    }
    return record;
}

// Process scan: calls `on_holder` for each process that holds the target, in
// enumeration order, at most once per process (one found by its open files
// is not tested again for its working directory).
template <typename OnHolder>
void scan(platform::ProcessFacility& processes, const Target& target, OnHolder&& on_holder) {
    for (const platform::Pid pid : processes.list_pids()) {
        bool holds = false;
        try {
            if (const auto files = processes.open_files(pid)) {
                for (const auto& file : *files) {
                    if (target.matches(file)) {
                        holds = true;
                        break;
                    }
                }
            }
        } catch (...) {
            if (!is_process_failure(std::current_exception())) throw;
            continue;
        }
        if (!holds) {
            try {
                const std::string cwd = processes.cwd(pid);
                holds = !cwd.empty() && target.is_or_contains(cwd);
            } catch (...) {
                if (!is_process_failure(std::current_exception())) throw;
            }
        }
        if (holds) on_holder(pid);
    }
}

}  // namespace

lock_info find_processes_using_file(const AnalysisServices& services, const std::string& path) {
    lock_info records;
    std::unordered_set<platform::Pid> seen_pids;
    auto keep = [&](process_info record) {
        if (seen_pids.insert(record.pid).second) records.push_back(std::move(record));
    };
    try {
        const Target target(path);
        scan(*services.processes, target, [&](platform::Pid pid) {
            if (auto record = make_record(*services.processes, pid)) keep(std::move(*record));
        });
        for (auto& record : find_processes_with_handle(*services.runner, target.absolute, services.handle_timeout))
            keep(std::move(record));
    } catch (const std::exception& e) {
        write_diagnostic_line(std::string("Error finding processes: ") + e.what());
    }
    return records;
}

ProbeResult is_file_locked(const AnalysisServices& services, const std::string& path) {
    try {
        const bool folder = paths::is_directory(path);
        const std::u16string name = paths::to_utf16(path);
        platform::Kernel32& kernel32 = *services.kernel32;
        const platform::HANDLE handle =
            kernel32.CreateFileW(name.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                                 platform::OPEN_EXISTING, folder ? platform::FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
        if (handle == platform::INVALID_HANDLE_VALUE) return {true, find_processes_using_file(services, path)};
        kernel32.CloseHandle(handle);
        if (folder) {
            // An open folder handle says nothing of what is open below it.
            lock_info holders = find_processes_using_file(services, path);
            if (!holders.empty()) return {true, std::move(holders)};
        }
        return {false, std::nullopt};
    } catch (const std::exception& e) {
        throw ProbeError(std::string("Failed to check file lock: ") + e.what());
    }
}

}  // namespace quorvel
