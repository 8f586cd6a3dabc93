// Ending real holders through the release loop and the system's facility.
#include <gtest/gtest.h>
#include <unistd.h>

#include "children.h"
#include "real_services.h"
#include "release/release.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// The product waits 5 s per holder; the tests need not.
constexpr auto kShortGrace = 300ms;

// Builds holder records from the same facility `terminate_holders` uses.
class TerminateHoldersTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ProcessFacility> facility = platform::system_process_facility();

    // Pairs a pid with the start time the facility reads for it; a record whose start time no
    // longer matches is expected to be skipped (see the replaced case).
    process_info holder_record(platform::Pid pid) {
        process_info record;
        record.pid = pid;
        record.start_time = facility->start_time(pid);
        return record;
    }
};

TEST_F(TerminateHoldersTest, EndsOneThatObeysAndKillsOneThatIgnoresTheRequest) {
    Child obeys({});
    Child ignores({"--ignore-term"});
    const int count =
        release::terminate_holders(*facility, {holder_record(obeys.pid()), holder_record(ignores.pid())}, kShortGrace);
    // Both are counted: one ends on the request, the other is killed after the 300 ms grace.
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(obeys.wait_exit(10s));
    EXPECT_TRUE(ignores.wait_exit(10s));
}

TEST_F(TerminateHoldersTest, SkipsGoneOwnAndReplacedProcessesWithoutCountingThem) {
    process_info gone;
    {
        // The child exits on its own after starting; its record is taken while it lives, so only
        // its pid and start time remain.
        Child early({"--exit-after-ready"});
        gone = holder_record(early.pid());
        ASSERT_TRUE(early.wait_exit(10s));
    }
    // The test's own process is expected to be skipped.
    process_info own = holder_record(::getpid());
    Child survivor({});
    process_info replaced = holder_record(survivor.pid());
    ASSERT_TRUE(replaced.start_time.has_value());
    *replaced.start_time += 1;  // as if the pid now belonged to a later process

    // None of the three is counted, and the survivor stays alive, so the replaced record was not
    // acted on.
    EXPECT_EQ(release::terminate_holders(*facility, {gone, own, replaced}, kShortGrace), 0);
    EXPECT_FALSE(survivor.exited());
}

TEST_F(TerminateHoldersTest, ProcessOfAnotherUserIsSkippedForAnOrdinaryUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes under two other users";
    Child theirs({"--ignore-term"}, holder_program(), kOtherUser);
    const process_info record = holder_record(theirs.pid());
    // A fresh facility, built as `kNobody`, must end nothing of `kOtherUser`'s, and the target
    // must still be running afterwards.
    EXPECT_TRUE(run_as_uid(kNobody, [record] {
        auto facility = platform::system_process_facility();
        return release::terminate_holders(*facility, {record}, kShortGrace) == 0;
    }));
    EXPECT_FALSE(theirs.exited());
}

}  // namespace
}  // namespace quorvel::testing
