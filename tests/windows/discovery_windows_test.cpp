// Discovery of holders among the real processes: what each record carries,
// the two sources (handles and working directories), and how paths match.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/analysis.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel {
namespace {

using testing::Child;
using testing::narrow;
using testing::widen;

const process_info* find(const lock_info& holders, DWORD pid) {
    const auto it = std::find_if(holders.begin(), holders.end(),
                                 [&](const process_info& p) { return p.pid == static_cast<platform::Pid>(pid); });
    return it == holders.end() ? nullptr : &*it;
}

struct WindowsDiscovery : ::testing::Test {
    testing::TempDir tmp;
    AnalysisServices services = [] {
        AnalysisServices s = AnalysisServices::system();
        s.handle_timeout = std::chrono::seconds(5);
        return s;
    }();
};

TEST_F(WindowsDiscovery, HolderByHandleCarriesPidImageNamePathAndCommandLine) {
    const std::string file = tmp.file("held by me.txt");
    Child holder({L"--hold", widen(file)});
    const lock_info holders = find_processes_using_file(services, file);
    const process_info* p = find(holders, holder.pid());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "quorvel_win_holder.exe");
    EXPECT_TRUE(paths::same_path(p->exe, narrow(testing::holder_program()))) << p->exe;
    // Arguments as the process received them, joined with single spaces, no quoting added.
    EXPECT_EQ(p->cmdline, narrow(testing::holder_program()) + " --hold " + file);
    ASSERT_TRUE(p->start_time.has_value());
    EXPECT_EQ(std::count_if(holders.begin(), holders.end(), [&](const process_info& q) { return q.pid == p->pid; }), 1);
}

TEST_F(WindowsDiscovery, HolderByWorkingDirectory) {
    const std::string dir = tmp.dir("Project");
    Child holder({L"--cwd", widen(dir)});
    // Reported as the system keeps it, without the trailing separator.
    const auto processes = platform::system_process_facility();
    EXPECT_EQ(processes->cwd(holder.pid()), dir);
    const lock_info holders = find_processes_using_file(services, dir);
    const process_info* p = find(holders, holder.pid());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->name, "quorvel_win_holder.exe");
}

TEST_F(WindowsDiscovery, FolderDoesNotMatchASiblingThatSharesItsNameAsPrefix) {
    const std::string data = tmp.dir("Data");
    const std::string dataset = tmp.dir("DataSet");
    const std::string inside = tmp.file("DataSet\\x.txt");
    Child working({L"--cwd", widen(dataset)});
    Child holding({L"--hold", widen(inside)});
    const lock_info holders = find_processes_using_file(services, data);
    EXPECT_EQ(find(holders, working.pid()), nullptr);
    EXPECT_EQ(find(holders, holding.pid()), nullptr);
    // The same holders are found for the folder they are in.
    const lock_info of_dataset = find_processes_using_file(services, dataset);
    EXPECT_NE(find(of_dataset, working.pid()), nullptr);
    EXPECT_NE(find(of_dataset, holding.pid()), nullptr);
}

TEST_F(WindowsDiscovery, MatchingIgnoresLetterCaseAsTheFileSystemDoes) {
    const std::string dir = tmp.dir("CaseDir");
    const std::string file = tmp.file("CaseDir\\Report.TXT");
    Child holding({L"--hold", widen(file)});
    Child working({L"--cwd", widen(dir)});
    EXPECT_NE(find(find_processes_using_file(services, testing::swap_case(file)), holding.pid()), nullptr);
    const lock_info of_dir = find_processes_using_file(services, testing::swap_case(dir));
    EXPECT_NE(find(of_dir, holding.pid()), nullptr);
    EXPECT_NE(find(of_dir, working.pid()), nullptr);
}

TEST_F(WindowsDiscovery, OpenFilesOfAProcessComeFromOneReadingOfTheHandleTable) {
    const std::string a = tmp.file("a.txt"), b = tmp.file("b.txt");
    Child holder({L"--hold", widen(a), L"--hold", widen(b), L"--hold", widen(a)});
    const auto processes = platform::system_process_facility();
    const auto pids = processes->list_pids();
    ASSERT_NE(std::find(pids.begin(), pids.end(), static_cast<platform::Pid>(holder.pid())), pids.end());
    ASSERT_NE(std::find(pids.begin(), pids.end(), processes->self_pid()), pids.end());
    const auto files = processes->open_files(holder.pid());
    ASSERT_TRUE(files.has_value());
    std::vector<std::string> held;
    for (const auto& f : *files)
        if (paths::same_path(f.path, a) || paths::same_path(f.path, b)) held.push_back(f.path);
    EXPECT_EQ(held.size(), 2u) << "each path once";
    for (const auto& f : *files) {
        EXPECT_EQ(f.path.rfind("\\\\?\\", 0), std::string::npos) << f.path;
        if (paths::same_path(f.path, a)) {
            EXPECT_EQ(f.id, paths::file_id(a));
        }
    }
}

TEST_F(WindowsDiscovery, ProcessThatIsGoneIsReportedAsSuch) {
    const auto processes = platform::system_process_facility();
    Child holder({L"--exit-after-ready"});
    ASSERT_TRUE(holder.wait_exit(std::chrono::seconds(10)));
    // Our handle keeps the pid from being reused while we ask.
    EXPECT_THROW(processes->cwd(holder.pid()), platform::NoSuchProcess);
    EXPECT_THROW(processes->open_process(holder.pid()), platform::NoSuchProcess);
    EXPECT_THROW(processes->attributes(0x7FFFFFF0), platform::NoSuchProcess);
}

}  // namespace
}  // namespace quorvel
