// The process scans' one way of using the second core: a large table is
// split in two halves searched at once.
#pragma once

#include <cstddef>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace quorvel::platform {

// Below this many entries a second thread costs more than it saves.
inline constexpr std::size_t kSplitThreshold = 64;

// Calls `part(0, middle)` on this thread and `part(middle, count)` on a
// helper thread, and returns when both are done. A table smaller than
// kSplitThreshold is one part, [0, count). When no thread is to be had,
// both halves run here, one after the other. `part` tells its outcome
// through what it captures, and a part that may end the other early does so
// through a flag of its own. Whatever either half throws (std::bad_alloc
// included) reaches the caller once both are done: this thread's own
// failure first, else the helper's; never std::terminate.
template <typename Part>
void scan_in_two_halves(std::size_t count, const Part& part) {
    const std::size_t middle = count >= kSplitThreshold ? count / 2 : count;
    std::exception_ptr helper_failure;
    {
        std::optional<std::jthread> helper;
        try {
            if (middle < count)
                helper.emplace([&part, &helper_failure, middle, count] {
                    try {
                        part(middle, count);
                    } catch (...) {
                        helper_failure = std::current_exception();
                    }
                });
        } catch (const std::system_error&) {
            part(middle, count);  // no thread to be had: search that half here
        }
        part(0, middle);  // a throw here joins the helper on the way out
    }
    if (helper_failure) std::rethrow_exception(helper_failure);
}

}  // namespace quorvel::platform
