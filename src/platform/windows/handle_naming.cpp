// Naming handles one at a time under a watchdog (see handle_naming.h).
#include "platform/windows/handle_naming.h"

#include "platform/errors.h"
#include "platform/holder_match.h"
#include "platform/windows/thread.h"
#include "platform/windows/win_util.h"

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace quorvel::platform::win {
namespace {

// Shared by the scan and its workers; a worker that is given up keeps it
// alive until its stalled call returns, if ever.
struct Work {
    std::vector<HandleRecord> jobs;
    std::shared_ptr<HandleNamer> namer;
    std::vector<NamedHandle> results;
    std::unique_ptr<std::atomic<bool>[]> done;
    std::atomic<std::size_t> cursor{0};
    std::atomic<std::size_t> completed{0};
    UniqueHandle all_done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};

    Work(std::vector<HandleRecord> j, std::shared_ptr<HandleNamer> n)
        : jobs(std::move(j)), namer(std::move(n)), results(jobs.size()), done(new std::atomic<bool>[jobs.size()]) {
        for (std::size_t i = 0; i < jobs.size(); ++i) done[i] = false;
    }
};

struct Worker {
    std::shared_ptr<Work> work;
    std::atomic<bool> retired{false};
    std::atomic<std::size_t> current{SIZE_MAX};
};

void run_worker(const std::shared_ptr<Worker>& self) {
    Work& work = *self->work;
    const std::size_t n = work.jobs.size();
    while (!self->retired.load()) {
        const std::size_t i = work.cursor.fetch_add(1);
        if (i >= n) break;
        self->current = i;
        try {
            work.results[i] = work.namer->name(work.jobs[i]);
        } catch (...) {
            work.results[i] = NamedHandle{};
        }
        work.done[i].store(true, std::memory_order_release);
        self->current = SIZE_MAX;
        if (work.completed.fetch_add(1) + 1 == n) ::SetEvent(work.all_done.get());
    }
}

// A worker thread; its handle is kept only for cancelling its I/O.
struct Thread {
    std::shared_ptr<Worker> worker;
    UniqueHandle handle;
};

Thread start_worker(const std::shared_ptr<Work>& work) {
    Thread t{std::make_shared<Worker>(), UniqueHandle()};
    t.worker->work = work;
    // The thread keeps its own reference to the worker.
    t.handle = start_thread([worker = t.worker] { run_worker(worker); });
    return t;
}

// What the watchdog saw: jobs given up as stalled, jobs whose I/O it
// cancelled (their answer may be the cancellation), and whether it stopped
// for the caller's cancel.
struct Watch {
    std::set<std::size_t> stalled;
    std::set<std::size_t> interrupted;
    bool cancelled = false;
};

// Runs the jobs under the watchdog. Jobs never started when it stops stay
// not done.
Watch name_all(const std::shared_ptr<Work>& shared, const ScanControl& control, const NamingLimits& limits) {
    Work& work = *shared;
    Watch watch;
    const std::size_t n = work.jobs.size();
    if (n == 0) return watch;
    Thread thread = start_worker(shared);
    std::size_t last_completed = 0;
    int idle_ticks = 0;
    const auto finished = [&] {
        std::size_t pending_stalled = 0;
        for (const std::size_t i : watch.stalled) pending_stalled += work.done[i].load() ? 0 : 1;
        return work.completed.load() + pending_stalled >= n;
    };
    const auto stop = [&] {
        // Claim what nobody has started: it stays unnamed.
        work.cursor.exchange(n);
        thread.worker->retired = true;
    };
    while (!finished()) {
        if (::WaitForSingleObject(work.all_done.get(), static_cast<DWORD>(limits.tick.count())) == WAIT_OBJECT_0) break;
        if (control.cancelled()) {
            watch.cancelled = true;
            stop();
            return watch;
        }
        if (control.expired()) {
            stop();
            return watch;
        }
        const std::size_t completed = work.completed.load();
        if (completed != last_completed) {
            last_completed = completed;
            idle_ticks = 0;
            continue;
        }
        ++idle_ticks;
        if (idle_ticks == limits.ticks_before_cancel) {
            const std::size_t current = thread.worker->current.load();
            if (current < n) watch.interrupted.insert(current);
            ::CancelSynchronousIo(thread.handle.get());
        }
        if (idle_ticks < limits.ticks_before_give_up) continue;
        const std::size_t stuck = thread.worker->current.load();
        thread.worker->retired = true;
        if (stuck < n) watch.stalled.insert(stuck);
        idle_ticks = 0;
        if (static_cast<int>(watch.stalled.size()) >= limits.max_stalls) {
            stop();
            return watch;
        }
        thread = start_worker(shared);
    }
    return watch;
}

class SystemHandleNamer final : public HandleNamer {
public:
    NamedHandle name(const HandleRecord& record) override {
        NamedHandle out;
        const auto process = process_of(record.pid);
        if (!process) return out;  // gone
        if (!*process) {
            out.outcome = NamedHandle::Outcome::refused;
            return out;
        }
        const HANDLE source = record.pid == ::GetCurrentProcessId() ? ::GetCurrentProcess() : (*process)->get();
        HANDLE dup = nullptr;
        if (!::DuplicateHandle(source, reinterpret_cast<HANDLE>(record.value), ::GetCurrentProcess(), &dup, 0, FALSE,
                               DUPLICATE_SAME_ACCESS)) {
            // A handle refused to us hides what it holds; one closed since
            // the table was read hides nothing.
            if (::GetLastError() == ERROR_ACCESS_DENIED) out.outcome = NamedHandle::Outcome::refused;
            return out;
        }
        const UniqueHandle h(dup);
        if (::GetFileType(h.get()) != FILE_TYPE_DISK) return out;
        if (const auto path = final_path(h.get())) out.path = narrow(*path);
        out.id = file_id_of(h.get());
        if (!out.path.empty() || out.id) out.outcome = NamedHandle::Outcome::file;
        return out;
    }

private:
    // The process opened for duplicating: absent when it is gone, null when
    // it refused us. Opened once per process and scan.
    std::optional<std::shared_ptr<UniqueHandle>> process_of(std::uint32_t pid) {
        std::lock_guard lock(mutex_);
        const auto it = processes_.find(pid);
        if (it != processes_.end()) return it->second;
        std::optional<std::shared_ptr<UniqueHandle>> entry;
        if (pid == ::GetCurrentProcessId()) {
            entry = std::make_shared<UniqueHandle>();
        } else if (const HANDLE h = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, pid)) {
            entry = std::make_shared<UniqueHandle>(h);
        } else if (::GetLastError() != ERROR_INVALID_PARAMETER) {
            entry = std::shared_ptr<UniqueHandle>();  // refused (access denied, a protected process)
        }
        processes_[pid] = entry;
        return entry;
    }

    std::mutex mutex_;
    std::unordered_map<std::uint32_t, std::optional<std::shared_ptr<UniqueHandle>>> processes_;
};

std::optional<HoldAccess> open_access(std::uint32_t granted) {
    switch (access_of(granted)) {
        case HandleAccess::read: return HoldAccess::read;
        case HandleAccess::write: return HoldAccess::write;
        case HandleAccess::read_write: return HoldAccess::read_write;
        case HandleAccess::none: break;
    }
    return std::nullopt;
}

}  // namespace

std::shared_ptr<HandleNamer> system_handle_namer() { return std::make_shared<SystemHandleNamer>(); }

HandleFindings find_handle_holders(const Target& target, const std::vector<HandleRecord>& records,
                                   const std::shared_ptr<HandleNamer>& namer, const ScanControl& control,
                                   const NamingLimits& limits) {
    std::vector<HandleRecord> jobs;
    for (const HandleRecord& r : records)
        if (holds_data(r.granted_access)) jobs.push_back(r);
    const auto work = std::make_shared<Work>(std::move(jobs), namer);
    if (!work->all_done) throw PlatformError("cannot create an event");
    const Watch watch = name_all(work, control, limits);

    HandleFindings out;
    out.cancelled = watch.cancelled;
    const TargetMatcher matcher(target);
    for (std::size_t i = 0; i < work->jobs.size(); ++i) {
        const HandleRecord& job = work->jobs[i];
        const bool done = work->done[i].load(std::memory_order_acquire) && !watch.stalled.contains(i);
        if (!done) {
            out.timed_out.insert(job.pid);
            continue;
        }
        const NamedHandle& named = work->results[i];
        if (named.outcome == NamedHandle::Outcome::refused) {
            out.refused.insert(job.pid);
            continue;
        }
        if (named.outcome != NamedHandle::Outcome::file) {
            // A query cut short by the watchdog tells nothing of the handle.
            if (watch.interrupted.contains(i)) out.timed_out.insert(job.pid);
            continue;
        }
        const Match m = matcher.match(named.path, named.id);
        if (m == Match::none) continue;
        HandleHolds& holder = out.holders[job.pid];
        holder.itself = holder.itself || m == Match::itself;
        holder.holds.push_back({named.path.empty() ? target.absolute : named.path, HoldKind::descriptor,
                                static_cast<int>(job.value), open_access(job.granted_access),
                                HandleFacts{job.object, job.granted_access, named.id}});
    }
    return out;
}

}  // namespace quorvel::platform::win
