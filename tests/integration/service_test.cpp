// A holder that runs in a service's control group is named as that service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "children.h"
#include "real_services.h"
#include "report/reports.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// A control group named like a unit, on the unified hierarchy or the v1
// "name=systemd" one, removed once its process has gone.
class UnitGroup {
public:
    // Tries the hierarchies in order and keeps the first that has `cgroup.procs` and accepts a new
    // `demo.service` group under a slice named by this pid; `create_directories` also returns
    // false when the folder already existed, which moves on to the next hierarchy.
    bool make() {
        for (const char* hierarchy : {"/sys/fs/cgroup/unified", "/sys/fs/cgroup/systemd", "/sys/fs/cgroup"}) {
            const fs::path slice = fs::path(hierarchy) / ("quorvel-test-" + std::to_string(::getpid()) + ".slice");
            std::error_code ec;
            if (!fs::exists(fs::path(hierarchy) / "cgroup.procs", ec)) continue;
            if (!fs::create_directories(slice / "demo.service", ec)) continue;
            slice_ = slice;
            return true;
        }
        return false;
    }
    bool move(pid_t pid) const {
        std::ofstream procs(slice_ / "demo.service" / "cgroup.procs");
        // Flushing makes a refused write show in the stream state that is returned.
        procs << pid << std::flush;
        return static_cast<bool>(procs);
    }
    ~UnitGroup() {
        std::error_code ec;
        if (slice_.empty()) return;
        // Inner group first; a control group can only be removed once empty and childless, which
        // is why the test's children end in an inner block first.
        fs::remove(slice_ / "demo.service", ec);
        fs::remove(slice_, ec);
    }

private:
    fs::path slice_;
};

TEST(ServiceTest, AHolderInAUnitsGroupIsNamedAsThatService) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a control group";
    TempDir dir;
    const std::string file = dir.file("served.txt");
    UnitGroup group;
    if (!group.make()) GTEST_SKIP() << "no writable cgroup hierarchy here";
    {
        // Only this holder is moved; the bystander stays in the test's own group, so its services
        // must not include demo.service.
        Child holder({"--hold", file});
        ASSERT_TRUE(group.move(holder.pid()));
        Child bystander({"--hold", file});
        const lock_info found = find_processes_using_file(real_services(), file);
        const process_info* served = nullptr;
        const process_info* other = nullptr;
        for (const auto& p : found) {
            if (p.pid == holder.pid()) served = &p;
            if (p.pid == bystander.pid()) other = &p;
        }
        ASSERT_NE(served, nullptr);
        ASSERT_NE(other, nullptr);
        // Exactly one service, named demo.service, with an empty second member.
        EXPECT_EQ(served->services, (std::vector<platform::Service>{{"demo.service", {}}}));
        for (const auto& s : other->services) EXPECT_NE(s.name, "demo.service");
        ProbeResult result;
        result.verdict = Verdict::locked;
        // A locked result with the served holder alone; its report must carry the service line at
        // the holder's indent.
        result.holders = {*served};
        EXPECT_NE(report::analysis_report(result, file, false, "t").find("\n    Service: demo.service\n"),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace quorvel::testing
