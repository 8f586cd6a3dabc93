// Open files from the system handle table (NtQuerySystemInformation, the
// extended handle information class), duplicated into this process and
// named with GetFinalPathNameByHandleW.
#include "platform/windows/handle_table.h"

#include "platform/errors.h"
#include "platform/windows/win_util.h"

#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>

namespace quorvel::platform::win {
namespace {

constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr NTSTATUS kStatusInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004);

struct HandleEntry {
    PVOID object;
    ULONG_PTR pid;
    ULONG_PTR handle;
    ULONG granted_access;
    USHORT creator_back_trace_index;
    USHORT object_type_index;
    ULONG attributes;
    ULONG reserved;
};

struct HandleTable {
    ULONG_PTR count;
    ULONG_PTR reserved;
    HandleEntry entries[1];
};

std::vector<unsigned char> read_handle_table() {
    std::vector<unsigned char> buf(1 << 20);
    for (int attempt = 0; attempt < 16; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status =
            ::NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(kSystemExtendedHandleInformation),
                                       buf.data(), static_cast<ULONG>(buf.size()), &needed);
        if (status == kStatusInfoLengthMismatch) {
            // The table grows while we look: ask for more than it said.
            buf.resize(std::max<std::size_t>(buf.size() * 2, needed + (needed / 4)));
            continue;
        }
        if (status < 0) throw PlatformError("cannot read the system handle table");
        return buf;
    }
    throw PlatformError("the system handle table keeps growing");
}

// --- Naming handles under a watchdog --------------------------------------

struct Job {
    std::uint32_t pid;
    std::uint64_t value;           // the handle in its own process
    std::uint32_t granted_access;  // as the table says
    UniqueHandle handle;           // our duplicate; closed by whoever processes the job, else with the work
};

// Shared by the scan and its workers; a worker that is given up keeps it alive.
struct Work {
    std::vector<Job> jobs;
    std::vector<std::optional<OpenFile>> results;
    std::unique_ptr<std::atomic<bool>[]> done;
    std::atomic<std::size_t> cursor{0};
    std::atomic<std::size_t> completed{0};
    UniqueHandle all_done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    explicit Work(std::vector<Job> j)
        : jobs(std::move(j)), results(jobs.size()), done(new std::atomic<bool>[jobs.size()]) {
        for (std::size_t i = 0; i < jobs.size(); ++i) done[i] = false;
    }
};

struct Worker {
    std::shared_ptr<Work> work;
    std::atomic<bool> retired{false};
    std::atomic<std::size_t> current{SIZE_MAX};
};

std::optional<OpenFile> name_handle(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
    const auto path = final_path(h);
    if (!path) return std::nullopt;
    OpenFile file{narrow(*path), std::nullopt};
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info))
        file.id = FileId{info.dwVolumeSerialNumber,
                         (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    return file;
}

DWORD WINAPI worker_main(LPVOID param) {
    const std::unique_ptr<std::shared_ptr<Worker>> given(static_cast<std::shared_ptr<Worker>*>(param));
    const std::shared_ptr<Worker> self = *given;
    Work& work = *self->work;
    const std::size_t n = work.jobs.size();
    while (!self->retired.load()) {
        const std::size_t i = work.cursor.fetch_add(1);
        if (i >= n) break;
        self->current = i;
        work.results[i] = name_handle(work.jobs[i].handle.get());
        work.jobs[i].handle.reset();
        work.done[i].store(true, std::memory_order_release);
        self->current = SIZE_MAX;
        if (work.completed.fetch_add(1) + 1 == n) ::SetEvent(work.all_done.get());
    }
    return 0;
}

// A worker thread; its handle is kept only for cancelling its I/O.
struct Thread {
    std::shared_ptr<Worker> worker;
    UniqueHandle handle;
};

Thread start_worker(const std::shared_ptr<Work>& work) {
    Thread t{std::make_shared<Worker>(), UniqueHandle()};
    t.worker->work = work;
    // The thread takes over its own reference to the worker.
    auto param = std::make_unique<std::shared_ptr<Worker>>(t.worker);
    t.handle.reset(::CreateThread(nullptr, 0, worker_main, param.get(), 0, nullptr));
    if (!t.handle) throw PlatformError("cannot start a thread");
    param.release();
    return t;
}

constexpr auto kTick = std::chrono::milliseconds(50);
constexpr int kTicksBeforeCancel = 4;  // 200 ms without progress: cancel the worker's I/O
constexpr int kTicksBeforeGiveUp = 8;  // 400 ms: leave that handle and go on with a new worker
constexpr int kMaxStalledHandles = 8;  // then stop naming: the scan stays bounded

// Names every job; results[i] is set for the jobs that completed in time.
void name_all(Work& work, const std::shared_ptr<Work>& shared) {
    const std::size_t n = work.jobs.size();
    if (n == 0) return;
    Thread thread = start_worker(shared);
    std::set<std::size_t> stalled;
    std::size_t last_completed = 0;
    int idle_ticks = 0;
    auto finished = [&] {
        std::size_t pending_stalled = 0;
        for (const std::size_t i : stalled) pending_stalled += work.done[i].load() ? 0 : 1;
        return work.completed.load() + pending_stalled >= n;
    };
    while (!finished()) {
        if (::WaitForSingleObject(work.all_done.get(), static_cast<DWORD>(kTick.count())) == WAIT_OBJECT_0) break;
        const std::size_t completed = work.completed.load();
        if (completed != last_completed) {
            last_completed = completed;
            idle_ticks = 0;
            continue;
        }
        ++idle_ticks;
        if (idle_ticks == kTicksBeforeCancel) ::CancelSynchronousIo(thread.handle.get());
        if (idle_ticks < kTicksBeforeGiveUp) continue;
        const std::size_t stuck = thread.worker->current.load();
        thread.worker->retired = true;
        if (stuck < n) stalled.insert(stuck);
        idle_ticks = 0;
        if (static_cast<int>(stalled.size()) >= kMaxStalledHandles) {
            // Claim what nobody has started and close it unnamed.
            for (std::size_t i = work.cursor.exchange(n); i < n; ++i) work.jobs[i].handle.reset();
            return;
        }
        thread = start_worker(shared);
    }
}

}  // namespace

HandleAccess access_of(std::uint32_t granted_access) {
    const bool reads = (granted_access & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) != 0;
    const bool writes = (granted_access & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) != 0;
    if (reads && writes) return HandleAccess::read_write;
    if (reads) return HandleAccess::read;
    if (writes) return HandleAccess::write;
    return HandleAccess::none;
}

OpenFilesByPid snapshot_open_files() {
    // A handle of a known kind, to learn which type index the table gives files.
    const UniqueHandle marker(
        ::CreateFileW(L"NUL", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    const std::vector<unsigned char> buf = read_handle_table();
    const auto* table = reinterpret_cast<const HandleTable*>(buf.data());
    const std::size_t count = table->count;
    const std::uint32_t self = ::GetCurrentProcessId();

    std::optional<USHORT> file_type;
    for (std::size_t i = 0; marker && i < count; ++i) {
        const HandleEntry& e = table->entries[i];
        if (e.pid == self && reinterpret_cast<HANDLE>(e.handle) == marker.get()) {
            if (e.object_type_index != 0) file_type = e.object_type_index;
            break;
        }
    }

    OpenFilesByPid out;
    // Opened for duplicating; null when the process could not be opened.
    std::unordered_map<std::uint32_t, UniqueHandle> processes;
    std::vector<Job> jobs;
    for (std::size_t i = 0; i < count; ++i) {
        const HandleEntry& e = table->entries[i];
        if (file_type && e.object_type_index != *file_type) continue;
        const auto pid = static_cast<std::uint32_t>(e.pid);
        const HANDLE source_handle = reinterpret_cast<HANDLE>(e.handle);
        if (pid == self && source_handle == marker.get()) continue;
        auto [it, inserted] = processes.try_emplace(pid);
        if (inserted) {
            if (pid == self) {
                out[pid] = ProcessFiles{};
            } else {
                it->second.reset(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid));
                if (it->second) {
                    out[pid] = ProcessFiles{};
                } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
                    // Refused (access denied, a protected process): not inspected.
                    // An invalid parameter means it has ended: nothing to report.
                    out[pid] = std::nullopt;
                }
            }
        }
        const auto entry = out.find(pid);
        if (entry == out.end() || !entry->second) continue;
        const HANDLE source = pid == self ? ::GetCurrentProcess() : it->second.get();
        HANDLE dup = nullptr;
        if (!::DuplicateHandle(source, source_handle, ::GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            // A file handle refused to us hides what it holds. A handle closed
            // since the table was read, or of another kind, hides nothing.
            if (file_type && ::GetLastError() == ERROR_ACCESS_DENIED) entry->second->complete = false;
            continue;
        }
        jobs.push_back(Job{pid, static_cast<std::uint64_t>(e.handle), e.granted_access, UniqueHandle(dup)});
    }

    const auto work = std::make_shared<Work>(std::move(jobs));
    if (!work->all_done) throw PlatformError("cannot create an event");
    name_all(*work, work);

    for (std::size_t i = 0; i < work->jobs.size(); ++i) {
        if (!work->done[i].load(std::memory_order_acquire) || !work->results[i]) continue;
        const Job& job = work->jobs[i];
        out[job.pid]->handles.push_back(FileHandle{*work->results[i], job.value, job.granted_access});
    }
    return out;
}

}  // namespace quorvel::platform::win
