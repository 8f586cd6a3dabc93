/*
 * Runs Win32 threads that own their work, and runs work under a time bound. start_thread gives a
 * heap copy of the callable to thread_main, which deletes it once the work returns. run_bounded
 * wraps the work so its outcome is recorded in a Shared block, then waits on that block's
 * condition variable until the work finishes or the bound passes.
 */
#include "platform/windows/thread.h"

#include <windows.h>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "platform/errors.h"

namespace quorvel::platform::win {
namespace {

DWORD WINAPI thread_main(LPVOID param) {
    // Takes over the callable that start_thread allocated, so it is deleted when the work returns.
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(param));
    (*work)();
    return 0;
}

// What the caller and a bounded thread share; the thread keeps it alive
// after the caller has stopped waiting.
struct Shared {
    std::mutex mutex;
    std::condition_variable finished_changed;
    bool finished = false;
    std::exception_ptr error;
    std::atomic<bool> abandoned{false};
};

}  // namespace

UniqueHandle start_thread(std::function<void()> work) {
    auto param = std::make_unique<std::function<void()>>(std::move(work));
    UniqueHandle thread(::CreateThread(nullptr, 0, thread_main, param.get(), 0, nullptr));
    if (!thread) throw PlatformError("cannot start a thread (error " + std::to_string(::GetLastError()) + ")");
    // Released only once CreateThread has succeeded; when it fails, the unique_ptr deletes the
    // callable, because no thread will.
    param.release();  // the thread's own now
    return thread;
}

bool run_bounded(std::function<void(const std::atomic<bool>& abandoned)> work, std::chrono::milliseconds bound) {
    auto shared = std::make_shared<Shared>();
    // The lambda holds its own share of `shared`, so the block outlives this call when the wait
    // gives up.
    const UniqueHandle thread = start_thread([shared, work = std::move(work)] {
        std::exception_ptr error;
        try {
            work(shared->abandoned);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(shared->mutex);
        shared->error = error;
        shared->finished = true;
        shared->finished_changed.notify_all();
    });
    std::unique_lock lock(shared->mutex);
    // On timeout the thread is left running and may still write `shared` later; only its error is
    // dropped here.
    if (!shared->finished_changed.wait_for(lock, bound, [&] { return shared->finished; })) {
        shared->abandoned = true;
        ::CancelSynchronousIo(thread.get());
        return false;
    }
    if (shared->error) std::rethrow_exception(shared->error);
    return true;
}

}  // namespace quorvel::platform::win
