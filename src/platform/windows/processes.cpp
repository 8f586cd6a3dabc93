// The process facility on Windows: a Toolhelp snapshot for the process list
// and image names, the system handle table for open files (read once per
// scan), Toolhelp module lists for running programs and loaded DLLs, mapped
// views where no handle names a holder, the process environment block for
// working directories, and the service manager once per scan.
#include "platform/processes.h"
#include "platform/errors.h"
#include "platform/holder_match.h"
#include "platform/paths.h"

#include "platform/windows/handle_naming.h"
#include "platform/windows/handle_table.h"
#include "platform/windows/kernel_list.h"
#include "platform/windows/mapped_views.h"
#include "platform/windows/modules.h"
#include "platform/windows/process_access.h"
#include "platform/windows/services.h"
#include "platform/windows/thread.h"
#include "platform/windows/win_util.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>

namespace quorvel::platform {
namespace {

using win::system_process;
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

// What is left of the scan's time, for one bounded step of it.
std::chrono::milliseconds bound_of(const ScanControl& control) {
    const auto left = control.deadline - std::chrono::steady_clock::now();
    return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(left), std::chrono::milliseconds(0),
                      std::chrono::milliseconds(kTargetBound));
}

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
                    const win::WorkingDirectory dir = win::working_directory(pid);
                    const Match m = matcher.match_name(dir.path);
                    // The system keeps the working directory open for
                    // traversal: that handle is this same hold, and never
                    // one to close. Told by its value, whatever name entered
                    // the folder (an 8.3 short name, another link), else by
                    // the name.
                    std::optional<std::string> held_as;
                    std::erase_if(holder.holds, [&](const Hold& h) {
                        if (h.how != HoldKind::descriptor) return false;
                        const bool same_handle = dir.handle && h.fd && static_cast<std::uint64_t>(*h.fd) == *dir.handle;
                        const bool same_name = m != Match::none && !h.access && paths::same_path(h.path, dir.path);
                        if (!same_handle && !same_name) return false;
                        if (!held_as) held_as = h.path;
                        return true;
                    });
                    if (m != Match::none || held_as) {
                        holder.itself = holder.itself || m == Match::itself;
                        // The name that matched the target: the handle's, where
                        // the process's own does not.
                        holder.holds.push_back(
                            {m != Match::none ? dir.path : *held_as, HoldKind::working_directory, {}, {}});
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
            if (identified(holder)) out.holders.push_back(std::move(holder));
        }
        if (out.holders.empty()) add_mapping_holders(target, snap->pids, control, out);
        // The kernel's own list adds only what the handles could not show:
        // the processes whose handles we could not read.
        std::optional<std::set<Pid>> unseen;
        if (handles) {
            unseen.emplace(handles->refused.begin(), handles->refused.end());
            unseen->insert(handles->timed_out.begin(), handles->timed_out.end());
        }
        if (!unseen || !unseen->empty()) add_kernel_listed(target, unseen, control, out);
        return out;
    }

    ProcessAttributes attributes(Pid pid) override {
        ProcessAttributes attrs;
        attrs.name = image_name(pid);
        win::read_image_and_command_line(pid, attrs);
        return attrs;
    }

    std::optional<std::uint64_t> start_time(Pid pid) override {
        try {
            const UniqueHandle h = win::open_for_query(pid, PROCESS_QUERY_LIMITED_INFORMATION);
            return win::creation_time(h.get());
        } catch (const AccessDenied&) {
            return std::nullopt;
        }
    }

    Pid self_pid() override { return ::GetCurrentProcessId(); }

    // Parent by parent from our own, from one process list. Windows hands an
    // ended parent's pid to later processes: a "parent" started after its
    // child is none, and the chain ends before it (and after one whose start
    // we may not read).
    // The processes of this program's console (a batch's cmd.exe that
    // started it through `start /b`, whose chain of parents stops at a
    // process that has exited) and the console's host count too: ending
    // one ends the console this program answers in.
    std::vector<Pid> ancestors() override {
        std::map<DWORD, DWORD> parent;
        std::vector<DWORD> hosts;  // conhost.exe processes
        {
            const UniqueHandle tool(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
            if (!tool) return {};
            PROCESSENTRY32W entry{};
            entry.dwSize = sizeof entry;
            for (BOOL more = ::Process32FirstW(tool.get(), &entry); more; more = ::Process32NextW(tool.get(), &entry)) {
                parent[entry.th32ProcessID] = entry.th32ParentProcessID;
                if (::_wcsicmp(entry.szExeFile, L"conhost.exe") == 0) hosts.push_back(entry.th32ProcessID);
            }
        }
        std::vector<Pid> out = parents(parent);
        const auto add = [&](Pid pid) {
            if (pid != self_pid() && win::valid_pid(pid) && std::find(out.begin(), out.end(), pid) == out.end())
                out.push_back(pid);
        };
        std::vector<DWORD> console(64);
        const DWORD count = ::GetConsoleProcessList(console.data(), static_cast<DWORD>(console.size()));
        console.resize(count <= console.size() ? count : 0);
        for (const DWORD pid : console) add(pid);
        if (const auto host = console_host()) add(*host);
        // A host started for one of these processes' console.
        for (const DWORD host : hosts) {
            const auto it = parent.find(host);
            if (it != parent.end() && std::find(out.begin(), out.end(), static_cast<Pid>(it->second)) != out.end())
                add(host);
        }
        return out;
    }

private:
    // The console host of this program's console, as the system tells it
    // (ProcessConsoleHostProcess; its two low bits are flags).
    static std::optional<Pid> console_host() {
        using Query = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
        const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
        const auto query =
            ntdll
                ? reinterpret_cast<Query>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "NtQueryInformationProcess")))
                : nullptr;
        if (!query) return std::nullopt;
        ULONG_PTR host = 0;
        constexpr ULONG kProcessConsoleHostProcess = 49;
        if (query(::GetCurrentProcess(), kProcessConsoleHostProcess, &host, sizeof host, nullptr) < 0)
            return std::nullopt;
        host &= ~static_cast<ULONG_PTR>(3);
        if (host == 0) return std::nullopt;
        return static_cast<Pid>(host);
    }

    // Parent by parent from our own, in `parent` (pid to parent pid).
    std::vector<Pid> parents(const std::map<DWORD, DWORD>& parent) {
        const auto started = [this](Pid pid) -> std::optional<std::uint64_t> {
            try {
                return start_time(pid);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        };
        std::vector<Pid> out;
        Pid child = self_pid();
        std::optional<std::uint64_t> child_started = started(child);
        while (child_started && out.size() < 64) {
            const auto it = parent.find(static_cast<DWORD>(child));
            if (it == parent.end() || !win::valid_pid(it->second)) break;
            const Pid up = it->second;
            const auto up_started = started(up);
            if (up_started && *up_started > *child_started) break;
            if (std::find(out.begin(), out.end(), up) != out.end()) break;
            out.push_back(up);
            child = up;
            child_started = up_started;
        }
        return out;
    }

public:
    // One list from the service manager for the whole pass.
    std::map<Pid, Identity> identify(HolderScan& scan, const std::vector<Pid>& others) override {
        const auto running = win::running_services();
        for (ScannedHolder& holder : scan.holders) holder.services = win::services_of(holder.pid, running);
        return identify_each(
            others, [this](Pid pid) { return start_time(pid); },
            [&](Pid pid, std::uint64_t) { return win::services_of(pid, running); });
    }

    bool is_system_critical(Pid pid) override {
        std::optional<std::uint64_t> started;
        bool named = false;
        {
            std::lock_guard lock(mutex_);
            if (const auto it = critical_.find(pid); it != critical_.end()) {
                named = true;
                started = it->second;
            }
        }
        // Named critical, unless its pid now belongs to a later process.
        if (named) {
            std::optional<std::uint64_t> now;
            try {
                now = start_time(pid);
            } catch (const NoSuchProcess&) {
                return false;
            } catch (const PlatformError&) {
            }
            if (!started || !now || *now == *started) return true;
        }
        return win::is_critical(pid);
    }

    std::unique_ptr<ProcessHandle> open_process(Pid pid) override { return win::open_for_ending(pid); }

    bool closes_handles() override { return true; }

    std::vector<HandleClosing> close_handles(Pid pid, std::uint64_t start_time,
                                             const std::vector<Hold>& holds) override {
        return win::close_handles_in(pid, start_time, holds);
    }

private:
    // Its name, image, command line and start time; false when it is gone.
    bool identified(ScannedHolder& holder) {
        try {
            holder.attributes = attributes(holder.pid);
            holder.start_time = start_time(holder.pid);
        } catch (const NoSuchProcess&) {
            return false;
        } catch (const PlatformError&) {
        }
        return true;
    }

    // Where no handle, module or working directory names a holder, a process
    // may still have the file mapped: it closed its file and section handles
    // and kept the view. Each process's mapped views, within the scan's
    // bound; what is not reached counts as not reached in time.
    void add_mapping_holders(const Target& target, const std::vector<Pid>& pids, const ScanControl& control,
                             HolderScan& out) {
        const auto devices = win::drive_devices();
        const TargetMatcher matcher(target);
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const Pid pid = pids[i];
            if (control.cancelled()) {
                out.complete = false;
                return;
            }
            if (system_process(pid) || pid == self_pid()) continue;
            if (control.expired()) {
                ++out.timed_out;
                continue;
            }
            ScannedHolder holder;
            holder.pid = pid;
            try {
                const auto mapped = win::mapped_files(static_cast<std::uint32_t>(pid), devices, control);
                if (!mapped) continue;  // refused: counted with its handles and modules
                if (!mapped->complete) ++out.timed_out;
                for (const std::string& path : mapped->paths) {
                    const Match m = matcher.match(path, std::nullopt);
                    if (m == Match::none) continue;
                    holder.itself = holder.itself || m == Match::itself;
                    holder.holds.push_back({path, HoldKind::mapping, {}, {}});
                }
            } catch (const NoSuchProcess&) {
                continue;
            }
            if (!holder.holds.empty() && identified(holder)) out.holders.push_back(std::move(holder));
        }
    }

    // The holders the kernel lists that the scan did not, within the scan's
    // bound; what RM calls critical is remembered for the release.
    void add_kernel_listed(const Target& target, const std::optional<std::set<Pid>>& unseen, const ScanControl& control,
                           HolderScan& out) {
        std::set<Pid> listed;
        for (const ScannedHolder& holder : out.holders) listed.insert(holder.pid);
        auto answer = std::make_shared<win::KernelListed>();
        try {
            const bool finished = win::run_bounded(
                [answer, target, unseen, listed, self = self_pid(), calls = calls_](const std::atomic<bool>&) {
                    *answer = win::kernel_listed_holders(target, unseen, listed, self, calls);
                },
                bound_of(control));
            if (!finished) return;
        } catch (const std::exception&) {
            return;
        }
        for (ScannedHolder& holder : answer->holders) {
            try {
                win::read_image_and_command_line(holder.pid, holder.attributes);
            } catch (const PlatformError&) {
                // The name is what we know.
            }
            out.holders.push_back(std::move(holder));
        }
        std::lock_guard lock(mutex_);
        for (const ScannedHolder& holder : out.holders)
            if (answer->critical.contains(holder.pid)) critical_[holder.pid] = holder.start_time;
    }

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
        if (!win::valid_pid(pid)) throw NoSuchProcess(win::error_text("no process", pid, ERROR_INVALID_PARAMETER));
        const auto key = static_cast<std::uint32_t>(pid);
        std::shared_ptr<const Snapshot> snap;
        {
            std::lock_guard lock(mutex_);
            snap = latest_;
        }
        if (!snap || std::chrono::steady_clock::now() - snap->taken > kSnapshotLifetime || !snap->names.contains(key))
            snap = take_snapshot();
        const auto it = snap->names.find(key);
        if (it == snap->names.end()) throw NoSuchProcess(win::error_text("no process", pid, ERROR_INVALID_PARAMETER));
        return it->second;
    }

    const win::RemoteCalls calls_ = win::system_remote_calls();
    std::mutex mutex_;
    std::shared_ptr<const Snapshot> latest_;
    std::map<Pid, std::optional<std::uint64_t>> critical_;  // named critical by the Restart Manager, by start time
};

}  // namespace

std::shared_ptr<ProcessFacility> system_process_facility() { return std::make_shared<WindowsProcessFacility>(); }

}  // namespace quorvel::platform
