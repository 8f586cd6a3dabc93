// The scan reaches the likely holders first: the processes of the target's
// owner and of root come before another account's, however many that
// account runs, so that a scan its deadline cuts short has looked at them.
#include <gtest/gtest.h>
#include <unistd.h>

#include "children.h"
#include "platform/linux/holder_scan.h"
#include "real_services.h"

namespace quorvel::testing {
namespace {

TEST(ScanOrderTest, TheOwnersAndRootsProcessesComeFirst) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start processes of other accounts";
    Child stranger_a({}, holder_program(), kNobody);
    Child owners({}, holder_program(), kOtherUser);
    Child stranger_b({}, holder_program(), kNobody);
    Child roots({});
    const std::vector<platform::Pid> listed = {stranger_a.pid(), owners.pid(), stranger_b.pid(), roots.pid()};
    const auto order = platform::linux_scan::likeliest_first(listed, static_cast<unsigned>(kOtherUser));
    EXPECT_EQ(order, (std::vector<platform::Pid>{owners.pid(), roots.pid(), stranger_a.pid(), stranger_b.pid()}));
    // Without an owner: root's alone first.
    EXPECT_EQ(platform::linux_scan::likeliest_first(listed, std::nullopt),
              (std::vector<platform::Pid>{roots.pid(), stranger_a.pid(), owners.pid(), stranger_b.pid()}));
}

}  // namespace
}  // namespace quorvel::testing
