// The system calls behind the holders a handle scan cannot show on Windows:
// the kernel's own list of the processes that have a file open, the Restart
// Manager, and the Server service's open files and sessions (this machine's,
// or a file server's). They sit behind a table of functions so that the
// rules built on them can be shown with records shaped like the system's.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::platform::win {

// A process the Restart Manager names as using a file.
struct RmProcess {
    std::uint32_t pid = 0;
    std::optional<std::uint64_t> start_time;  // FILETIME ticks, as GetProcessTimes gives them
    std::string app_name;
    std::string service_name;  // empty: not a service
    bool critical = false;
};

// One open file as the Server service lists it (FILE_INFO_3).
struct ServerOpen {
    std::uint32_t id = 0;
    std::uint32_t permissions = 0;
    std::uint32_t locks = 0;
    std::string path;  // as the server names it: "D:\shares\plans\budget.xlsx"
    std::string user;
    friend bool operator==(const ServerOpen&, const ServerOpen&) = default;
};

// One session with the Server service (SESSION_INFO_10).
struct ServerSession {
    std::string client;  // "\\WS-7" or "\\192.0.2.7"
    std::string user;
};

// The Server service's answers: 0 (NERR_Success) or the system's error.
inline constexpr std::uint32_t kNetAccessDenied = 5;          // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t kNetServerNotStarted = 2114;   // NERR_ServerNotStarted
inline constexpr std::uint32_t kNetFileIdNotFound = 2314;     // NERR_FileIdNotFound
inline constexpr std::uint32_t kNetFileNotFound = 2;          // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t kNetBadNetPath = 53;           // ERROR_BAD_NETPATH
inline constexpr std::uint32_t kNetNotSupported = 50;         // ERROR_NOT_SUPPORTED
inline constexpr std::uint32_t kNetServerUnavailable = 1722;  // RPC_S_SERVER_UNAVAILABLE
inline constexpr std::uint32_t kNetNoSuchShare = 2310;        // NERR_NetNameNotFound
inline constexpr std::uint32_t kNetStopped = 1460;            // ERROR_TIMEOUT: stopped before the end

// Whether a listing must stop before its next page (its time is up, or
// whoever waits for it has left).
using StopAsked = std::function<bool()>;

// A listing the Server service hands out page by page: `page` reads the next
// one and answers 0 when it was the last, ERROR_MORE_DATA (234) when more
// follow, or an error. Asked before each page after the first, `stop` ends
// it with kNetStopped; a page that reads nothing ends it too.
std::uint32_t read_pages(const std::function<std::uint32_t(bool& read_any)>& page, const StopAsked& stop);

struct RemoteCalls {
    // The pids of the processes that have `path` open (the file system's
    // process list of the file; a folder's own handles only). Absent when the
    // system cannot tell.
    std::function<std::optional<std::vector<std::uint32_t>>(const std::string& path, bool folder)> process_ids_using;
    // The Restart Manager's processes using the file `path`; absent when it
    // could not be asked.
    std::function<std::optional<std::vector<RmProcess>>(const std::string& path)> restart_manager;
    // A process's start time through a limited query handle; absent when it
    // may not be read.
    std::function<std::optional<std::uint64_t>(std::uint32_t pid)> start_time;
    // The image name of each running process (a Toolhelp snapshot).
    std::function<std::map<std::uint32_t, std::string>()> process_names;

    // `server`: "" for this machine, else "\\SERVER". The listings read
    // their pages through read_pages() under `stop`.
    std::function<std::uint32_t(const std::string& server, const std::string& base_path, std::vector<ServerOpen>& out,
                                const StopAsked& stop)>
        file_enum;
    std::function<std::uint32_t(const std::string& server, std::vector<ServerSession>& out, const StopAsked& stop)>
        session_enum;
    // The local path on `server` of its share `share` (SHARE_INFO_2).
    std::function<std::uint32_t(const std::string& server, const std::string& share, std::string& local_path)>
        share_path;
    std::function<std::uint32_t(const std::string& server, std::uint32_t id, ServerOpen& out)> file_info;
    std::function<std::uint32_t(const std::string& server, std::uint32_t id)> file_close;
    // A path on a mapped drive in its UNC form; the path itself otherwise.
    std::function<std::string(const std::string& path)> universal_name;
    // The system's words for one of these calls' errors; empty (or no
    // function) where it has none.
    std::function<std::string(std::uint32_t status)> error_text;
};

// The real calls.
RemoteCalls system_remote_calls();

}  // namespace quorvel::platform::win
