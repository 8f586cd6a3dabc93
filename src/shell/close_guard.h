// Hands work to a target until the target's owner closes it, then drops it.
//
// Posting from a worker races with the window going away: the window closes
// the guard as it goes, and a post that comes later finds nothing to post to
// instead of a destroyed window. use() and close() take the same lock, so a
// post in progress finishes before close() returns.
#pragma once

#include <mutex>
#include <utility>

namespace quorvel::shell {

template <typename Target>
class CloseGuard {
public:
    explicit CloseGuard(Target target = {}) : target_(std::move(target)) {}
    CloseGuard(const CloseGuard&) = delete;
    CloseGuard& operator=(const CloseGuard&) = delete;

    // Runs fn(target) under the lock while open; false once closed.
    template <typename Fn>
    bool use(Fn&& fn) {
        std::lock_guard lock(mutex_);
        if (!open_) return false;
        std::forward<Fn>(fn)(target_);
        return true;
    }

    bool is_open() const {
        std::lock_guard lock(mutex_);
        return open_;
    }

    // Closes for good and hands the target back to its owner to dispose of
    // outside the lock.
    Target close() {
        std::lock_guard lock(mutex_);
        open_ = false;
        return std::exchange(target_, Target{});
    }

private:
    mutable std::mutex mutex_;
    bool open_ = true;
    Target target_;
};

}  // namespace quorvel::shell
