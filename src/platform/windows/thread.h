// Threads of our own on Windows, for work that may block on a file system
// or another process: started one way, and waited for within a bound.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/windows/unique_handle.h"

namespace quorvel::platform::win {

// Starts `work` on a thread of its own. Returns the thread's handle (kept
// only to cancel its synchronous I/O); the thread runs on when it is closed.
// An exception that leaves `work` ends the process. Throws PlatformError
// when no thread can be started.
UniqueHandle start_thread(std::function<void()> work);

// Runs `work` on a thread of its own and waits at most `bound` for it. When
// it has not finished by then, its synchronous I/O is cancelled, `abandoned`
// is set for it to see, and it is left to finish alone: what it writes must
// be state it shares with the caller, never the caller's stack. Returns
// whether it finished in time; an exception it threw in time is thrown here.
bool run_bounded(std::function<void(const std::atomic<bool>& abandoned)> work, std::chrono::milliseconds bound);

}  // namespace quorvel::platform::win
