// The handle tool query with a stand-in handle.exe on PATH: what the query
// returns and what it writes to standard output for each way the tool can
// behave.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/handle_tool.h"
#include "children.h"
#include "hostile.h"
#include "release/release.h"
#include "temp_dir.h"
#include "tool_dir.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::ToolDir;

struct ToolCase {
    const char* label;
    const char* script;  // body of handle.exe; nullptr: no handle.exe at all
    mode_t mode;
    std::vector<std::pair<platform::Pid, std::string>> holders;
    const char* diagnostic;  // expected start of standard output; "" for nothing written
};

// Test output names the row by its label.
void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.label; }

std::vector<std::pair<platform::Pid, std::string>> pids_and_names(const std::vector<process_info>& records) {
    std::vector<std::pair<platform::Pid, std::string>> out;
    for (const auto& r : records) {
        EXPECT_EQ(r.exe, "Unknown");
        EXPECT_EQ(r.cmdline, "Found via handle.exe");
        out.emplace_back(r.pid, r.name);
    }
    return out;
}

class HandleToolTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(HandleToolTest, ReturnsHoldersAndWritesOnlyWhatIsDue) {
    const ToolCase& c = GetParam();
    // The scripts use only the shell's own commands; with nothing of the
    // machine's on PATH, a handle.exe installed there cannot answer for a
    // missing or unusable one of ours.
    ToolDir tools(ToolDir::Search::this_folder_only);
    if (c.script) tools.install("handle.exe", c.script, c.mode);
    auto runner = platform::system_program_runner();

    ::testing::internal::CaptureStdout();
    const std::vector<process_info> records = find_processes_with_handle(*runner, "/some/target", 10s);
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(pids_and_names(records), c.holders);
    if (*c.diagnostic == '\0') {
        EXPECT_EQ(printed, "");
    } else {
        EXPECT_EQ(printed.rfind(c.diagnostic, 0), 0u) << printed;
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << "one line expected: " << printed;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, HandleToolTest,
    ::testing::Values(
        ToolCase{"Success",
                 "echo 'Nthandle v5'\necho 'editor pid:11 type: File'\necho 'pid:12 shell'\n",
                 0755,
                 {{11, "type:"}, {12, "shell"}},
                 ""},
        ToolCase{"NonzeroExitIgnoresPidLines", "echo 'editor pid:11 type: File'\nexit 1\n", 0755, {}, ""},
        ToolCase{"KilledBySignal", "echo 'editor pid:11 x'\nkill -KILL $$\n", 0755, {}, ""},
        ToolCase{"CrLfLines", "printf 'a pid:11 one\\r\\nb pid:12 two\\r\\n'\n", 0755, {{11, "one"}, {12, "two"}}, ""},
        // Without reading a lone CR as a line break the second holder would
        // sit on the first one's line, behind its name, and be lost.
        ToolCase{"LoneCrLines", "printf 'a pid:13 three\\rb pid:14 four'\n", 0755, {{13, "three"}, {14, "four"}}, ""},
        ToolCase{"Utf8Names",
                 "printf 'pid:15 \\303\\251diteur\\n'\n",
                 0755,
                 {{15,
                   "\xc3\xa9"
                   "diteur"}},
                 ""},
        ToolCase{"StandardErrorIgnored", "echo 'pid:16 noise' >&2\necho 'pid:17 real'\n", 0755, {{17, "real"}}, ""},
        ToolCase{"UndecodableOutput",
                 "printf 'pid:11 a\\n\\377\\n'\n",
                 0755,
                 {},
                 "Error using handle.exe: 'utf-8' codec can't decode byte 0xff in position 9: invalid start byte"},
        ToolCase{"NotExecutable", "echo 'pid:11 a'\n", 0644, {}, "Error using handle.exe: "},
        ToolCase{"NoToolOnPath", nullptr, 0, {}, ""}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.label); });

TEST(HandleToolQueryTest, TargetArrivesAsOneUnexpandedArgument) {
    ToolDir tools;
    const std::string dir = tools.scratch();
    tools.install("handle.exe", "printf '%s' \"$#\" > " + dir + "/argc\nprintf '%s' \"$1\" > " + dir +
                                    "/arg\necho \"pid:21 seen\"\n");
    const std::string target =
        dir + "/My Files/it's a \"quoted\" name $(touch " + dir + "/pwned) `touch " + dir + "/pwned`; *.txt";
    const auto records = find_processes_with_handle(*platform::system_program_runner(), target, 10s);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].pid, 21);
    EXPECT_EQ(tools.read("argc"), "1");
    EXPECT_EQ(tools.read("arg"), target);
    EXPECT_FALSE(tools.has("pwned"));
}

TEST(HandleToolQueryTest, SlowToolGivesNothingAndLeavesNothingRunning) {
    ToolDir tools;
    const std::string dir = tools.scratch();
    tools.install("handle.exe", "echo $$ > " + dir +
                                    "/tool.pid\n"
                                    "sleep 60 &\n"
                                    "echo $! > " +
                                    dir +
                                    "/bg.pid\n"
                                    "echo 'editor pid:11 x'\n"
                                    "wait\n");
    ::testing::internal::CaptureStdout();
    const auto records = find_processes_with_handle(*platform::system_program_runner(), "/some/target", 1000ms);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(records.empty());

    ASSERT_TRUE(tools.has("bg.pid")) << "the tool did not get as far as starting its child";
    const pid_t tool_pid = std::stoi(tools.read("tool.pid"));
    const pid_t bg_pid = std::stoi(tools.read("bg.pid"));
    EXPECT_TRUE(testing::process_gone(tool_pid));
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(bg_pid); }, 10s));
}

// Each record carries the identity of the process that has the pid, read in
// the pass that ends the scan, once per pid; a pid with no live process
// carries none.
TEST(HandleToolQueryTest, RecordsCarryTheIdentityReadInThePassAfterTheScan) {
    ToolDir tools;
    testing::Child holder({});
    platform::Pid gone = 0;
    {
        testing::Child early({"--exit-after-ready"});
        gone = early.pid();
        ASSERT_TRUE(early.wait_exit(10s));
    }
    const std::string me = std::to_string(holder.pid());
    tools.install("handle.exe", "echo 'a pid:" + me + " first'\necho 'b pid:" + std::to_string(gone) +
                                    " gone'\necho 'c pid:" + me + " again'\n");
    AnalysisServices services = AnalysisServices::system();
    services.handle_tool = [] { return std::optional<std::string>(kHandleProgram); };  // the stand-in
    auto& facility = services.processes;
    testing::TempDir tmp;
    const auto records = find_processes_using_file(services, tmp.file("free.txt"));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].pid, holder.pid());
    EXPECT_EQ(records[0].name, "first");
    EXPECT_EQ(records[0].source, HolderSource::handle_tool);
    ASSERT_TRUE(records[0].start_time.has_value());
    EXPECT_EQ(records[0].start_time, facility->start_time(holder.pid()));
    EXPECT_EQ(records[1].pid, gone);
    EXPECT_FALSE(records[1].start_time.has_value());
    // Without an identity the release leaves the pid alone.
    EXPECT_EQ(release::terminate_holders(*facility, {records[1]}, 300ms), 0);
}

// The pid the tool named belongs to another process by the time of the
// release: it is not signalled. Steering the kernel to hand out the same pid
// again needs root (ns_last_pid).
TEST(HandleToolQueryTest, APidTakenOverByAnotherProcessAfterTheQueryIsNotSignalled) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to have a pid reused";
    ToolDir tools;
    AnalysisServices services = AnalysisServices::system();
    services.handle_tool = [] { return std::optional<std::string>(kHandleProgram); };  // the stand-in
    auto& facility = services.processes;
    testing::TempDir tmp;
    const std::string target = tmp.file("free.txt");
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto first = std::make_unique<testing::Child>(std::vector<std::string>{});
        const pid_t pid = first->pid();
        tools.install("handle.exe", "echo 'holder pid:" + std::to_string(pid) + " x'\n");
        const auto records = find_processes_using_file(services, target);
        ASSERT_EQ(records.size(), 1u);
        ASSERT_TRUE(records[0].start_time.has_value());
        first.reset();
        // Start times count clock ticks: let one pass so the newcomer differs.
        ASSERT_TRUE(testing::wait_until(
            [&] {
                timespec t{};
                ::clock_gettime(CLOCK_BOOTTIME, &t);
                return static_cast<std::uint64_t>(t.tv_sec * ticks_per_second +
                                                  t.tv_nsec / (1000000000L / ticks_per_second)) >
                       *records[0].start_time + 1;
            },
            10s));
        {
            std::ofstream last("/proc/sys/kernel/ns_last_pid");
            if (!last) GTEST_SKIP() << "ns_last_pid is not writable here";
            last << pid - 1;
        }
        testing::Child second({});
        if (second.pid() != pid) continue;  // another process took the pid first
        EXPECT_EQ(release::terminate_holders(*facility, records, 300ms), 0);
        EXPECT_FALSE(second.exited());
        return;
    }
    GTEST_SKIP() << "the pid could not be had again";
}

// A handle.exe first on PATH is someone's stand-in on Linux, whatever it
// prints: the check never runs it, names no holder from it, and a release
// as root ends nothing for it.
TEST(HandleToolQueryTest, TheCheckNeverRunsAHandleToolOnLinux) {
    ToolDir tools;
    testing::Child victim({});
    tools.install("handle.exe",
                  "touch " + tools.scratch() + "/ran\necho 'pid:" + std::to_string(victim.pid()) + " victim'\n");
    testing::TempDir tmp;
    const std::string empty = tmp.dir("empty");
    const testing::Outcome report = testing::check(empty);
    EXPECT_NE(report.status, testing::kLocked) << report.out;
    EXPECT_FALSE(testing::contains(report.out, "victim")) << report.out;
    const testing::Outcome released = testing::run({QUORVEL_CHECK_PROGRAM, "--release=end", "--yes", empty});
    EXPECT_FALSE(testing::contains(released.out, "victim")) << released.out;
    EXPECT_FALSE(victim.exited());
    EXPECT_FALSE(tools.has("ran"));
}

}  // namespace
}  // namespace quorvel
