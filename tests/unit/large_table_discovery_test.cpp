// Discovery over a process table large enough to be split between two
// threads: the holders, their order and the handling of a scan error must be
// those of a scan in order.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "fakes.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

class LargeTableDiscoveryTest : public ::testing::Test {
protected:
    static constexpr int kProcesses = 300;
    TempDir tmp;
    std::shared_ptr<FakeProcesses> procs = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();
    std::string target = tmp.file("held.txt");
    std::vector<platform::Pid> holders;

    void SetUp() override {
        runner->answer = [](const std::string&, const std::vector<std::string>&) {
            return platform::RunResult{0, "late.exe pid:9999 type: File\n"};
        };
        // Holders spread over both halves, found by open file or by working directory.
        for (platform::Pid pid = 1; pid <= kProcesses; ++pid) {
            auto& p = procs->procs[pid];
            p.attrs.name = "p" + std::to_string(pid);
            if (pid % 37 == 0) {
                p.files = std::vector<testing::OpenFile>{{"/other", {}}, {target, {}}};
                holders.push_back(pid);
            } else if (pid % 53 == 0) {
                p.cwd = target;
                holders.push_back(pid);
            }
        }
    }

    AnalysisServices services() const {
        AnalysisServices s;
        s.kernel32 = std::make_shared<FakeKernel32>();
        s.processes = procs;
        s.runner = runner;
        return s;
    }

    static std::vector<platform::Pid> pids(const lock_info& info) {
        std::vector<platform::Pid> out;
        for (const auto& r : info) out.push_back(r.pid);
        return out;
    }
};

TEST_F(LargeTableDiscoveryTest, HoldersComeInEnumerationOrderThenTheHandleTool) {
    std::vector<platform::Pid> expected = holders;
    expected.push_back(9999);
    EXPECT_EQ(pids(find_processes_using_file(services(), target)), expected);
}

// An error at `failing` ends the scan there, wherever the split falls.
TEST_F(LargeTableDiscoveryTest, ScanErrorKeepsOnlyTheHoldersBeforeIt) {
    for (const platform::Pid failing :
         {platform::Pid{20}, platform::Pid{100}, platform::Pid{200}, platform::Pid{290}}) {
        SCOPED_TRACE(failing);
        procs->procs[failing].files_fail = FakeProcesses::Fail::other;
        std::vector<platform::Pid> expected;
        for (const auto pid : holders)
            if (pid < failing) expected.push_back(pid);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(pids(find_processes_using_file(services(), target)), expected);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Error finding processes: unexpected failure\n");
        procs->procs[failing].files_fail = FakeProcesses::Fail::none;
    }
    EXPECT_TRUE(runner->calls.empty());
}

}  // namespace
}  // namespace quorvel::testing
