#include "platform/windows/services.h"

#include <windows.h>

#include <cwchar>

#include "platform/windows/win_util.h"

namespace quorvel::platform::win {

std::vector<Service> services_of(Pid pid, const std::vector<RunningService>& running) {
    std::vector<Service> out;
    if (pid == 0) return out;  // a stopped service has no process
    for (const auto& s : running)
        if (static_cast<Pid>(s.pid) == pid) out.push_back({s.name, std::nullopt});
    return out;
}

std::vector<RunningService> running_services() {
    std::vector<RunningService> out;
    const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
    if (manager == nullptr) return out;
    std::vector<BYTE> buffer(64 * 1024);
    DWORD resume = 0;
    for (int round = 0; round < 64; ++round) {
        DWORD needed = 0, count = 0;
        const BOOL ok =
            ::EnumServicesStatusExW(manager, SC_ENUM_PROCESS_INFO, SERVICE_WIN32, SERVICE_ACTIVE, buffer.data(),
                                    static_cast<DWORD>(buffer.size()), &needed, &count, &resume, nullptr);
        const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
        if (!ok && error != ERROR_MORE_DATA) break;
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.data());
        for (DWORD i = 0; i < count; ++i)
            out.push_back({narrow(entries[i].lpServiceName, std::wcslen(entries[i].lpServiceName)),
                           entries[i].ServiceStatusProcess.dwProcessId});
        if (ok) break;
        if (needed > buffer.size()) buffer.resize(needed);
    }
    ::CloseServiceHandle(manager);
    return out;
}

}  // namespace quorvel::platform::win

namespace quorvel::platform {

// sc.exe, not sc: in PowerShell "sc" is Set-Content. None for a session's
// own service (none is marked so here, but the rule is every system's).
std::string stop_service_command(const Service& service) {
    return service.session ? std::string() : "sc.exe stop \"" + service.name + "\"";
}

}  // namespace quorvel::platform
