#include "platform/windows/services.h"

#include <windows.h>

#include <cwchar>

#include "platform/windows/win_util.h"

namespace quorvel::platform::win {

std::optional<Service> services_of(Pid pid, const std::vector<RunningService>& running) {
    std::string names;
    for (const auto& s : running) {
        if (static_cast<Pid>(s.pid) != pid || pid == 0) continue;
        if (!names.empty()) names += ", ";
        names += s.name;
    }
    if (names.empty()) return std::nullopt;
    return Service{names, false};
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

std::string stop_service_command(const Service& service) { return "sc stop " + service.name; }

}  // namespace quorvel::platform
