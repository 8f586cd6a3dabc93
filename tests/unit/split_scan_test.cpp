// The two halves of a scan: every entry searched once, and a failure of
// either half (the helper thread's included) reaching the caller.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>
#include <vector>

#include "platform/split_scan.h"

namespace quorvel::platform {
namespace {

TEST(SplitScanTest, EveryEntryIsSearchedOnceInSmallAndLargeTables) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{5}, kSplitThreshold, std::size_t{1001}}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> visits(count);
        scan_in_two_halves(count, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i) ++visits[i];
        });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(visits[i].load(), 1) << i;
    }
}

TEST(SplitScanTest, AFailureOfEitherHalfReachesTheCaller) {
    constexpr std::size_t kCount = 200;
    const struct {
        const char* label;
        bool first_throws, second_throws;  // the caller's half, the helper's half
        const char* expected;              // what() of what arrives
    } cases[] = {
        {"the helper thread's half", false, true, "std::bad_alloc"},
        {"the caller's half", true, false, "first half"},
        {"both: the caller's own first", true, true, "first half"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::atomic<int> finished{0};
        try {
            scan_in_two_halves(kCount, [&](std::size_t begin, std::size_t) {
                const bool helper = begin != 0;
                if (helper && c.second_throws) throw std::bad_alloc();
                if (!helper && c.first_throws) throw std::runtime_error("first half");
                ++finished;
            });
            ADD_FAILURE() << "nothing was thrown";
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), c.expected);
        }
        // Both halves are over before the failure arrives.
        EXPECT_EQ(finished.load(), (c.first_throws ? 0 : 1) + (c.second_throws ? 0 : 1));
    }
}

}  // namespace
}  // namespace quorvel::platform
