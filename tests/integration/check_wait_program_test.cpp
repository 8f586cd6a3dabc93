// quorvel-check --wait on a real holder: it ends when the holder lets go,
// and a limit ends it while the holder stays.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check_program.h"

namespace quorvel::testing {
namespace {

TEST(CheckWaitProgramTest, EndsWhenTheHolderLetsGo) {
    TempDir dir;
    const std::string file = dir.file("busy.txt");
    auto holder = std::make_unique<Child>(std::vector<std::string>{"--hold", file});
    CheckRun check({"--wait", "--json", file});
    // The check has found the file held once it watches for its closes.
    ASSERT_TRUE(wait_until([&] { return check.watching() || !check.running(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(check.running()) << check.finish().out;
    const auto released = std::chrono::steady_clock::now();
    holder.reset();
    const ProgramOutcome o = check.finish(std::chrono::seconds(30));
    const auto waited = std::chrono::steady_clock::now() - released;
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(nlohmann::json::parse(o.out).at("status"), "unlocked") << o.out;
    // A re-check at least once a second: well within a generous bound.
    EXPECT_LT(waited, std::chrono::seconds(10));
}

TEST(CheckWaitProgramTest, ALimitOnAHolderThatStaysExitsOneNamingIt) {
    TempDir dir;
    const std::string file = dir.file("busy.txt");
    Child holder({"--hold", file});
    const auto start = std::chrono::steady_clock::now();
    const ProgramOutcome o = run_check({"--wait=1", file});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "Status: LOCKED ❌\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "    PID: " + std::to_string(holder.pid()) + "\n")) << o.out;
}

}  // namespace
}  // namespace quorvel::testing
