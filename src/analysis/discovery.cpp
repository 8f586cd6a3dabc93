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

// An entry's name made absolute, or empty when that fails (a name that is
// no path, with the current directory gone): one entry's failure, never the
// scan's.
std::string absolute_name(const std::string& name) {
    try {
        return paths::make_absolute(name);
    } catch (const std::exception&) {
        return {};
    }
}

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
        if (is_or_contains(absolute_name(file.path()))) return true;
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

void fill_attributes(process_info& record, const platform::ProcessAttributes& attrs) {
    if (attrs.name) record.name = *attrs.name;
    if (attrs.exe && !attrs.exe->empty()) record.exe = *attrs.exe;
    if (attrs.cmdline && !attrs.cmdline->empty()) {
        record.cmdline = join_arguments(*attrs.cmdline);
        record.arguments = *attrs.cmdline;
    }
}

// The record of a matching process, its attributes read now. Absent when the
// process has gone since it matched.
std::optional<process_info> make_record(platform::ProcessFacility& processes, platform::Pid pid) {
    process_info record;
    record.pid = pid;
    try {
        fill_attributes(record, processes.attributes(pid));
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

// What one process has of the target, asked pid by pid.
struct ProcessVerdict {
    bool holds = false;
    bool uninspected = false;  // its open files may not be read
    std::vector<Hold> what;
};

// Does this process hold the target, and how? A process that is gone or a
// zombie holds nothing; one whose open files may not be read is
// uninspected. Any other failure propagates.
ProcessVerdict holds_target(platform::ProcessFacility& processes, const Target& target, platform::Pid pid) {
    ProcessVerdict verdict;
    try {
        const auto complete = processes.any_open_file(pid, [&](platform::OpenFileEntry& f) {
            if (target.matches(f)) verdict.what.push_back({f.path(), f.kind(), f.fd(), f.access()});
            return false;  // every match is wanted
        });
        verdict.uninspected = !complete;
    } catch (const platform::AccessDenied&) {
        verdict.uninspected = true;
        return verdict;
    } catch (...) {
        if (!is_process_failure(std::current_exception())) throw;
        return verdict;
    }
    try {
        const std::string cwd = processes.cwd(pid);
        if (!cwd.empty() && target.is_or_contains(cwd))
            verdict.what.push_back({cwd, HoldKind::working_directory, std::nullopt, std::nullopt});
    } catch (...) {
        if (!is_process_failure(std::current_exception())) throw;
    }
    verdict.holds = !verdict.what.empty();
    if (verdict.holds) verdict.uninspected = false;
    return verdict;
}

// The verdicts for pids[begin, end). Stops at the first error and reports
// its index, as a scan in order would have stopped there.
struct ScanPart {
    std::vector<ProcessVerdict> verdicts;
    std::size_t error_index = SIZE_MAX;
    std::exception_ptr error;

    void run(platform::ProcessFacility& processes, const Target& target, const std::vector<platform::Pid>& pids,
             std::size_t begin, std::size_t end) {
        verdicts.assign(end - begin, {});
        for (std::size_t i = begin; i < end; ++i) {
            try {
                verdicts[i - begin] = holds_target(processes, target, pids[i]);
            } catch (...) {
                error_index = i;
                error = std::current_exception();
                return;
            }
        }
    }
};

// Process scan pid by pid: calls `on_holder(pid, holds)` for each process
// that holds the target, in enumeration order, at most once per process.
// Large tables are split between two threads; the holders, their order and
// the first error are those of a scan in order. Returns the number of
// processes that could not be inspected.
template <typename OnHolder>
int scan(platform::ProcessFacility& processes, const Target& target, OnHolder&& on_holder) {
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
    int uninspected = 0;
    const auto report = [&](ScanPart& part, std::size_t begin) {
        const std::size_t end = part.error ? part.error_index : begin + part.verdicts.size();
        for (std::size_t i = begin; i < end; ++i) {
            ProcessVerdict& v = part.verdicts[i - begin];
            if (v.holds) on_holder(pids[i], std::move(v.what));
            if (v.uninspected) ++uninspected;
        }
        if (part.error) std::rethrow_exception(part.error);
    };
    report(first, 0);
    report(second, middle);
    return uninspected;
}

struct Holders {
    lock_info records;
    int uninspected = 0;
};

Holders find_holders(const AnalysisServices& services, const std::string& path, bool folder_identity) {
    Holders found;
    std::unordered_set<platform::Pid> seen_pids;
    auto keep = [&](process_info record) {
        if (seen_pids.insert(record.pid).second) found.records.push_back(std::move(record));
    };
    try {
        const Target target(path, folder_identity);
        platform::ProcessFacility& processes = *services.processes;
        const platform::HolderQuery query{target.absolute, target.resolved, target.id, target.is_folder};
        if (auto whole = processes.scan_holders(query)) {
            for (auto& holder : whole->holders) {
                process_info record;
                record.pid = holder.pid;
                record.start_time = holder.start_time;
                fill_attributes(record, holder.attributes);
                record.holds = holder.holds;
                keep(std::move(record));
            }
            found.uninspected = whole->uninspected;
        } else {
            found.uninspected = scan(processes, target, [&](platform::Pid pid, std::vector<Hold> holds) {
                if (auto record = make_record(processes, pid)) {
                    record->holds = std::move(holds);
                    keep(std::move(*record));
                }
            });
        }
        for (auto& record : find_processes_with_handle(*services.runner, services.processes.get(), target.absolute,
                                                       services.handle_timeout))
            keep(std::move(record));
    } catch (const std::exception& e) {
        write_diagnostic_line(std::string("Error finding processes: ") + e.what());
    }
    return found;
}

bool failed_for_access(platform::DWORD error) {
    return error == platform::ERROR_ACCESS_DENIED || error == platform::ERROR_WRITE_PROTECT;
}

ProbeResult locked(Holders found, bool witnessed) {
    ProbeResult result{true, std::move(found.records), Verdict::locked};
    result.uninspected = found.uninspected;
    result.witnessed = witnessed;
    return result;
}

ProbeResult not_locked(Verdict verdict, int uninspected, bool witnessed) {
    ProbeResult result{false, std::nullopt, verdict};
    result.uninspected = uninspected;
    result.witnessed = witnessed;
    return result;
}

}  // namespace

lock_info find_processes_using_file(const AnalysisServices& services, const std::string& path) {
    return find_holders(services, path, true).records;
}

ProbeResult is_file_locked(const AnalysisServices& services, const std::string& path) {
    try {
        const bool folder = paths::is_directory(path);
        const std::u16string name = platform::to_utf16(path);
        platform::Kernel32& kernel32 = *services.kernel32;
        const platform::HANDLE handle =
            kernel32.CreateFileW(name.c_str(), platform::GENERIC_READ | platform::GENERIC_WRITE, 0, nullptr,
                                 platform::OPEN_EXISTING, folder ? platform::FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr);
        const bool witnessed = kernel32.last_open_witnessed();
        if (handle == platform::INVALID_HANDLE_VALUE) {
            const platform::DWORD error = kernel32.last_error();
            Holders found = find_holders(services, path, true);
            // Access is checked before sharing: a target that may not be
            // opened for writing can still be held, and then it is locked.
            if (failed_for_access(error) && found.records.empty())
                return not_locked(Verdict::access_denied, found.uninspected, witnessed);
            return locked(std::move(found), witnessed);
        }
        kernel32.CloseHandle(handle);
        if (folder || !witnessed) {
            // An open folder handle says nothing of what is open below it.
            // It does say that the folder itself was free just now, so its
            // other names (looked for by identity) need no second search.
            // An open that no kernel witnessed leaves the processes that
            // could not be inspected to count.
            Holders found = find_holders(services, path, false);
            if (!found.records.empty()) return locked(std::move(found), witnessed);
            return not_locked(Verdict::unlocked, found.uninspected, witnessed);
        }
        return not_locked(Verdict::unlocked, 0, witnessed);
    } catch (const std::exception& e) {
        throw ProbeError(std::string("Failed to check file lock: ") + e.what());
    }
}

}  // namespace quorvel
