// Running external programs on Windows: arguments arrive whole, the bound
// ends the program and what it started, a missing tool stays silent.
#include <gtest/gtest.h>

#include <cstdio>

#include "analysis/analysis.h"
#include "analysis/handle_tool.h"
#include "platform/elevation.h"
#include "platform/errors.h"
#include "platform/runner.h"
#include "temp_dir.h"
#include "win_children.h"

#include <psapi.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::narrow;

std::vector<std::string> split_nul(const std::string& out) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\0') {
            parts.push_back(out.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

TEST(WindowsRunner, ArgumentsArriveWhole) {
    const std::vector<std::string> args = {
        "plain",
        "",
        "with space",
        "tab\there",
        "say \"hi\"",
        "trailing\\",
        "trailing space\\",
        "C:\\Program Files\\x\\\\",
        "back\\\\\"quote",
        "\\\\server\\share",
        "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x94\x8d",  // café, 日本, 🔍
        "line\nbreak",
    };
    const auto runner = platform::system_program_runner();
    const platform::RunResult r = runner->run(narrow(testing::echo_program()), args, 30s);
    EXPECT_EQ(r.exit_status, static_cast<int>(args.size()));
    EXPECT_EQ(split_nul(r.output), args);
}

TEST(WindowsRunner, HangingToolIsEndedWithWhatItStartedAtTheBound) {
    testing::TempDir tmp;
    const std::string file = tmp.file("held by grandchild.txt");
    const auto runner = platform::system_program_runner();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(runner->run(narrow(testing::holder_program()), {"--spawn-hold", file, "--hang"}, 3s),
                 platform::TimeoutExpired);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
    // The grandchild held the file; with the whole job ended, nobody does.
    EXPECT_TRUE(testing::wait_until([&] { return !is_file_locked(AnalysisServices::system(), file).locked(); }, 20s));
}

TEST(WindowsRunner, MissingProgramIsNotFoundAndTheHandleToolStaysSilent) {
    const auto runner = platform::system_program_runner();
    EXPECT_THROW(runner->run("quorvel-no-such-program.exe", {}, 10s), platform::ProgramNotFound);
    EXPECT_THROW(runner->run("C:\\no\\such\\dir\\tool.exe", {}, 10s), platform::ProgramNotFound);

    // No handle.exe on this system's search path: no holders, nothing written.
    wchar_t found[MAX_PATH];
    if (::SearchPathW(nullptr, L"handle.exe", nullptr, MAX_PATH, found, nullptr) != 0)
        GTEST_SKIP() << "handle.exe is installed here";
    ::testing::internal::CaptureStdout();
    const auto holders = find_processes_with_handle(*runner, "C:\\windows", 10s);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(holders.empty());
}

TEST(WindowsRunner, HandleToolIsFoundOnTheSearchPathAndGetsThePathWhole) {
    testing::TempDir tmp;
    ASSERT_TRUE(
        ::CopyFileW(testing::echo_program().c_str(), testing::widen(tmp.path() + "\\handle.exe").c_str(), FALSE));
    wchar_t old_path[32767];
    const DWORD n = ::GetEnvironmentVariableW(L"PATH", old_path, 32767);
    ASSERT_TRUE(::SetEnvironmentVariableW(L"PATH", (testing::widen(tmp.path()) + L";" + old_path).c_str()));
    const auto holders = find_processes_with_handle(*platform::system_program_runner(), "C:\\Some Dir\\x.txt", 30s);
    ::SetEnvironmentVariableW(L"PATH", n > 0 ? old_path : nullptr);
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].pid, 77);
    EXPECT_EQ(holders[0].name, "type:");
    EXPECT_EQ(holders[1].pid, 78);
    EXPECT_EQ(holders[1].name, "C:\\Some");  // the name token ends at the space; the line held the whole path
    EXPECT_EQ(holders[1].exe, kUnknown);
    EXPECT_EQ(holders[1].cmdline, kFoundViaHandle);
}

TEST(WindowsRunner, ExitStatusAndOutputOfAProgramThatEndsAtOnce) {
    const auto runner = platform::system_program_runner();
    const platform::RunResult r = runner->run(narrow(testing::holder_program()), {"--exit-after-ready"}, 30s);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.output, "ready\n");
    const platform::RunResult bad = runner->run(narrow(testing::holder_program()), {"--unknown"}, 30s);
    EXPECT_EQ(bad.exit_status, 2);
}

TEST(WindowsRunner, SystemTextDecodingTurnsLineEndsIntoLineFeeds) {
    EXPECT_EQ(platform::decode_system_text("a\r\nb\rc\nd\r\n\r\n"), "a\nb\nc\nd\n\n");
    EXPECT_EQ(platform::decode_system_text(""), "");
    if (::GetACP() == 1252) {
        EXPECT_EQ(platform::decode_system_text("caf\xe9"), "caf\xc3\xa9");
    }
}

// PATH for the length of a test: `folder` alone, or in front of the old one.
class PathSetting {
public:
    explicit PathSetting(const std::wstring& path) {
        const DWORD n = ::GetEnvironmentVariableW(L"PATH", old_, 32767);
        had_ = n > 0;
        ::SetEnvironmentVariableW(L"PATH", path.c_str());
    }
    ~PathSetting() { ::SetEnvironmentVariableW(L"PATH", had_ ? old_ : nullptr); }
    PathSetting(const PathSetting&) = delete;
    PathSetting& operator=(const PathSetting&) = delete;

private:
    wchar_t old_[32767];
    bool had_ = false;
};

// A handle.exe planted in the working folder, or beside nothing on PATH, is
// never run: the tool comes from the PATH folders only.
TEST(WindowsRunner, AHandleToolInTheWorkingFolderIsNotRun) {
    testing::TempDir cwd;
    ASSERT_TRUE(
        ::CopyFileW(testing::echo_program().c_str(), testing::widen(cwd.path() + "\\handle.exe").c_str(), FALSE));
    wchar_t saved[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(::SetCurrentDirectoryW(testing::widen(cwd.path()).c_str()));
    std::vector<process_info> holders;
    {
        PathSetting path(L"C:\\windows\\system32;.;relative");
        ::testing::internal::CaptureStdout();
        holders = find_processes_with_handle(*platform::system_program_runner(), "C:\\x.txt", 30s);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    ::SetCurrentDirectoryW(saved);
    EXPECT_TRUE(holders.empty()) << "the planted handle.exe was run";
}

// With administrator rights a handle.exe in a folder that others may change
// is passed over; without them the PATH folders decide.
TEST(WindowsRunner, AnElevatedAnalysisTakesTheToolOnlyFromAnAdministratorsFolder) {
    testing::TempDir tmp;
    ASSERT_TRUE(
        ::CopyFileW(testing::echo_program().c_str(), testing::widen(tmp.path() + "\\handle.exe").c_str(), FALSE));
    PathSetting path(testing::widen(tmp.path()));
    const auto program = platform::handle_tool_program();
    if (platform::running_with_admin_rights()) {
        // A temporary folder: its owner may change it, and is no administrator
        // group; where the system says otherwise, the folder is its.
        if (program) {
            EXPECT_NE(*program, tmp.path() + "\\handle.exe");
        }
    } else {
        EXPECT_EQ(program, std::optional<std::string>("handle.exe"));
    }
}

// A holder the tool names carries the creation time of the process that has
// the pid, read in the pass that ends the scan.
TEST(WindowsRunner, HandleToolRecordsCarryTheCreationTime) {
    testing::TempDir tmp;
    ASSERT_TRUE(
        ::CopyFileW(testing::echo_program().c_str(), testing::widen(tmp.path() + "\\handle.exe").c_str(), FALSE));
    PathSetting path(testing::widen(tmp.path()));
    const AnalysisServices services = AnalysisServices::system();
    auto& facility = services.processes;
    // The stand-in tool reads its answer from the target's name.
    testing::Child other({});
    const platform::Pid pid = other.pid();
    const std::string free_file = tmp.file("free.txt");
    AnalysisServices steered = services;
    // The stand-in lies in a folder any user may change: an elevated run
    // (wine's) would pass it over, as it should.
    steered.handle_tool = [] { return std::optional<std::string>(kHandleProgram); };
    steered.resolve = [&](const std::string& name) {
        platform::Target t = platform::resolve_target(free_file);
        t.absolute = name;
        return t;
    };
    const auto holders = find_processes_using_file(steered, "--pid=" + std::to_string(pid));
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, pid);
    EXPECT_EQ(holders[0].source, HolderSource::handle_tool);
    ASSERT_TRUE(holders[0].start_time.has_value());
    EXPECT_EQ(holders[0].start_time, facility->start_time(pid));
}

// 60 MB of output ending with exit 0: parsed as it arrives, the query's
// memory stays far below the output's size.
TEST(WindowsRunner, AHandleToolFloodIsParsedInLittleMemory) {
    testing::TempDir tmp;
    ASSERT_TRUE(
        ::CopyFileW(testing::echo_program().c_str(), testing::widen(tmp.path() + "\\handle.exe").c_str(), FALSE));
    PathSetting path(testing::widen(tmp.path()));
    PROCESS_MEMORY_COUNTERS before{}, after{};
    ASSERT_TRUE(::GetProcessMemoryInfo(::GetCurrentProcess(), &before, sizeof before));
    const auto holders = find_processes_with_handle(*platform::system_program_runner(), "--flood=60", 60s);
    ASSERT_TRUE(::GetProcessMemoryInfo(::GetCurrentProcess(), &after, sizeof after));
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, 4242);
    std::printf("peak working set: %.1f MiB before the query, %.1f MiB after\n", before.PeakWorkingSetSize / 1048576.0,
                after.PeakWorkingSetSize / 1048576.0);
    EXPECT_LT(after.PeakWorkingSetSize, 64u * 1024 * 1024);
}

}  // namespace
}  // namespace quorvel
