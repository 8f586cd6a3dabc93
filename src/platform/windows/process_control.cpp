// Ending a process on Windows, and the processes a release never ends.
#include "platform/deadline.h"
#include "platform/errors.h"
#include "platform/windows/process_access.h"

#include <winternl.h>

namespace quorvel::platform::win {
namespace {

class WindowsProcessHandle final : public ProcessHandle {
public:
    WindowsProcessHandle(Pid pid, UniqueHandle h) : pid_(pid), h_(std::move(h)) {}

    std::optional<std::uint64_t> start_time() override { return creation_time(h_.get()); }

    void terminate() override { end("cannot terminate process"); }

    void wait(std::chrono::milliseconds timeout) override {
        const auto exited = [&](int left_ms) {
            switch (::WaitForSingleObject(h_.get(), static_cast<DWORD>(left_ms))) {
                case WAIT_OBJECT_0: return true;
                case WAIT_TIMEOUT: return false;
                default: throw PlatformError(error_text("cannot wait for process", pid_, ::GetLastError()));
            }
        };
        if (!wait_until(Clock::now() + timeout, exited))
            throw TimeoutExpired(error_text("process still running:", pid_, WAIT_TIMEOUT));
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

}  // namespace

std::unique_ptr<ProcessHandle> open_for_ending(Pid pid) {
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

// The system stops with a bug check when a process marked critical
// (ProcessBreakOnTermination) ends. Where the mark cannot be read of a
// process that we could end, it is taken as critical: sparing a process is
// the safe mistake.
bool is_critical(Pid pid) {
    if (system_process(pid)) return true;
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

}  // namespace quorvel::platform::win
