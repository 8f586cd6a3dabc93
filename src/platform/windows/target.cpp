// Looking a target up on Windows, on a helper thread.
//
// Opening a name on a network share whose server is gone, or on a volume
// that does not answer, can block for a long time. The lookup runs on a
// thread of its own; when it does not answer within the bound, its
// synchronous I/O is cancelled and it is left to finish on its own, holding
// nothing but its own copy of the name.
#include "platform/kernel32.h"  // before <windows.h>: it defines some of the same names

#include <windows.h>

#include <memory>
#include <optional>

#include "platform/deadline.h"
#include "platform/paths.h"
#include "platform/target.h"
#include "platform/text.h"
#include "platform/windows/thread.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {
namespace {

// The failures that say there is nothing by that name: not found, no such
// folder on the way, a name the system cannot hold, and a network path or
// share that does not exist (open_refusal). Any other (access denied on a
// folder on the way, a file open without sharing) says nothing of whether it
// is there.
bool means_missing(DWORD error) { return open_refusal(error) == OpenRefusal::missing; }

// "CON", "nul.txt", "COM1": the system makes such a name the device's
// ("\\.\CON"), wherever it stands. A device (or a pipe) is no file or
// folder: it is refused before anything opens it, since opening a device or
// a pipe may do something (a pipe's server takes the open for a client).
bool names_a_device(const std::wstring& absolute) {
    const auto lower = [](std::wstring s) {
        for (wchar_t& c : s)
            if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        return s;
    };
    const std::wstring path = lower(absolute);
    if (path.size() < 4 || path[0] != L'\\' || path[1] != L'\\' || (path[2] != L'.' && path[2] != L'?') ||
        path[3] != L'\\')
        return false;
    std::wstring rest = path.substr(4);
    if (rest.rfind(L"pipe\\", 0) == 0 || rest.rfind(L"mailslot\\", 0) == 0) return true;
    if (rest.find(L'\\') != std::wstring::npos) return false;  // a path below a volume or a device
    // The device's name, without what follows it (":", ".txt", spaces).
    const std::size_t end = rest.find_first_of(L".: ");
    const std::wstring name = rest.substr(0, end);
    static const wchar_t* const kDevices[] = {L"con", L"prn", L"aux", L"nul", L"conin$", L"conout$", L"clock$"};
    for (const wchar_t* d : kDevices)
        if (name == d) return true;
    // COM1..COM9, LPT1..LPT9 (and the superscript digits the system counts too).
    if (name.size() == 4 && (name.rfind(L"com", 0) == 0 || name.rfind(L"lpt", 0) == 0)) {
        const wchar_t n = name[3];
        return (n >= L'1' && n <= L'9') || n == L'\u00b9' || n == L'\u00b2' || n == L'\u00b3';
    }
    return false;
}

// The attributes by other ways where the plain query failed: through a
// handle that asks no access, else from the folder's listing. Absent when
// neither answers.
std::optional<DWORD> attributes_otherwise(const wchar_t* name) {
    const win::UniqueHandle h(::CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info{};
    if (h && ::GetFileInformationByHandle(h.get(), &info)) return info.dwFileAttributes;
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileW(name, &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    ::FindClose(search);
    return found.dwFileAttributes;
}

// A path on a share: a UNC name, or a drive the system maps to a network
// share.
bool on_network(const std::wstring& path) {
    auto sep = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    if (path.size() > 2 && sep(path[0]) && sep(path[1])) {
        if (path[2] != L'?' && path[2] != L'.') return true;
        return path.size() > 7 && (path.compare(4, 4, L"UNC\\") == 0 || path.compare(4, 4, L"unc\\") == 0);
    }
    if (path.size() < 2 || path[1] != L':') return false;
    const wchar_t root[] = {path[0], L':', L'\\', L'\0'};
    return ::GetDriveTypeW(root) == DRIVE_REMOTE;
}

// The lookup itself, on the thread that may wait for it.
Target look_up_here(const std::string& path) {
    Target t;
    t.absolute = paths::make_absolute(path);
    const std::u16string wide = to_utf16(t.absolute);
    const auto* name = reinterpret_cast<const wchar_t*>(wide.c_str());
    if (names_a_device(std::wstring(name))) throw TargetMissing(t.absolute);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    std::optional<DWORD> attributes;
    if (::GetFileAttributesExW(name, GetFileExInfoStandard, &data)) {
        attributes = data.dwFileAttributes;
    } else {
        const DWORD error = ::GetLastError();
        if (means_missing(error)) throw TargetMissing(t.absolute);
        // It may well be there: the exclusive open decides, as a file where
        // nothing says it is a folder.
        attributes = attributes_otherwise(name);
    }
    t.network = on_network(std::wstring(name));
    t.kind = (attributes && (*attributes & FILE_ATTRIBUTE_DIRECTORY)) ? TargetKind::folder : TargetKind::file;
    // No access asked: this open never conflicts with anyone's sharing.
    const win::UniqueHandle h(::CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h) {
        // Whatever other name led to a device: no file or folder either.
        if (::GetFileType(h.get()) != FILE_TYPE_DISK) throw TargetMissing(t.absolute);
        t.id = win::file_id_of(h.get());
    }
    if (auto resolved = paths::resolve(t.absolute); resolved && !paths::same_path(*resolved, t.absolute))
        t.resolved = std::move(resolved);
    return t;
}

}  // namespace

Target resolve_target(const std::string& path, std::chrono::milliseconds bound) {
    if (path.empty()) throw TargetMissing(path);
    // The thread keeps its own copy of the name and of the answer's slot.
    auto answer = std::make_shared<std::optional<Target>>();
    const bool finished =
        win::run_bounded([path, answer](const std::atomic<bool>&) { *answer = look_up_here(path); }, bound);
    if (!finished) throw FileSystemNotAnswering();
    return std::move(**answer);
}

}  // namespace quorvel::platform
