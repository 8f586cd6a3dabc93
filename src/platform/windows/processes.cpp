// The process facility on Windows: a Toolhelp snapshot for the process list
// and image names, the system handle table for open files (read once per
// enumeration and served from there), the process environment block for
// command lines and working directories, and process handles for ending
// processes.
#include "platform/processes.h"
#include "platform/errors.h"

#include "platform/windows/handle_table.h"
#include "platform/windows/process_parameters.h"
#include "platform/windows/win_util.h"

#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <set>
#include <unordered_map>

namespace quorvel::platform {
namespace {

using win::UniqueHandle;

// One enumeration: the processes in Toolhelp order with their image names,
// and the open files of each from the handle table.
struct Snapshot {
    std::chrono::steady_clock::time_point taken;
    std::vector<Pid> pids;
    std::unordered_map<std::uint32_t, std::string> names;
    std::optional<win::OpenFilesByPid> files;  // absent when the handle table could not be read
};

// Open files are served from the latest enumeration while it is this fresh;
// a query after that, or for a process it did not see, takes a new one.
constexpr auto kSnapshotLifetime = std::chrono::seconds(3);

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

class WindowsProcessFacility final : public ProcessFacility {
public:
    std::vector<Pid> list_pids() override { return take_snapshot(true)->pids; }

    // Each path once, in handle order. Absent when some of the process's
    // file handles could not be read.
    std::optional<std::vector<OpenFile>> open_files(Pid pid) override {
        const auto snap = snapshot_for(pid);
        const auto files = files_of(*snap, pid);
        if (!files) return std::nullopt;
        std::vector<OpenFile> out;
        if (*files == nullptr) return out;
        if (!(*files)->complete) return std::nullopt;
        std::set<std::string> seen;
        for (const win::FileHandle& h : (*files)->handles)
            if (seen.insert(h.file.path).second) out.push_back(h.file);
        return out;
    }

    // Every readable handle is offered, so a match among them counts even
    // when others of the same process were refused to us; without a match,
    // such a process is one we could not inspect.
    std::optional<bool> any_open_file(Pid pid, const std::function<bool(OpenFileEntry&)>& matches) override {
        struct Entry final : OpenFileEntry {
            const win::FileHandle* handle = nullptr;
            const std::string& path() override { return handle->file.path; }
            std::optional<FileId> id() override { return handle->file.id; }
            std::optional<int> fd() override { return static_cast<int>(handle->value); }
            std::optional<OpenAccess> access() override {
                switch (win::access_of(handle->granted_access)) {
                    case win::HandleAccess::read: return OpenAccess::read;
                    case win::HandleAccess::write: return OpenAccess::write;
                    case win::HandleAccess::read_write: return OpenAccess::read_write;
                    case win::HandleAccess::none: break;
                }
                return std::nullopt;
            }
        };
        const auto snap = snapshot_for(pid);
        const auto files = files_of(*snap, pid);
        if (!files) return std::nullopt;
        if (*files == nullptr) return false;
        Entry entry;
        for (const win::FileHandle& h : (*files)->handles) {
            entry.handle = &h;
            if (matches(entry)) return true;
        }
        if (!(*files)->complete) return std::nullopt;
        return false;
    }

    std::string cwd(Pid pid) override {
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

private:
    // With `with_files`, the handle table too; that one becomes the latest.
    std::shared_ptr<const Snapshot> take_snapshot(bool with_files) {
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
        if (!with_files) return snap;
        try {
            snap->files = win::snapshot_open_files();
        } catch (const PlatformError&) {
            // Open files unknown: that source is silent; the others still answer.
        }
        std::lock_guard lock(mutex_);
        latest_ = snap;
        return snap;
    }

    // The latest enumeration if it is fresh and saw `pid`, else a new one
    // (with the handle table when `with_files`). Throws NoSuchProcess when
    // `pid` is not running.
    std::shared_ptr<const Snapshot> fresh_snapshot(Pid pid, bool with_files) {
        if (!valid_pid(pid)) throw NoSuchProcess(error_text("no process", pid, ERROR_INVALID_PARAMETER));
        const auto key = static_cast<std::uint32_t>(pid);
        std::shared_ptr<const Snapshot> snap;
        {
            std::lock_guard lock(mutex_);
            snap = latest_;
        }
        if (!snap || std::chrono::steady_clock::now() - snap->taken > kSnapshotLifetime || !snap->names.contains(key))
            snap = take_snapshot(with_files);
        if (!snap->names.contains(key)) throw NoSuchProcess(error_text("no process", pid, ERROR_INVALID_PARAMETER));
        return snap;
    }

    std::shared_ptr<const Snapshot> snapshot_for(Pid pid) { return fresh_snapshot(pid, true); }

    // The file handles of `pid` in `snap`: absent when they could not be read
    // (the handle table, or the process refused us), null when it has none.
    static std::optional<const win::ProcessFiles*> files_of(const Snapshot& snap, Pid pid) {
        if (!snap.files) return std::nullopt;
        const auto it = snap.files->find(static_cast<std::uint32_t>(pid));
        if (it == snap.files->end()) return nullptr;
        if (!it->second) return std::nullopt;
        return &*it->second;
    }

    // The image name; a new process list for it needs no handle table.
    std::string image_name(Pid pid) { return fresh_snapshot(pid, false)->names.at(static_cast<std::uint32_t>(pid)); }

    std::mutex mutex_;
    std::shared_ptr<const Snapshot> latest_;
};

}  // namespace

std::shared_ptr<ProcessFacility> system_process_facility() { return std::make_shared<WindowsProcessFacility>(); }

}  // namespace quorvel::platform
