// Closing a handle inside another process on Windows: the handle table read
// afresh before each close and after it, the file's identity asked under a
// bound, and the close made by moving the handle out of its process.
#include "platform/errors.h"
#include "platform/handle_close.h"
#include "platform/windows/handle_table.h"
#include "platform/windows/process_access.h"
#include "platform/windows/thread.h"
#include "platform/windows/win_util.h"

#include <memory>

namespace quorvel::platform::win {
namespace {

// How long the identity of a duplicated handle may take: a query waits
// behind I/O its process has pending on the handle. As the scan's watchdog
// gives one handle.
constexpr std::chrono::milliseconds kIdentityBound{400};

class SystemHandleOwner final : public HandleOwner {
public:
    SystemHandleOwner(std::uint32_t pid, UniqueHandle process) : pid_(pid), process_(std::move(process)) {}

    std::optional<std::uint64_t> start_time() override { return creation_time(process_.get()); }

    // The table as it is now: a value absent from it is no longer open.
    std::optional<HandleFacts> look(std::uint64_t value) override {
        std::optional<HandleRecord> record;
        for (const HandleRecord& r : read_file_handles()) {
            if (r.pid == pid_ && r.value == value) {
                record = r;
                break;
            }
        }
        if (!record) return std::nullopt;
        HandleFacts facts{record->object, record->granted_access, std::nullopt};
        // The object's address tells it apart; the file's identity is asked
        // only where the system hides that.
        if (facts.object != 0) return facts;
        HANDLE dup = nullptr;
        if (!::DuplicateHandle(process_.get(), reinterpret_cast<HANDLE>(value), ::GetCurrentProcess(), &dup, 0, FALSE,
                               DUPLICATE_SAME_ACCESS)) {
            if (::GetLastError() == ERROR_INVALID_HANDLE) return std::nullopt;  // closed since the table was read
            return facts;
        }
        struct Answer {
            bool disk = false;
            std::optional<FileId> id;
        };
        auto answer = std::make_shared<Answer>();
        auto duplicate = std::make_shared<UniqueHandle>(dup);
        bool answered = false;
        try {
            answered = run_bounded(
                [answer, duplicate](const std::atomic<bool>&) {
                    answer->disk = ::GetFileType(duplicate->get()) == FILE_TYPE_DISK;
                    if (answer->disk) answer->id = file_id_of(duplicate->get());
                },
                kIdentityBound);
        } catch (const PlatformError&) {
        }
        // Not answered in time (or no thread): the file is not told, and
        // nothing is closed on a guess. The thread owns what it still reads.
        if (!answered) return facts;
        if (!answer->disk) return std::nullopt;
        facts.id = answer->id;
        return facts;
    }

    // Moved into this process and closed here: the source closes with the
    // move (DUPLICATE_CLOSE_SOURCE), and so no other process ever holds it.
    // A handle protected from closing stays open in its process all the
    // same; the caller looks.
    bool close(std::uint64_t value) override {
        HANDLE moved = nullptr;
        if (!::DuplicateHandle(process_.get(), reinterpret_cast<HANDLE>(value), ::GetCurrentProcess(), &moved, 0, FALSE,
                               DUPLICATE_CLOSE_SOURCE | DUPLICATE_SAME_ACCESS))
            return false;
        ::CloseHandle(moved);
        return true;
    }

private:
    std::uint32_t pid_;
    UniqueHandle process_;
};

}  // namespace

std::vector<HandleClosing> close_handles_in(Pid pid, std::uint64_t start_time, const std::vector<Hold>& holds) {
    // Our own handles are not ours to close behind our back.
    if (pid == static_cast<Pid>(::GetCurrentProcessId()))
        throw AccessDenied(error_text("will not close handles of process", pid, 0));
    SystemHandleOwner owner(static_cast<std::uint32_t>(pid),
                            open_for_query(pid, PROCESS_DUP_HANDLE | PROCESS_QUERY_LIMITED_INFORMATION));
    // The handle on its working directory is never closed, whatever the scan
    // took it for: the process works there, and a later open would take its
    // value.
    std::vector<Hold> checked = holds;
    std::optional<std::uint64_t> directory;
    try {
        directory = working_directory(pid).handle;
    } catch (const PlatformError&) {
    }
    if (directory)
        for (Hold& hold : checked)
            if (hold.closable() && static_cast<std::uint64_t>(static_cast<std::uint32_t>(*hold.fd)) == *directory)
                hold.how = HoldKind::working_directory;
    return close_same_handles(owner, start_time, checked);
}

}  // namespace quorvel::platform::win
