#include "platform/windows/services.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <optional>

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
namespace {

// Code points of a UTF-8 name (a malformed byte stands for itself).
std::vector<char32_t> code_points(const std::string& name) {
    std::vector<char32_t> out;
    const std::u16string wide = to_utf16(name);
    for (std::size_t i = 0; i < wide.size(); ++i) {
        char32_t c = wide[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        out.push_back(c);
    }
    return out;
}

bool control(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029; }

// Inside cmd's double quotes everything is the name's own but a quote, a
// variable's "%", and "!" where delayed expansion is on.
bool cmd_keeps(char32_t c) { return !control(c) && c != U'"' && c != U'%' && c != U'!'; }

// PowerShell's double quotes also expand "$" and "`" and end at its typographic quotes.
bool both_keep(char32_t c) { return cmd_keeps(c) && c != U'$' && c != U'`' && (c < 0x201C || c > 0x201E); }

// PowerShell's single quotes end at any of its single quotes, which are
// doubled; Stop-Service takes the name as a wildcard pattern, whose
// characters are escaped with a backtick. A backtick of the name's own has
// no escape every PowerShell reads alike.
bool single_quote(char32_t c) { return c == U'\'' || (c >= 0x2018 && c <= 0x201B); }
bool wildcard(char32_t c) { return c == U'*' || c == U'?' || c == U'[' || c == U']'; }

std::string utf8_of(char32_t c) {
    std::u16string unit;
    if (c >= 0x10000) {
        unit += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
        unit += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
        unit += static_cast<char16_t>(c);
    }
    return to_utf8(unit);
}

std::optional<std::string> powershell_literal(const std::vector<char32_t>& name) {
    std::string out = "'";
    for (const char32_t c : name) {
        if (control(c) || c == U'`') return std::nullopt;
        if (wildcard(c)) out += '`';
        out += utf8_of(c);
        if (single_quote(c)) out += utf8_of(c);
    }
    return out + "'";
}

}  // namespace

// sc.exe, not sc: in PowerShell "sc" is Set-Content. None for a session's
// own service (none is marked so here, but the rule is every system's).
std::string stop_service_command(const Service& service) {
    const auto commands = stop_service_commands(service);
    return commands.size() == 1 && commands[0].shell.empty() ? commands[0].command : std::string();
}

std::vector<StopCommand> stop_service_commands(const Service& service) {
    if (service.session) return {};
    const std::vector<char32_t> name = code_points(service.name);
    const std::string sc = "sc.exe stop \"" + service.name + "\"";
    if (std::all_of(name.begin(), name.end(), both_keep)) return {{"", sc}};
    std::vector<StopCommand> out;
    if (std::all_of(name.begin(), name.end(), cmd_keeps)) out.push_back({"cmd", sc});
    if (const auto literal = powershell_literal(name)) out.push_back({"PowerShell", "Stop-Service -Name " + *literal});
    return out;
}

}  // namespace quorvel::platform
