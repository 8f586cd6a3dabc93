// The process facility on Windows: a Toolhelp snapshot for the process list
// and image names, the system handle table for open files (read once per
// scan), Toolhelp module lists for running programs and loaded DLLs, the
// process environment block for command lines and working directories, and
// process handles for ending processes.
#include "platform/processes.h"
#include "platform/errors.h"
#include "platform/handle_close.h"
#include "platform/holder_match.h"
#include "platform/paths.h"

#include "platform/windows/handle_naming.h"
#include "platform/windows/handle_table.h"
#include "platform/windows/modules.h"
#include "platform/windows/process_parameters.h"
#include "platform/windows/services.h"
#include "platform/windows/win_util.h"

#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace quorvel::platform {
namespace {

using win::UniqueHandle;

// One process list: the processes in Toolhelp order with their image names.
struct Snapshot {
    std::chrono::steady_clock::time_point taken;
    std::vector<Pid> pids;
    std::unordered_map<std::uint32_t, std::string> names;
};

// Image names are served from the latest list while it is this fresh; a
// query after that, or for a process it did not see, takes a new one.
constexpr auto kSnapshotLifetime = std::chrono::seconds(3);

// The idle process and the kernel: nobody but the system opens them.
bool system_process(Pid pid) { return pid == 0 || pid == 4; }

// What is left of the scan's time, for one bounded step of it.
std::chrono::milliseconds bound_of(const ScanControl& control) {
    const auto left = control.deadline - std::chrono::steady_clock::now();
    return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0),
                      std::chrono::milliseconds(kTargetBound));
}

std::string error_text(const char* what, Pid pid, DWORD code) {
    return std::string(what) + " " + std::to_string(pid) + " (error " + std::to_string(code) + ")";
}

bool valid_pid(Pid pid) { return pid > 0 && pid <= 0xFFFFFFFFll; }

bool has_exited(HANDLE process) { return ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

// Opens `pid` for querying. A gone process throws NoSuchProcess; any other
// refusal is one we may not look past, AccessDenied.
UniqueHandle open_for_query(Pid pid, DWORD access) {
    if (!valid_pid(pid)) throw NoSuchProcess(error_text("no process", pid, ERROR_INVALID_PARAMETER));
    UniqueHandle h(::OpenProcess(access | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!h) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_INVALID_PARAMETER) throw NoSuchProcess(error_text("no process", pid, code));
        throw AccessDenied(error_text("cannot open process", pid, code));
    }
    // A process object outlives its process while anyone holds a handle to it.
    if (has_exited(h.get())) throw NoSuchProcess(error_text("process has exited:", pid, 0));
    return h;
}

std::optional<std::uint64_t> creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

std::vector<std::string> split_command_line(const std::wstring& line) {
    std::vector<std::string> args;
    // CommandLineToArgvW answers an empty line with this program's own path.
    if (line.find_first_not_of(L" \t") == std::wstring::npos) return args;
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(line.c_str(), &argc);
    if (argv == nullptr) return args;
    for (int i = 0; i < argc; ++i) args.push_back(win::narrow(argv[i], std::wcslen(argv[i])));
    ::LocalFree(argv);
    return args;
}

// "C:\Work\" -> "C:\Work"; roots ("C:\", "\\server\share\") keep theirs.
std::wstring without_trailing_separator(std::wstring dir) {
    if (dir.size() <= 3 || dir.back() != L'\\') return dir;
    if (dir.rfind(L"\\\\", 0) == 0 && std::count(dir.begin() + 2, dir.end(), L'\\') <= 2) return dir;
    dir.pop_back();
    return dir;
}

class WindowsProcessHandle final : public ProcessHandle {
public:
    WindowsProcessHandle(Pid pid, UniqueHandle h) : pid_(pid), h_(std::move(h)) {}

    std::optional<std::uint64_t> start_time() override { return creation_time(h_.get()); }

    void terminate() override { end("cannot terminate process"); }

    void wait(std::chrono::milliseconds timeout) override {
        const auto ms = std::clamp<std::int64_t>(timeout.count(), 0, INFINITE - 1);
        switch (::WaitForSingleObject(h_.get(), static_cast<DWORD>(ms))) {
            case WAIT_OBJECT_0: return;
            case WAIT_TIMEOUT: throw TimeoutExpired(error_text("process still running:", pid_, WAIT_TIMEOUT));
            default: throw PlatformError(error_text("cannot wait for process", pid_, ::GetLastError()));
        }
    }

    // Windows has one way to end a process; the kill repeats it.
    void kill() override { end("cannot kill process"); }

private:
    void end(const char* what) {
        if (::TerminateProcess(h_.get(), 1)) return;
        const DWORD code = ::GetLastError();
        // Ending a process that has already exited fails with access denied.
        if (has_exited(h_.get())) throw NoSuchProcess(error_text("process has exited:", pid_, code));
        if (code == ERROR_ACCESS_DENIED) throw AccessDenied(error_text(what, pid_, code));
        throw PlatformError(error_text(what, pid_, code));
    }

    Pid pid_;
    UniqueHandle h_;
};

// A process opened for closing its handles. The handle table is read once,
// on the first look: a value absent from it is no longer open.
class SystemHandleOwner final : public HandleOwner {
public:
    SystemHandleOwner(std::uint32_t pid, UniqueHandle process) : pid_(pid), process_(std::move(process)) {}

    std::optional<std::uint64_t> start_time() override { return creation_time(process_.get()); }

    std::optional<HandleFacts> look(std::uint64_t value) override {
        if (!table_) {
            table_.emplace();
            for (const win::HandleRecord& r : win::read_file_handles())
                if (r.pid == pid_) (*table_)[r.value] = r;
        }
        const auto it = table_->find(value);
        if (it == table_->end()) return std::nullopt;
        HandleFacts facts{it->second.object, it->second.granted_access, std::nullopt};
        // The object's address tells it apart; the file's identity is asked
        // only where the system hides that, because the query can wait behind
        // I/O the process has pending on the handle.
        if (facts.object != 0) return facts;
        HANDLE dup = nullptr;
        if (::DuplicateHandle(process_.get(), reinterpret_cast<HANDLE>(value), ::GetCurrentProcess(), &dup, 0, FALSE,
                              DUPLICATE_SAME_ACCESS)) {
            const UniqueHandle h(dup);
            if (::GetFileType(h.get()) != FILE_TYPE_DISK) return std::nullopt;
            facts.id = win::file_id_of(h.get());
        } else if (::GetLastError() == ERROR_INVALID_HANDLE) {
            return std::nullopt;  // closed since the table was read
        }
        return facts;
    }

    // Moved into this process and closed here: the source closes with the
    // move (DUPLICATE_CLOSE_SOURCE), and so no other process ever holds it.
    bool close(std::uint64_t value) override {
        HANDLE moved = nullptr;
        if (!::DuplicateHandle(process_.get(), reinterpret_cast<HANDLE>(value), ::GetCurrentProcess(), &moved, 0, FALSE,
                               DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))
            return false;
        ::CloseHandle(moved);
        return true;
    }

private:
    std::uint32_t pid_;
    UniqueHandle process_;
    std::optional<std::map<std::uint64_t, win::HandleRecord>> table_;
};

class WindowsProcessFacility final : public ProcessFacility {
public:
    // One process list, one handle table named under its watchdog, then
    // process by process in Toolhelp order: its handles, its modules, and
    // for a folder its working directory.
    HolderScan scan_holders(const Target& target, const ScanControl& control) override {
        const auto snap = take_snapshot();
        HolderScan out;
        std::optional<win::HandleFindings> handles;
        try {
            handles = win::find_handle_holders(target, win::read_file_handles(), win::system_handle_namer(), control);
        } catch (const PlatformError&) {
            // Open files unknown: every process counts as not inspected below.
        }
        if (control.cancelled() || (handles && handles->cancelled)) {
            out.complete = false;
            return out;
        }

        // Modules: listed per process, their files identified in one bounded batch.
        std::map<Pid, std::optional<std::vector<win::ModuleFile>>> modules;
        std::set<std::string> module_paths;
        for (const Pid pid : snap->pids) {
            if (control.cancelled() || control.expired()) break;
            if (system_process(pid)) continue;
            try {
                auto listed = win::list_modules(static_cast<std::uint32_t>(pid));
                if (listed)
                    for (const auto& m : *listed) module_paths.insert(m.path);
                modules[pid] = std::move(listed);
            } catch (const NoSuchProcess&) {
                modules[pid] = std::vector<win::ModuleFile>{};
            }
        }
        std::map<std::string, std::optional<FileId>> module_ids;
        // A folder is never a module: names decide there.
        if (!target.folder() && target.id && !target.stacked)
            module_ids = win::identify_files({module_paths.begin(), module_paths.end()}, bound_of(control));

        const TargetMatcher matcher(target);
        for (const Pid pid : snap->pids) {
            if (control.cancelled()) {
                out.complete = false;
                return out;
            }
            const auto key = static_cast<std::uint32_t>(pid);
            ScannedHolder holder;
            holder.pid = pid;
            bool refused = !handles || handles->refused.contains(key);
            bool late = handles && handles->timed_out.contains(key);
            if (handles) {
                if (const auto it = handles->holders.find(key); it != handles->holders.end()) {
                    holder.holds = it->second.holds;
                    holder.itself = it->second.itself;
                }
            }
            if (const auto it = modules.find(pid); it != modules.end()) {
                if (it->second) {
                    auto held = win::held_modules(target, *it->second, module_ids, holder.itself);
                    holder.holds.insert(holder.holds.end(), held.begin(), held.end());
                } else {
                    refused = true;
                }
            } else if (!system_process(pid)) {
                late = true;  // the deadline passed before its modules were read
            }
            if (target.folder() && control.expired()) {
                late = true;
            } else if (target.folder()) {
                try {
                    const std::string dir = cwd(pid);
                    const Match m = matcher.match_name(dir);
                    if (m != Match::none) {
                        holder.itself = holder.itself || m == Match::itself;
                        // The system keeps the working directory open for
                        // traversal only: that handle is this same hold.
                        std::erase_if(holder.holds, [&](const HeldFile& h) {
                            return h.how == OpenKind::descriptor && !h.access && paths::same_path(h.path, dir);
                        });
                        holder.holds.push_back({dir, OpenKind::working_directory, {}, {}});
                    }
                } catch (const NoSuchProcess&) {
                    continue;
                } catch (const PlatformError&) {
                    refused = true;
                }
            }
            if (holder.holds.empty()) {
                if (system_process(pid)) continue;
                if (late) ++out.timed_out;
                else if (refused) ++out.denied;
                continue;
            }
            try {
                holder.attributes = attributes(pid);
                holder.start_time = start_time(pid);
            } catch (const NoSuchProcess&) {
                continue;
            } catch (const PlatformError&) {
            }
            out.holders.push_back(std::move(holder));
        }
        return out;
    }

    // The working directory as the process environment block has it.
    static std::string cwd(Pid pid) {
        const UniqueHandle h = open_for_query(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
        const auto dir = win::read_current_directory(h.get());
        if (!dir) {
            if (has_exited(h.get())) throw NoSuchProcess(error_text("process has exited:", pid, 0));
            throw AccessDenied(error_text("cannot read the working directory of process", pid, ::GetLastError()));
        }
        return win::narrow(without_trailing_separator(*dir));
    }

    ProcessAttributes attributes(Pid pid) override {
        ProcessAttributes attrs;
        attrs.name = image_name(pid);
        UniqueHandle limited;
        try {
            limited = open_for_query(pid, PROCESS_QUERY_LIMITED_INFORMATION);
        } catch (const AccessDenied&) {
            return attrs;  // the name is all we may know
        }
        std::wstring image(MAX_PATH, L'\0');
        for (int attempt = 0; attempt < 4; ++attempt) {
            DWORD size = static_cast<DWORD>(image.size());
            if (::QueryFullProcessImageNameW(limited.get(), 0, image.data(), &size)) {
                attrs.exe = win::narrow(image.data(), size);
                break;
            }
            if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
            image.assign(image.size() * 4, L'\0');
        }
        auto line = win::query_command_line(limited.get());
        if (!line) {
            try {
                const UniqueHandle full = open_for_query(pid, PROCESS_QUERY_INFORMATION | PROCESS_VM_READ);
                line = win::read_command_line(full.get());
            } catch (const AccessDenied&) {
            }
        }
        if (line) attrs.cmdline = split_command_line(*line);
        return attrs;
    }

    std::optional<std::uint64_t> start_time(Pid pid) override {
        try {
            const UniqueHandle h = open_for_query(pid, PROCESS_QUERY_LIMITED_INFORMATION);
            return creation_time(h.get());
        } catch (const AccessDenied&) {
            return std::nullopt;
        }
    }

    Pid self_pid() override { return ::GetCurrentProcessId(); }

    std::optional<Service> service_of(Pid pid) override { return win::services_of(pid, win::running_services()); }

    // The idle process (0) and System (4), and every process marked critical
    // (ProcessBreakOnTermination): the system stops with a bug check when
    // one of them ends. Where the mark cannot be read of a process that we
    // could end, it is taken as critical: sparing a process is the safe
    // mistake.
    bool is_system_critical(Pid pid) override {
        if (pid == 0 || pid == 4) return true;
        if (!valid_pid(pid)) return false;
        constexpr auto kBreakOnTermination = static_cast<PROCESSINFOCLASS>(29);
        bool refused = false;
        for (const DWORD access : {PROCESS_QUERY_LIMITED_INFORMATION, PROCESS_QUERY_INFORMATION}) {
            const UniqueHandle h(::OpenProcess(access, FALSE, static_cast<DWORD>(pid)));
            if (!h) continue;
            ULONG critical = 0;
            const NTSTATUS status =
                ::NtQueryInformationProcess(h.get(), kBreakOnTermination, &critical, sizeof critical, nullptr);
            if (status >= 0) return critical != 0;
            refused = refused || status == static_cast<NTSTATUS>(0xC0000022L);  // STATUS_ACCESS_DENIED
        }
        if (!refused) return false;
        const UniqueHandle end(::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
        return static_cast<bool>(end);
    }

    std::unique_ptr<ProcessHandle> open_process(Pid pid) override {
        if (!valid_pid(pid)) throw NoSuchProcess(error_text("no process", pid, ERROR_INVALID_PARAMETER));
        UniqueHandle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                     static_cast<DWORD>(pid)));
        if (!h) {
            const DWORD code = ::GetLastError();
            if (code == ERROR_INVALID_PARAMETER) throw NoSuchProcess(error_text("no process", pid, code));
            if (code == ERROR_ACCESS_DENIED) throw AccessDenied(error_text("cannot open process", pid, code));
            throw PlatformError(error_text("cannot open process", pid, code));
        }
        if (has_exited(h.get())) throw NoSuchProcess(error_text("process has exited:", pid, 0));
        return std::make_unique<WindowsProcessHandle>(pid, std::move(h));
    }

    bool closes_handles() override { return true; }

    std::vector<HandleClosing> close_handles(Pid pid, std::uint64_t start_time,
                                             const std::vector<HeldFile>& holds) override {
        // Our own handles are not ours to close behind our back.
        if (pid == self_pid()) throw AccessDenied(error_text("will not close handles of process", pid, 0));
        SystemHandleOwner owner(static_cast<std::uint32_t>(pid),
                                open_for_query(pid, PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION));
        return close_same_handles(owner, start_time, holds);
    }

private:
    // A new process list; it becomes the latest.
    std::shared_ptr<const Snapshot> take_snapshot() {
        auto snap = std::make_shared<Snapshot>();
        snap->taken = std::chrono::steady_clock::now();
        const UniqueHandle tool(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!tool) throw PlatformError("cannot list processes (error " + std::to_string(::GetLastError()) + ")");
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof entry;
        for (BOOL more = ::Process32FirstW(tool.get(), &entry); more; more = ::Process32NextW(tool.get(), &entry)) {
            snap->pids.push_back(entry.th32ProcessID);
            snap->names[entry.th32ProcessID] = win::narrow(entry.szExeFile, std::wcslen(entry.szExeFile));
        }
        if (snap->pids.empty()) throw PlatformError("cannot list processes");
        std::lock_guard lock(mutex_);
        latest_ = snap;
        return snap;
    }

    // The image name, from the latest list if it is fresh and saw `pid`,
    // else from a new one. Throws NoSuchProcess when `pid` is not running.
    std::string image_name(Pid pid) {
        if (!valid_pid(pid)) throw NoSuchProcess(error_text("no process", pid, ERROR_INVALID_PARAMETER));
        const auto key = static_cast<std::uint32_t>(pid);
        std::shared_ptr<const Snapshot> snap;
        {
            std::lock_guard lock(mutex_);
            snap = latest_;
        }
        if (!snap || std::chrono::steady_clock::now() - snap->taken > kSnapshotLifetime || !snap->names.contains(key))
            snap = take_snapshot();
        const auto it = snap->names.find(key);
        if (it == snap->names.end()) throw NoSuchProcess(error_text("no process", pid, ERROR_INVALID_PARAMETER));
        return it->second;
    }

    std::mutex mutex_;
    std::shared_ptr<const Snapshot> latest_;
};

}  // namespace

std::shared_ptr<ProcessFacility> system_process_facility() { return std::make_shared<WindowsProcessFacility>(); }

}  // namespace quorvel::platform
