// Discovery of holders among the real processes: what each record carries,
// the two sources (handles and working directories), and how paths match.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/analysis.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/windows/handle_table.h"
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

// Everyone may query the process and wait for it; nobody may duplicate its
// handles or read its memory.
const wchar_t* kCannotBeInspected = L"D:P(A;;0x101000;;;WD)";

// A process whose handles we may not read is one we could not inspect
// (absent), unlike one we could read that holds nothing we look for.
TEST_F(WindowsDiscovery, ProcessThatRefusesUsItsHandlesCouldNotBeInspected) {
    const std::string file = tmp.file("held.txt");
    testing::ChildOptions closed_options;
    closed_options.sddl = kCannotBeInspected;
    Child closed({L"--hold", widen(file)}, closed_options);
    Child open({L"--hold", widen(file)});
    const auto processes = platform::system_process_facility();
    const auto is_file = [&](platform::OpenFileEntry& f) { return paths::same_path(f.path(), file); };
    const auto nothing = [](platform::OpenFileEntry&) { return false; };

    EXPECT_EQ(processes->any_open_file(open.pid(), is_file), std::optional<bool>(true));
    EXPECT_EQ(processes->any_open_file(open.pid(), nothing), std::optional<bool>(false));
    EXPECT_TRUE(processes->open_files(open.pid()).has_value());
    EXPECT_EQ(processes->any_open_file(closed.pid(), is_file), std::nullopt);
    EXPECT_EQ(processes->any_open_file(closed.pid(), nothing), std::nullopt);
    EXPECT_EQ(processes->open_files(closed.pid()), std::nullopt);

    // Discovery still lists the one it could read.
    const lock_info holders = find_processes_using_file(services, file);
    EXPECT_NE(find(holders, open.pid()), nullptr);
}

// The handle table says, for each handle of a process, its value there and
// whether it reads, writes or both.
TEST_F(WindowsDiscovery, HandleTableTellsEachHandlesValueAndAccess) {
    const std::string file = tmp.file("shared.txt");
    const std::wstring name = widen(file);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    struct Case {
        DWORD desired;
        platform::win::HandleAccess expected;
    } cases[] = {
        {GENERIC_READ, platform::win::HandleAccess::read},
        {GENERIC_WRITE, platform::win::HandleAccess::write},
        {GENERIC_READ | GENERIC_WRITE, platform::win::HandleAccess::read_write},
        {FILE_READ_ATTRIBUTES, platform::win::HandleAccess::none},
    };
    std::vector<HANDLE> ours;
    for (const Case& c : cases) {
        ours.push_back(::CreateFileW(name.c_str(), c.desired, share, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_NE(ours.back(), INVALID_HANDLE_VALUE);
    }
    Child holder({L"--hold", name});

    const platform::win::OpenFilesByPid table = platform::win::snapshot_open_files();
    const auto handles_of = [&](DWORD pid) {
        std::vector<platform::win::FileHandle> found;
        const auto it = table.find(pid);
        if (it != table.end() && it->second)
            for (const auto& h : it->second->handles)
                if (paths::same_path(h.file.path, file)) found.push_back(h);
        return found;
    };
    const auto mine = handles_of(::GetCurrentProcessId());
    ASSERT_EQ(mine.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto it = std::find_if(mine.begin(), mine.end(), [&](const platform::win::FileHandle& h) {
            return h.value == reinterpret_cast<std::uintptr_t>(ours[i]);
        });
        ASSERT_NE(it, mine.end()) << "handle " << i;
        EXPECT_EQ(platform::win::access_of(it->granted_access), cases[i].expected)
            << "handle " << i << " granted 0x" << std::hex << it->granted_access;
        EXPECT_EQ(it->file.id, paths::file_id(file));
    }
    const auto theirs = handles_of(holder.pid());
    ASSERT_EQ(theirs.size(), 1u);
    EXPECT_EQ(platform::win::access_of(theirs[0].granted_access), platform::win::HandleAccess::read);
    for (const HANDLE h : ours) ::CloseHandle(h);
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
