// Module lists from Toolhelp, and module identities looked up under a bound.
#include "platform/windows/modules.h"

#include "platform/errors.h"
#include "platform/holder_match.h"
#include "platform/windows/thread.h"
#include "platform/windows/win_util.h"

#include <tlhelp32.h>

#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>

namespace quorvel::platform::win {
namespace {

std::string pid_text(std::uint32_t pid) { return std::to_string(pid); }

// The identities found so far; the lookup thread keeps it alive.
struct Found {
    std::mutex mutex;
    std::map<std::string, std::optional<FileId>> ids;
};

std::optional<FileId> identity_of(const std::string& path) {
    // No access asked: this open never conflicts with anyone's sharing.
    const UniqueHandle h(::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return std::nullopt;
    return file_id_of(h.get());
}

}  // namespace

std::optional<std::vector<ModuleFile>> list_modules(std::uint32_t pid) {
    // A snapshot of a process that is starting or loading fails with
    // ERROR_BAD_LENGTH for a moment: try again.
    UniqueHandle snap;
    DWORD error = 0;
    for (int attempt = 0; attempt < 8 && !snap; ++attempt) {
        snap.reset(::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid));
        error = snap ? 0 : ::GetLastError();
        if (error != ERROR_BAD_LENGTH) break;
    }
    if (!snap) {
        if (error == ERROR_INVALID_PARAMETER) throw NoSuchProcess("no process " + pid_text(pid));
        return std::nullopt;
    }
    std::vector<ModuleFile> out;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Module32FirstW(snap.get(), &entry); more; more = ::Module32NextW(snap.get(), &entry)) {
        // The first module listed is the process's executable.
        out.push_back({narrow(entry.szExePath, std::wcslen(entry.szExePath)), out.empty()});
    }
    return out;
}

std::map<std::string, std::optional<FileId>> identify_files(const std::vector<std::string>& paths,
                                                            std::chrono::milliseconds bound) {
    if (paths.empty()) return {};
    auto found = std::make_shared<Found>();
    // What it has not done by the bound stays unknown; it stops at the next
    // path. Without a thread every identity stays unknown.
    try {
        win::run_bounded(
            [paths, found](const std::atomic<bool>& abandoned) {
                for (const std::string& path : paths) {
                    if (abandoned) break;
                    const auto id = identity_of(path);
                    std::lock_guard lock(found->mutex);
                    found->ids[path] = id;
                }
            },
            bound);
    } catch (const PlatformError&) {
    }
    std::lock_guard lock(found->mutex);
    return found->ids;
}

std::vector<Hold> held_modules(const Target& target, const std::vector<ModuleFile>& modules,
                               const std::map<std::string, std::optional<FileId>>& ids, bool& itself) {
    const TargetMatcher matcher(target);
    std::vector<Hold> out;
    for (const ModuleFile& module : modules) {
        const auto id = ids.find(module.path);
        const Match m = matcher.match(module.path, id == ids.end() ? std::nullopt : id->second);
        if (m == Match::none) continue;
        itself = itself || m == Match::itself;
        out.push_back({module.path, module.image ? HoldKind::executable : HoldKind::module, {}, {}});
    }
    return out;
}

}  // namespace quorvel::platform::win
