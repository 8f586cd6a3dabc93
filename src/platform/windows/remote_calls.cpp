// The real calls behind remote_calls.h. Each may wait on a file system or a
// server: callers run them on a bounded thread.
#include "platform/windows/remote_calls.h"

#include "platform/elevation.h"
#include "platform/windows/system_message.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/win_util.h"

#include <lm.h>
#include <restartmanager.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cwchar>
#include <vector>

namespace quorvel::platform::win {
namespace {

// FILE_PROCESS_IDS_USING_FILE_INFORMATION, information class 47.
constexpr auto kProcessIdsUsingFile = static_cast<FILE_INFORMATION_CLASS>(47);
// The status returned when the buffer cannot hold every pid; it makes the loop below grow the
// buffer and ask again.
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// The answer's layout is a count followed by that many pids; in the ULONG_PTR buffer the count
// takes the first element, so the pids begin at the second.
struct ProcessIdsUsingFile {
    ULONG count;
    ULONG_PTR pids[1];
};

// Asks the file system which processes have the file open. The open asks only for attributes and
// shares everything, so it does not contend with the holders, and a folder needs backup semantics
// to open at all. Any failure gives nullopt, not an empty list.
std::optional<std::vector<std::uint32_t>> process_ids_using(const std::string& path, bool folder) {
    const std::wstring name = wide(path);
    const UniqueHandle h(::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
    if (!h) return std::nullopt;
    // Sixty-four elements, multiplied by four on each length mismatch over at most eight tries:
    // 64, 256, 1024 and so on.
    std::vector<ULONG_PTR> buffer(64);
    for (int attempt = 0; attempt < 8; ++attempt) {
        IO_STATUS_BLOCK io{};
        const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
        const NTSTATUS status = ::NtQueryInformationFile(h.get(), &io, buffer.data(), size, kProcessIdsUsingFile);
        if (status == kInfoLengthMismatch) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (status < 0) return std::nullopt;
        const auto* info = reinterpret_cast<const ProcessIdsUsingFile*>(buffer.data());
        // One element holds the count, so a count larger than the rest would reach past the
        // buffer; such an answer is treated as a failure.
        const std::size_t room = buffer.size() - 1;
        if (info->count > room) return std::nullopt;
        std::vector<std::uint32_t> pids;
        for (ULONG i = 0; i < info->count; ++i) pids.push_back(static_cast<std::uint32_t>(info->pids[i]));
        return pids;
    }
    return std::nullopt;
}

// Asks the Restart Manager which processes use the file, with each one's app and service names,
// its start time and whether it is critical.
std::optional<std::vector<RmProcess>> restart_manager(const std::string& path) {
    DWORD session = 0;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (::RmStartSession(&session, 0, key) != ERROR_SUCCESS) return std::nullopt;
    struct Ending {
        DWORD session;
        // Ends the session on every return that follows a successful start.
        ~Ending() { ::RmEndSession(session); }
    } ending{session};
    std::wstring name = wide(path);
    LPCWSTR files[] = {name.c_str()};
    if (::RmRegisterResources(session, 1, files, 0, nullptr, 0, nullptr) != ERROR_SUCCESS) return std::nullopt;
    // Eight entries at first; on more data the list is resized to what was needed plus four,
    // leaving room for processes that join between calls, over at most four tries.
    std::vector<RM_PROCESS_INFO> infos(8);
    for (int attempt = 0; attempt < 4; ++attempt) {
        UINT needed = 0;
        UINT count = static_cast<UINT>(infos.size());
        DWORD reasons = 0;
        const DWORD rc = ::RmGetList(session, &needed, &count, infos.data(), &reasons);
        if (rc == ERROR_MORE_DATA) {
            infos.resize(needed + 4);
            continue;
        }
        if (rc != ERROR_SUCCESS) return std::nullopt;
        std::vector<RmProcess> out;
        for (UINT i = 0; i < count; ++i) {
            const RM_PROCESS_INFO& info = infos[i];
            RmProcess p;
            p.pid = info.Process.dwProcessId;
            const FILETIME& t = info.Process.ProcessStartTime;
            const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
            // A zero start time stays unset rather than being stored.
            if (ticks != 0) p.start_time = ticks;
            // The names are bounded by their fixed field widths, so a name that fills its field is
            // still read without running past it.
            p.app_name = narrow(info.strAppName, ::wcsnlen(info.strAppName, CCH_RM_MAX_APP_NAME));
            p.service_name = narrow(info.strServiceShortName, ::wcsnlen(info.strServiceShortName, CCH_RM_MAX_SVC_NAME));
            // Only RmCritical marks a process critical; the facility remembers these for the
            // release.
            p.critical = info.ApplicationType == RmCritical;
            out.push_back(std::move(p));
        }
        return out;
    }
    return std::nullopt;
}

// The raw creation time in the same encoding as creation_time in process_query.cpp, but it fails
// to nullopt instead of throwing.
std::optional<std::uint64_t> start_time(std::uint32_t pid) {
    const UniqueHandle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!h) return std::nullopt;
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!::GetProcessTimes(h.get(), &created, &exited, &kernel, &user)) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

// Maps each pid to its image name from one Toolhelp snapshot; a failed snapshot gives an empty
// map.
std::map<std::uint32_t, std::string> process_names() {
    std::map<std::uint32_t, std::string> out;
    const UniqueHandle tool(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!tool) return out;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(tool.get(), &entry); more; more = ::Process32NextW(tool.get(), &entry))
        out[entry.th32ProcessID] = narrow(entry.szExeFile, std::wcslen(entry.szExeFile));
    return out;
}

// The server's name as the Net functions take it: null for this machine.
struct ServerName {
    explicit ServerName(const std::string& server) : text(wide(server)) {}
    // An empty name yields null, which the Net functions read as this machine; the pointer stays
    // valid only while this object lives.
    LPWSTR get() { return text.empty() ? nullptr : text.data(); }
    std::wstring text;
};

// A null string becomes an empty one.
std::string text_of(const wchar_t* s) { return s ? narrow(s, std::wcslen(s)) : std::string(); }

// A buffer the Net functions allocated.
struct NetBuffer {
    LPBYTE data = nullptr;
    // Frees the buffer on scope exit, so each page is released once its entries are copied into
    // strings.
    ~NetBuffer() {
        if (data) ::NetApiBufferFree(data);
    }
};

// Fields in ServerOpen's order: id, permissions, lock count, path, user.
ServerOpen open_of(const FILE_INFO_3& info) {
    return {info.fi3_id, info.fi3_permissions, info.fi3_num_locks, text_of(info.fi3_pathname),
            text_of(info.fi3_username)};
}

// Lists the server's opens under base_path at level 3, page by page; resume carries across pages
// and each page's entries are appended to out.
std::uint32_t file_enum(const std::string& server, const std::string& base_path, std::vector<ServerOpen>& out,
                        const StopAsked& stop) {
    ServerName name(server);
    std::wstring base = wide(base_path);
    DWORD_PTR resume = 0;
    return read_pages(
        [&](bool& read_any) -> std::uint32_t {
            NetBuffer buffer;
            DWORD read = 0, total = 0;
            const NET_API_STATUS rc = ::NetFileEnum(name.get(), base.data(), nullptr, 3, &buffer.data,
                                                    MAX_PREFERRED_LENGTH, &read, &total, &resume);
            // A failing status ends the paging unchanged; more data still brings this page's
            // entries.
            if (rc != NERR_Success && rc != ERROR_MORE_DATA) return rc;
            const auto* infos = reinterpret_cast<const FILE_INFO_3*>(buffer.data);
            for (DWORD i = 0; infos && i < read; ++i) out.push_back(open_of(infos[i]));
            read_any = read > 0;
            return rc;
        },
        stop);
}

// Lists the server's sessions at level 10 (client and user name), paged the same way as file_enum.
std::uint32_t session_enum(const std::string& server, std::vector<ServerSession>& out, const StopAsked& stop) {
    ServerName name(server);
    DWORD resume = 0;
    return read_pages(
        [&](bool& read_any) -> std::uint32_t {
            NetBuffer buffer;
            DWORD read = 0, total = 0;
            const NET_API_STATUS rc = ::NetSessionEnum(name.get(), nullptr, nullptr, 10, &buffer.data,
                                                       MAX_PREFERRED_LENGTH, &read, &total, &resume);
            if (rc != NERR_Success && rc != ERROR_MORE_DATA) return rc;
            const auto* infos = reinterpret_cast<const SESSION_INFO_10*>(buffer.data);
            for (DWORD i = 0; infos && i < read; ++i)
                out.push_back({text_of(infos[i].sesi10_cname), text_of(infos[i].sesi10_username)});
            read_any = read > 0;
            return rc;
        },
        stop);
}

// Looks up the share's local path on its server; a success that returns no buffer is reported as
// invalid data.
std::uint32_t share_path(const std::string& server, const std::string& share, std::string& local_path) {
    ServerName name(server);
    std::wstring net_name = wide(share);
    NetBuffer buffer;
    const NET_API_STATUS rc = ::NetShareGetInfo(name.get(), net_name.data(), 2, &buffer.data);
    if (rc != NERR_Success) return rc;
    if (!buffer.data) return ERROR_INVALID_DATA;
    local_path = text_of(reinterpret_cast<const SHARE_INFO_2*>(buffer.data)->shi2_path);
    return NERR_Success;
}

// Reads one open again by its id, at the same level file_enum uses.
std::uint32_t file_info(const std::string& server, std::uint32_t id, ServerOpen& out) {
    ServerName name(server);
    NetBuffer buffer;
    const NET_API_STATUS rc = ::NetFileGetInfo(name.get(), id, 3, &buffer.data);
    if (rc != NERR_Success) return rc;
    if (!buffer.data) return ERROR_INVALID_DATA;
    out = open_of(*reinterpret_cast<const FILE_INFO_3*>(buffer.data));
    return NERR_Success;
}

// Closes one open by its id on the server and returns the Net status unchanged.
std::uint32_t file_close(const std::string& server, std::uint32_t id) {
    ServerName name(server);
    return ::NetFileClose(name.get(), id);
}

}  // namespace

// Calls page until it stops promising more. stop is asked only between pages, so the first page is
// always requested; when it answers true the result is kNetStopped and entries already appended
// stay. Any status other than more data, success or failure, is returned as is.
std::uint32_t read_pages(const std::function<std::uint32_t(bool& read_any)>& page, const StopAsked& stop) {
    for (bool first = true;; first = false) {
        if (!first && stop && stop()) return kNetStopped;
        bool read_any = false;
        const std::uint32_t rc = page(read_any);
        if (rc != ERROR_MORE_DATA) return rc;
        if (!read_any) return NERR_Success;  // more promised, none given: what came is all
    }
}

// The table of real calls that processes.cpp and remote.cpp copy into their bounded threads; the
// last two entries wrap path_for_elevated and system_message.
RemoteCalls system_remote_calls() {
    RemoteCalls calls;
    calls.process_ids_using = process_ids_using;
    calls.restart_manager = restart_manager;
    calls.start_time = start_time;
    calls.process_names = process_names;
    calls.file_enum = file_enum;
    calls.session_enum = session_enum;
    calls.share_path = share_path;
    calls.file_info = file_info;
    calls.file_close = file_close;
    calls.universal_name = [](const std::string& path) { return path_for_elevated(path); };
    calls.error_text = [](std::uint32_t status) { return system_message(status); };
    return calls;
}

}  // namespace quorvel::platform::win
