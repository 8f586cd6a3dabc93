// Discovery over a fake process table, against real paths in a temporary
// folder (folder tests need real folders).
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "analysis/analysis.h"
#include "fakes.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace quorvel {
namespace {

using testing::FakeProcesses;
using testing::FakeRunner;

// Each test gets a fresh temporary folder, process table and runner. The services share the table
// and runner, so setup done on them is seen by the search, and the runner's record of calls can be
// checked afterwards.
struct DiscoveryTest : ::testing::Test {
    testing::TempDir tmp;
    std::shared_ptr<FakeProcesses> procs = std::make_shared<FakeProcesses>();
    std::shared_ptr<FakeRunner> runner = std::make_shared<FakeRunner>();

    AnalysisServices services() const {
        AnalysisServices s;
        s.kernel32 = std::make_shared<testing::FakeKernel32>();
        s.processes = procs;
        s.runner = runner;
        // The handle tool is reported present, so every search also runs it through the runner.
        s.handle_tool = [] { return std::optional<std::string>(kHandleProgram); };  // a stand-in's answers
        return s;
    }

    // Gives the pid a name, an exe under /usr/bin and a three-word argv, so tests can see which
    // fields a record copies. It returns the entry for further setup.
    FakeProcesses::Proc& proc(platform::Pid pid, const std::string& name) {
        auto& p = procs->procs[pid];
        p.attrs.name = name;
        p.attrs.exe = "/usr/bin/" + name;
        p.attrs.cmdline = std::vector<std::string>{name, "--flag", "a b"};
        return p;
    }

    // Every run of the tool, whatever its program and arguments, returns this status and output.
    void handle_prints(const std::string& output, int status = 0) {
        runner->answer = [=](const std::string&, const std::vector<std::string>&) {
            return platform::RunResult{status, output, {}};
        };
    }

    static std::vector<platform::Pid> pids(const lock_info& info) {
        std::vector<platform::Pid> out;
        for (const auto& p : info) out.push_back(p.pid);
        return out;
    }
};

// Pid 3 matches by a working directory below the folder, 5 by a file inside it and 7 by both. Pid
// 8 sits in the folder's parent and does not match. Scan results come first in pid order, then
// pids only the tool names. Pid 7, named by both, stays one record with the scanned name and exe
// and its argv joined by spaces. The tool runs once, on the target path, with a 10000 ms timeout.
TEST_F(DiscoveryTest, OrdersByEnumerationThenHandleToolAndKeepsOneRecordPerPid) {
    const std::string data = tmp.dir("Data");
    const std::string file = tmp.file("Data/a.txt");
    proc(3, "shell").cwd = data + "/sub";
    proc(5, "editor").files = std::vector<testing::OpenFile>{{"/etc/passwd", {}}, {file, {}}};
    proc(7, "viewer").files = std::vector<testing::OpenFile>{{file, {}}};
    procs->procs[7].cwd = data;
    proc(8, "idle").cwd = tmp.path();
    handle_prints("viewer.exe pid:7 type: File\nother.exe pid:9 type: File\n");

    const lock_info info = find_processes_using_file(services(), data);
    ASSERT_EQ(pids(info), (std::vector<platform::Pid>{3, 5, 7, 9}));
    EXPECT_EQ(info[2].name, "viewer");
    EXPECT_EQ(info[2].exe, "/usr/bin/viewer");
    EXPECT_EQ(info[2].cmdline, "viewer --flag a b");
    EXPECT_EQ(info[3].name, "type:");
    // A pid known only from the tool gets Unknown for exe and a fixed cmdline.
    EXPECT_EQ(info[3].exe, "Unknown");
    EXPECT_EQ(info[3].cmdline, "Found via handle.exe");
    ASSERT_EQ(runner->calls.size(), 1u);
    EXPECT_EQ(runner->calls[0].program, "handle.exe");
    EXPECT_EQ(runner->calls[0].args, std::vector<std::string>{data});
    EXPECT_EQ(runner->calls[0].timeout, std::chrono::milliseconds(10000));
}

// DataSet begins with the characters of Data but is not inside it, so a folder matches only its
// own path or paths that continue after a separator.
TEST_F(DiscoveryTest, FolderMatchNeedsTheSeparator) {
    const std::string data = tmp.dir("Data");
    const std::string dataset = tmp.dir("DataSet");
    proc(1, "a").cwd = dataset;
    proc(2, "b").files = std::vector<testing::OpenFile>{{dataset + "/x", {}}};
    proc(3, "c").cwd = data;
    EXPECT_EQ(pids(find_processes_using_file(services(), data)), (std::vector<platform::Pid>{3}));
}

// A file target matches only an open file with the exact path. Another case, a longer name and a
// working directory equal to the path all miss.
TEST_F(DiscoveryTest, FileTargetMatchesOnlyItselfAndMatchesCaseExactly) {
    const std::string file = tmp.file("Report.txt");
    const std::string lower = tmp.path() + "/report.txt";
    proc(1, "a").files = std::vector<testing::OpenFile>{{lower, {}}};
    proc(2, "b").files = std::vector<testing::OpenFile>{{file + ".bak", {}}};
    proc(3, "c").cwd = file;  // a working directory is a folder's hold only
    proc(4, "d").files = std::vector<testing::OpenFile>{{file, {}}};
    EXPECT_EQ(pids(find_processes_using_file(services(), file)), (std::vector<platform::Pid>{4}));
}

// The target is reached through a symlinked folder. Pid 1 matches by file identity under another
// name and pid 2 by the resolved path, while pid 3, with another identity, does not.
TEST_F(DiscoveryTest, MatchesByFileIdentityAndByResolvedPath) {
    const std::string real_dir = tmp.dir("real");
    const std::string file = tmp.file("real/f.txt");
    std::filesystem::create_directory_symlink(real_dir, tmp.path() + "/link");
    const std::string via_link = tmp.path() + "/link/f.txt";
    proc(1, "hardlink").files = std::vector<testing::OpenFile>{{"/elsewhere/g.txt", paths::file_id(file)}};
    proc(2, "resolved").files = std::vector<testing::OpenFile>{{file, {}}};
    proc(3, "stranger").files = std::vector<testing::OpenFile>{{"/elsewhere/h.txt", platform::FileId{1, 2}}};
    EXPECT_EQ(pids(find_processes_using_file(services(), via_link)), (std::vector<platform::Pid>{1, 2}));
    // The folder reached through the link: what is open below its real path
    // counts; a second name of a file below it elsewhere does not lie below it.
    EXPECT_EQ(pids(find_processes_using_file(services(), tmp.path() + "/link")), (std::vector<platform::Pid>{2}));
}

// Below the root every path lies inside the folder, and a working directory of "/" itself matches
// too.
TEST_F(DiscoveryTest, RootFolderMatchesWhatLiesBelowIt) {
    proc(1, "a").files = std::vector<testing::OpenFile>{{tmp.file("x"), {}}};
    proc(2, "b").cwd = "/";
    EXPECT_EQ(pids(find_processes_using_file(services(), "/")), (std::vector<platform::Pid>{1, 2}));
}

// The relative target with ./ and .. is made absolute against the current folder, and the tool is
// given that absolute path. The current folder is restored before the checks.
TEST_F(DiscoveryTest, RelativeTargetIsMadeAbsolute) {
    const std::string file = tmp.file("rel.txt");
    proc(4, "a").files = std::vector<testing::OpenFile>{{file, {}}};
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    const lock_info info = find_processes_using_file(services(), "./sub/../rel.txt");
    std::filesystem::current_path(old);
    EXPECT_EQ(pids(info), (std::vector<platform::Pid>{4}));
    ASSERT_EQ(runner->calls.size(), 1u);
    EXPECT_EQ(runner->calls[0].args[0], file);
}

// A failure while reading one process decides only what is known about that process, and nothing
// is printed. Files reported absent still leave the working directory to match, files that raise
// skip the process, and a working directory that raises leaves the file test. A matched process
// gone before its attributes are read is dropped. One denied them is kept as Unknown, and empty
// values count as unknown.
TEST_F(DiscoveryTest, PerProcessFailuresAreSkippedSilently) {
    const std::string data = tmp.dir("Data");
    const std::string file = tmp.file("Data/f");
    using Fail = FakeProcesses::Fail;
    // Open files absent (denied): found through the working directory alone.
    proc(1, "a").files = std::nullopt;
    procs->procs[1].cwd = data;
    // Open files raise: the rest of that process is skipped.
    proc(2, "b").files_fail = Fail::denied;
    procs->procs[2].cwd = data;
    proc(3, "c").files_fail = Fail::zombie;
    procs->procs[3].cwd = data;
    // Working directory raises: the open-file test still counts.
    proc(4, "d").files = std::vector<testing::OpenFile>{{file, {}}};
    procs->procs[4].cwd_fail = Fail::gone;
    proc(5, "e").cwd_fail = Fail::denied;
    // Matched, then gone before its attributes were read: left out.
    proc(6, "f").cwd = data;
    procs->procs[6].attrs_fail = Fail::gone;
    // Matched, attributes denied: kept with what is known.
    proc(7, "g").cwd = data;
    procs->procs[7].attrs_fail = Fail::denied;
    // Empty values read as unknown.
    proc(8, "h").cwd = data;
    procs->procs[8].attrs.exe = "";
    procs->procs[8].attrs.cmdline = std::vector<std::string>{};
    procs->procs[8].attrs.name.reset();

    ::testing::internal::CaptureStdout();
    const lock_info info = find_processes_using_file(services(), data);
    // The search must print nothing to stdout, even for the failures above.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(pids(info), (std::vector<platform::Pid>{1, 4, 7, 8}));
    EXPECT_EQ(info[2].name, "Unknown");
    EXPECT_EQ(info[2].exe, "Unknown");
    EXPECT_EQ(info[3].exe, "Unknown");
    EXPECT_EQ(info[3].cmdline, "Unknown");
    EXPECT_EQ(info[3].name, "Unknown");
}

// An unexpected failure in pid 2 stops neither the scan of pid 3 nor the tool's answer for pid 9.
TEST_F(DiscoveryTest, AFailureOfOneProcessIsThatProcessOnly) {
    const std::string data = tmp.dir("Data");
    proc(1, "a").cwd = data;
    proc(2, "b").files_fail = FakeProcesses::Fail::other;
    proc(3, "c").cwd = data;
    handle_prints("x pid:9 y\n");
    EXPECT_EQ(pids(find_processes_using_file(services(), data)), (std::vector<platform::Pid>{1, 3, 9}));
}

// When processes cannot be listed at all, the search throws a ProbeError whose message nests the
// cause under two prefixes.
TEST_F(DiscoveryTest, EnumerationFailureFailsTheSearchAndSaysWhy) {
    procs->enumeration_error = "cannot read /proc";
    try {
        find_processes_using_file(services(), tmp.path());
        FAIL() << "expected ProbeError";
    } catch (const ProbeError& e) {
        EXPECT_STREQ(e.what(), "Failed to check file lock: cannot list processes: cannot read /proc");
    }
}

// The tool and the scan run at once (each waits to see the other start);
// the pids only the tool names are handed to the one pass after the scan,
// which gives them their identities and services.
TEST_F(DiscoveryTest, TheHandleToolRunsBesideTheScanAndOnePassIdentifiesItsPids) {
    const std::string file = tmp.file("f");
    proc(5, "editor").files = std::vector<testing::OpenFile>{{file, {}}};
    procs->procs[5].services = {platform::Service{"editor.service", {}}};
    proc(7, "viewer").start = 77;
    procs->procs[7].services = {platform::Service{"viewer.service", 1000u}};
    std::mutex mutex;
    std::condition_variable changed;
    bool tool_started = false, scan_started = false;
    // see marks its own side as started, wakes the other side and waits up to 10 s for the other's
    // flag, then returns whether that flag came. If the two ran one after the other, the first to
    // start would time out and report false.
    const auto see = [&](bool& mine, bool& theirs) {
        std::unique_lock lock(mutex);
        mine = true;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return theirs; });
    };
    bool tool_saw_scan = false, scan_saw_tool = false;
    runner->answer = [&](const std::string&, const std::vector<std::string>&) {
        tool_saw_scan = see(tool_started, scan_started);
        return platform::RunResult{0, "viewer.exe pid:7 type: File\neditor.exe pid:5 type: File\n", {}};
    };
    procs->on_scan = [&] { scan_saw_tool = see(scan_started, tool_started); };

    const lock_info info = find_processes_using_file(services(), file);
    EXPECT_TRUE(tool_saw_scan);
    EXPECT_TRUE(scan_saw_tool);
    ASSERT_EQ(pids(info), (std::vector<platform::Pid>{5, 7}));
    EXPECT_EQ(info[0].services, procs->procs[5].services);
    EXPECT_EQ(info[1].start_time, std::optional<std::uint64_t>(77));
    EXPECT_EQ(info[1].services, procs->procs[7].services);
    // Only pid 7 is identified in the pass after the scan. Pid 5 was already found by the scan, so
    // the tool naming it adds nothing to identify.
    EXPECT_EQ(procs->identified, (std::vector<std::vector<platform::Pid>>{{7}}));
}

// The start time read during the scan is carried into the record. The close tests show its use: a
// start that differs from the live process stops the close.
TEST_F(DiscoveryTest, KeepsStartTimeForTheReleaseIdentityCheck) {
    const std::string file = tmp.file("f");
    proc(5, "a").files = std::vector<testing::OpenFile>{{file, {}}};
    procs->procs[5].start = 4242;
    const lock_info info = find_processes_using_file(services(), file);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].start_time, std::optional<std::uint64_t>(4242));
}

}  // namespace
}  // namespace quorvel
