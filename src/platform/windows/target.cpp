// Looking a target up on Windows, on a helper thread.
//
// Opening a name on a network share whose server is gone, or on a volume
// that does not answer, can block for a long time. The lookup runs on a
// thread of its own; when it does not answer within the bound, its
// synchronous I/O is cancelled and it is left to finish on its own, holding
// nothing but its own copy of the name.
#include "platform/kernel32.h"  // before <windows.h>: it defines some of the same names

#include <windows.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "platform/deadline.h"
#include "platform/paths.h"
#include "platform/target.h"
#include "platform/text.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/win_util.h"

namespace quorvel::platform {
namespace {

// The lookup itself, on the thread that may wait for it.
Target look_up_here(const std::string& path) {
    Target t;
    t.absolute = paths::make_absolute(path);
    const std::u16string wide = to_utf16(t.absolute);
    const auto* name = reinterpret_cast<const wchar_t*>(wide.c_str());
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(name, GetFileExInfoStandard, &data)) throw TargetMissing(t.absolute);
    t.kind = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? TargetKind::folder : TargetKind::file;
    // No access asked: this open never conflicts with anyone's sharing.
    const win::UniqueHandle h(::CreateFileW(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h) t.id = win::file_id_of(h.get());
    if (auto resolved = paths::resolve(t.absolute); resolved && !paths::same_path(*resolved, t.absolute))
        t.resolved = std::move(resolved);
    return t;
}

struct Lookup {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::string path;
    std::optional<Target> target;
    std::exception_ptr error;
};

::DWORD WINAPI run_lookup(void* parameter) {
    const std::shared_ptr<Lookup> lookup(*static_cast<std::shared_ptr<Lookup>*>(parameter));
    delete static_cast<std::shared_ptr<Lookup>*>(parameter);
    std::optional<Target> target;
    std::exception_ptr error;
    try {
        target = look_up_here(lookup->path);
    } catch (...) {
        error = std::current_exception();
    }
    std::lock_guard lock(lookup->mutex);
    lookup->target = std::move(target);
    lookup->error = error;
    lookup->finished = true;
    lookup->done.notify_all();
    return 0;
}

}  // namespace

Target resolve_target(const std::string& path, std::chrono::milliseconds bound) {
    if (path.empty()) throw TargetMissing(path);
    auto lookup = std::make_shared<Lookup>();
    lookup->path = path;
    auto* handed = new std::shared_ptr<Lookup>(lookup);
    const win::UniqueHandle thread(::CreateThread(nullptr, 0, run_lookup, handed, 0, nullptr));
    if (!thread) {
        delete handed;
        throw std::runtime_error("cannot look the path up (error " + std::to_string(::GetLastError()) + ")");
    }
    std::unique_lock lock(lookup->mutex);
    if (!lookup->done.wait_for(lock, bound, [&] { return lookup->finished; })) {
        ::CancelSynchronousIo(thread.get());
        throw FileSystemNotAnswering();
    }
    if (lookup->error) std::rethrow_exception(lookup->error);
    return std::move(*lookup->target);
}

}  // namespace quorvel::platform
