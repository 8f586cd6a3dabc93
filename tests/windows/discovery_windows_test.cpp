// Discovery of holders among the real processes: what each record carries,
// the sources (handles, working directories), how paths match, and the
// verdict when a process is gone or refuses us.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "analysis/analysis.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/target.h"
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
    ASSERT_FALSE(p->holds.empty());
    EXPECT_EQ(p->holds[0].how, HoldKind::descriptor);
    EXPECT_EQ(p->holds[0].access, HoldAccess::read);
    // The system's name, without the long-path prefix.
    EXPECT_TRUE(paths::same_path(p->holds[0].path, file)) << p->holds[0].path;
}

// Each row: how the holder is started (given the temp folder), the target,
// and how it holds it.
struct HolderCase {
    const char* label;
    std::function<std::vector<std::wstring>(const testing::TempDir&)> holder_args;
    std::function<std::string(const testing::TempDir&)> target;
    HoldKind how;
};

TEST_F(WindowsDiscovery, EachWayOfHoldingIsFoundOnce) {
    const HolderCase cases[] = {
        {"file held",
         [](const testing::TempDir& t) {
             return std::vector<std::wstring>{L"--hold", widen(t.file("f.txt"))};
         },
         [](const testing::TempDir& t) { return t.path() + "\\f.txt"; }, HoldKind::descriptor},
        {"working in the folder",
         [](const testing::TempDir& t) {
             return std::vector<std::wstring>{L"--cwd", widen(t.dir("work"))};
         },
         [](const testing::TempDir& t) { return t.path() + "\\work"; }, HoldKind::working_directory},
        {"working below the folder",
         [](const testing::TempDir& t) {
             return std::vector<std::wstring>{L"--cwd", widen(t.dir("top\\mid\\deep"))};
         },
         [](const testing::TempDir& t) { return t.path() + "\\top"; }, HoldKind::working_directory},
        {"folder handle below the folder",
         [](const testing::TempDir& t) {
             return std::vector<std::wstring>{L"--hold-dir", widen(t.dir("top\\inner"))};
         },
         [](const testing::TempDir& t) { return t.path() + "\\top"; }, HoldKind::descriptor},
        {"file below the folder",
         [](const testing::TempDir& t) {
             t.dir("top\\a");
             return std::vector<std::wstring>{L"--hold", widen(t.file("top\\a\\f.txt"))};
         },
         [](const testing::TempDir& t) { return t.path() + "\\top"; }, HoldKind::descriptor},
        {"hard link of the target",
         [](const testing::TempDir& t) {
             const std::string original = t.file("original.txt");
             const std::wstring alias = widen(t.path() + "\\alias.txt");
             ::CreateHardLinkW(alias.c_str(), widen(original).c_str(), nullptr);
             return std::vector<std::wstring>{L"--hold", alias};
         },
         [](const testing::TempDir& t) { return t.path() + "\\original.txt"; }, HoldKind::descriptor},
    };
    for (const HolderCase& c : cases) {
        testing::TempDir t;
        Child holder(c.holder_args(t));
        const lock_info holders = find_processes_using_file(services, c.target(t));
        const auto count =
            std::count_if(holders.begin(), holders.end(), [&](const process_info& p) { return p.pid == holder.pid(); });
        ASSERT_EQ(count, 1) << c.label;
        const process_info* p = find(holders, holder.pid());
        EXPECT_TRUE(std::any_of(p->holds.begin(), p->holds.end(), [&](const Hold& h) { return h.how == c.how; }))
            << c.label;
    }
}

// Handles, a loaded module and the working directory of one process: one
// record with every hold.
TEST_F(WindowsDiscovery, EverySourceAtOnceIsOneRecord) {
    const std::string dir = tmp.dir("all");
    const std::string dll = dir + "\\plugin.dll";
    ASSERT_TRUE(::CopyFileW(testing::test_module().c_str(), widen(dll).c_str(), FALSE));
    Child holder({L"--hold", widen(tmp.file("all\\a.txt")), L"--load", widen(dll), L"--cwd", widen(dir)});
    const lock_info holders = find_processes_using_file(services, dir);
    ASSERT_EQ(
        std::count_if(holders.begin(), holders.end(), [&](const process_info& p) { return p.pid == holder.pid(); }), 1);
    std::vector<HoldKind> kinds;
    for (const Hold& h : find(holders, holder.pid())->holds) kinds.push_back(h.how);
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<HoldKind>{HoldKind::descriptor, HoldKind::working_directory, HoldKind::module}));
}

TEST_F(WindowsDiscovery, RelativeTargetIsMadeAbsolute) {
    const std::string file = tmp.file("rel.txt");
    Child holder({L"--hold", widen(file)});
    wchar_t before[MAX_PATH];
    ASSERT_GT(::GetCurrentDirectoryW(MAX_PATH, before), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(widen(tmp.path()).c_str()));
    const lock_info holders = find_processes_using_file(services, "rel.txt");
    ::SetCurrentDirectoryW(before);
    EXPECT_NE(find(holders, holder.pid()), nullptr);
}

// A target named through a folder link is held under the folder's own
// name: the lookup's resolved name finds it.
TEST_F(WindowsDiscovery, FileReachedThroughALinkedFolderIsFoundByItsResolvedName) {
    const std::string real = tmp.dir("real");
    const std::string file = tmp.file("real\\f.txt");
    const std::string link = tmp.path() + "\\link";
    if (!::CreateSymbolicLinkW(widen(link).c_str(), widen(real).c_str(),
                               SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system makes no folder links here (error " << ::GetLastError() << ")";
    if (::GetFileAttributesW(widen(link + "\\f.txt").c_str()) == INVALID_FILE_ATTRIBUTES) {
        ::RemoveDirectoryW(widen(link).c_str());
        GTEST_SKIP() << "this system makes folder links that do not lead anywhere (wine)";
    }
    Child holder({L"--hold", widen(file)});
    EXPECT_NE(find(find_processes_using_file(services, link + "\\f.txt"), holder.pid()), nullptr);
    Child working({L"--cwd", widen(real)});
    EXPECT_NE(find(find_processes_using_file(services, link), working.pid()), nullptr);
    ::RemoveDirectoryW(widen(link).c_str());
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

// One scan: every handle of the target is one hold (with its value), and
// nothing else the process has open comes with it.
TEST_F(WindowsDiscovery, ScanListsEachHandleOfTheTargetOnce) {
    const std::string a = tmp.file("a.txt"), b = tmp.file("b.txt");
    Child holder({L"--hold", widen(a), L"--hold", widen(b), L"--hold", widen(a)});
    const auto processes = platform::system_process_facility();
    const platform::HolderScan scan =
        processes->scan_holders(platform::resolve_target(a), platform::ScanControl::within(std::chrono::seconds(20)));
    EXPECT_TRUE(scan.complete);
    const auto it = std::find_if(scan.holders.begin(), scan.holders.end(),
                                 [&](const platform::ScannedHolder& h) { return h.pid == holder.pid(); });
    ASSERT_NE(it, scan.holders.end());
    EXPECT_TRUE(it->itself);
    ASSERT_EQ(it->holds.size(), 2u);
    EXPECT_NE(it->holds[0].fd, it->holds[1].fd);
    for (const auto& h : it->holds) EXPECT_TRUE(paths::same_path(h.path, a)) << h.path;
    EXPECT_EQ(it->attributes.name, std::optional<std::string>("quorvel_win_holder.exe"));
}

// Everyone may query the process and wait for it; nobody may duplicate its
// handles or read its memory.
const wchar_t* kCannotBeInspected = L"D:P(A;;0x101000;;;WD)";

// A file held by a process we may not look into is still locked (the
// exclusive open says so); a folder with such a process's file below it is
// not verified, and says how many processes went unseen.
TEST_F(WindowsDiscovery, ProcessThatRefusesUsLeavesAFolderNotVerified) {
    const std::string dir = tmp.dir("closed");
    const std::string file = tmp.file("closed\\held.txt");
    testing::ChildOptions closed_options;
    closed_options.sddl = kCannotBeInspected;
    Child closed({L"--hold", widen(file)}, closed_options);
    if (const HANDLE h = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, closed.pid())) {
        ::CloseHandle(h);
        GTEST_SKIP() << "this system ignores the process's security descriptor";
    }
    const ProbeResult of_file = is_file_locked(services, file);
    EXPECT_EQ(of_file.verdict, Verdict::locked);
    // Where the system keeps the list of a file's processes it names the
    // holder, without a handle we could close; elsewhere it stays unnamed.
    if (const process_info* p = find(of_file.holders, closed.pid())) {
        for (const platform::Hold& hold : p->holds) EXPECT_FALSE(hold.closable());
    }
    const ProbeResult of_dir = is_file_locked(services, dir);
    EXPECT_EQ(of_dir.verdict, Verdict::not_verified);
    EXPECT_GE(of_dir.unseen.denied, 1);
    // Another process that holds it is still found beside the closed one.
    Child open({L"--hold", widen(file)});
    const ProbeResult both = is_file_locked(services, dir);
    EXPECT_EQ(both.verdict, Verdict::locked);
    EXPECT_NE(find(both.holders, open.pid()), nullptr);
}

TEST_F(WindowsDiscovery, ProcessThatIsGoneIsNeitherAHolderNorUnseen) {
    const std::string file = tmp.file("was held.txt");
    const auto processes = platform::system_process_facility();
    Child holder({L"--exit-after-ready", L"--hold", widen(file)});
    ASSERT_TRUE(holder.wait_exit(std::chrono::seconds(10)));
    // Our handle keeps the pid from being reused while we ask.
    EXPECT_THROW(processes->open_process(holder.pid()), platform::NoSuchProcess);
    EXPECT_THROW(processes->attributes(0x7FFFFFF0), platform::NoSuchProcess);
    ASSERT_TRUE(
        testing::wait_until([&] { return !is_file_locked(services, file).locked(); }, std::chrono::seconds(10)));
    const ProbeResult r = is_file_locked(services, tmp.path());
    EXPECT_EQ(r.verdict, Verdict::unlocked);
    EXPECT_EQ(find(r.holders, holder.pid()), nullptr);
    EXPECT_FALSE(r.unseen.any());
}

// A running program and a DLL it loaded are held by the process that maps
// them, through no handle of its own: its module list says so.
TEST_F(WindowsDiscovery, RunningProgramAndItsLoadedModuleAreHeldByTheProcess) {
    const std::string exe = tmp.path() + "\\app.exe";
    const std::string dll = tmp.path() + "\\plugin.dll";
    ASSERT_TRUE(::CopyFileW(testing::holder_program().c_str(), widen(exe).c_str(), FALSE));
    ASSERT_TRUE(::CopyFileW(testing::test_module().c_str(), widen(dll).c_str(), FALSE));
    testing::ChildOptions options;
    options.program = widen(exe);
    Child running({L"--load", widen(dll)}, options);
    const struct {
        std::string target;
        HoldKind how;
    } cases[] = {{dll, HoldKind::module}, {exe, HoldKind::executable}};
    for (const auto& c : cases) {
        const ProbeResult r = is_file_locked(services, c.target);
        EXPECT_EQ(r.verdict, Verdict::locked) << c.target;
        const process_info* p = find(r.holders, running.pid());
        ASSERT_NE(p, nullptr) << c.target;
        ASSERT_EQ(p->holds.size(), 1u) << c.target;
        EXPECT_EQ(p->holds[0].how, c.how) << c.target;
        EXPECT_TRUE(paths::same_path(p->holds[0].path, c.target)) << p->holds[0].path;
    }
    // The folder they are in is held through both.
    const process_info* p = find(find_processes_using_file(services, tmp.path()), running.pid());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->holds.size(), 2u);
}

// A handle for attributes only (what shells and indexers keep) takes part
// in no sharing check: it holds nothing, and the folder is free.
TEST_F(WindowsDiscovery, HandleForAttributesOnlyHoldsNothing) {
    const std::string dir = tmp.dir("looked at");
    const std::string file = tmp.file("looked at\\f.txt");
    Child watcher({L"--hold-attributes", widen(dir), L"--hold-attributes", widen(file)});
    for (const std::string& target : {dir, file}) {
        const ProbeResult r = is_file_locked(services, target);
        EXPECT_EQ(r.verdict, Verdict::unlocked) << target;
        EXPECT_EQ(find(r.holders, watcher.pid()), nullptr) << target;
    }
}

}  // namespace
}  // namespace quorvel
