#include <cstdint>
#include <exception>
#include <optional>
#include <unordered_set>

#include "analysis/analysis.h"
#include "analysis/diagnostics.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/split_scan.h"
#include "platform/text.h"

namespace quorvel {
namespace {

// The target in every form that a holder's reported path may take.
struct Target {
    std::string absolute;                 // as shown in the report
    std::optional<std::string> resolved;  // links followed (the system reports open files so)
    std::optional<platform::FileId> id;   // same file under another name (hard link)
    bool is_folder = false;
    // Whether to look for descriptors of the folder itself under another
    // name (by identity): one more system call per descriptor, needless
    // once an exclusive open of the folder has just succeeded.
    bool folder_identity = true;

    Target(const std::string& path, bool with_folder_identity)
        : absolute(paths::make_absolute(path)),
          resolved(paths::resolve(absolute)),
          id(paths::file_id(absolute)),
          is_folder(paths::is_directory(absolute)),
          folder_identity(with_folder_identity) {
        if (resolved && paths::same_path(*resolved, absolute)) resolved.reset();
    }

    bool is_or_contains(const std::string& path) const {
        if (paths::same_path(path, absolute) || (resolved && paths::same_path(path, *resolved))) return true;
        return is_folder && (paths::lies_below(path, absolute) || (resolved && paths::lies_below(path, *resolved)));
    }

    // For a file, identity decides whenever both sides have one: it finds a
    // second name (hard link) and is not fooled by a name that now means
    // another file. Asking for it first also spares reading every path.
    bool matches(platform::OpenFileEntry& file) const {
        if (id && !is_folder) {
            if (const auto file_id = file.id()) return *file_id == *id;
        }
        if (is_or_contains(paths::make_absolute(file.path()))) return true;
        if (id && is_folder && folder_identity) {
            const auto file_id = file.id();
            return file_id && *file_id == *id;
        }
        return false;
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
        if (attrs.cmdline && !attrs.cmdline->empty()) record.arguments = *attrs.cmdline;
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

// Does this process hold the target? Absent when it is to be skipped (gone,
// denied its open files and its working directory, a zombie); any other
// failure propagates.
std::optional<bool> holds_target(platform::ProcessFacility& processes, const Target& target, platform::Pid pid) {
    try {
        const auto found = processes.any_open_file(pid, [&](platform::OpenFileEntry& f) { return target.matches(f); });
        if (found && *found) return true;
    } catch (...) {
        if (!is_process_failure(std::current_exception())) throw;
        return std::nullopt;
    }
    try {
        const std::string cwd = processes.cwd(pid);
        return !cwd.empty() && target.is_or_contains(cwd);
    } catch (...) {
        if (!is_process_failure(std::current_exception())) throw;
        return false;
    }
}

// The verdicts for pids[begin, end): 1 holds, 0 not. Stops at the first error
// and reports its index, as a scan in order would have stopped there.
struct ScanPart {
    std::vector<char> holds;
    std::size_t error_index = SIZE_MAX;
    std::exception_ptr error;

    void run(platform::ProcessFacility& processes, const Target& target, const std::vector<platform::Pid>& pids,
             std::size_t begin, std::size_t end) {
        holds.assign(end - begin, 0);
        for (std::size_t i = begin; i < end; ++i) {
            try {
                const auto h = holds_target(processes, target, pids[i]);
                holds[i - begin] = h && *h ? 1 : 0;
            } catch (...) {
                error_index = i;
                error = std::current_exception();
                return;
            }
        }
    }
};

// Process scan: calls `on_holder` for each process that holds the target, in
// enumeration order, at most once per process (one found by its open files
// is not tested again for its working directory). Large tables are split
// between two threads; the holders, their order and the first error are
// those of a scan in order.
template <typename OnHolder>
void scan(platform::ProcessFacility& processes, const Target& target, OnHolder&& on_holder) {
    const std::vector<platform::Pid> pids = processes.list_pids();
    ScanPart first, second;
    std::size_t middle = pids.size();
    platform::scan_in_two_halves(pids.size(), [&](std::size_t begin, std::size_t end) {
        if (begin == 0) {
            first.run(processes, target, pids, begin, end);
        } else {
            middle = begin;
            second.run(processes, target, pids, begin, end);
        }
    });
    const auto report = [&](const ScanPart& part, std::size_t begin) {
        const std::size_t end = part.error ? part.error_index : begin + part.holds.size();
        for (std::size_t i = begin; i < end; ++i)
            if (part.holds[i - begin]) on_holder(pids[i]);
        if (part.error) std::rethrow_exception(part.error);
    };
    report(first, 0);
    report(second, middle);
}

lock_info find_holders(const AnalysisServices& services, const std::string& path, bool folder_identity) {
    lock_info records;
    std::unordered_set<platform::Pid> seen_pids;
    auto keep = [&](process_info record) {
        if (seen_pids.insert(record.pid).second) records.push_back(std::move(record));
    };
    try {
        const Target target(path, folder_identity);
        scan(*services.processes, target, [&](platform::Pid pid) {
            if (auto record = make_record(*services.processes, pid)) keep(std::move(*record));
        });
        for (auto& record : find_processes_with_handle(*services.runner, services.processes.get(), target.absolute,
                                                       services.handle_timeout))
            keep(std::move(record));
    } catch (const std::exception& e) {
        write_diagnostic_line(std::string("Error finding processes: ") + e.what());
    }
    return records;
}

}  // namespace

lock_info find_processes_using_file(const AnalysisServices& services, const std::string& path) {
    return find_holders(services, path, true);
}

ProbeResult is_file_locked(const AnalysisServices& services, const std::string& path) {
    try {
        const bool folder = paths::is_directory(path);
        const std::u16string name = platform::to_utf16(path);
        platform::Kernel32& kernel32 = *services.kernel32;
        const platform::HANDLE handle =
            kernel32.CreateFileW(name.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                                 platform::OPEN_EXISTING, folder ? platform::FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
        if (handle == platform::INVALID_HANDLE_VALUE)
            return {true, find_processes_using_file(services, path), Verdict::locked};
        kernel32.CloseHandle(handle);
        if (folder) {
            // An open folder handle says nothing of what is open below it.
            // It does say that the folder itself was free just now, so its
            // other names (looked for by identity) need no second search.
            lock_info holders = find_holders(services, path, false);
            if (!holders.empty()) return {true, std::move(holders), Verdict::locked};
        }
        return {false, std::nullopt, Verdict::unlocked};
    } catch (const std::exception& e) {
        throw ProbeError(std::string("Failed to check file lock: ") + e.what());
    }
}

}  // namespace quorvel
