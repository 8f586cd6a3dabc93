// The real calls behind the holders a handle scan cannot show: the
// kernel's list of a file's processes, the Restart Manager and the Server
// service, asked about a file really held by a process we may not look
// into. Where the system does not implement them (wine), they must leave
// the answer unknown or locked, never free.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "platform/remote.h"
#include "platform/windows/remote_calls.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel {
namespace {

using testing::Child;
using testing::widen;

TEST(UnseenHolders, RealCallsOnAHeldFileNeverSayItIsFree) {
    testing::TempDir tmp;
    const std::string file = tmp.file("held by a closed process.txt");
    testing::ChildOptions options;
    options.sddl = L"D:P(A;;0x101000;;;WD)";  // no handle of it may be duplicated
    Child closed({L"--hold", widen(file)}, options);
    if (const HANDLE h = ::OpenProcess(PROCESS_DUP_HANDLE, FALSE, closed.pid())) {
        ::CloseHandle(h);
        GTEST_SKIP() << "this system ignores the process's security descriptor";
    }
    const auto self = static_cast<std::uint32_t>(::GetCurrentProcessId());

    // The kernel's list and the Restart Manager: the holder (and our own
    // query handle) or no answer; nobody else.
    const platform::win::RemoteCalls calls = platform::win::system_remote_calls();
    if (const auto pids = calls.process_ids_using(file, false)) {
        for (const std::uint32_t pid : *pids) EXPECT_TRUE(pid == closed.pid() || pid == self) << pid;
    }
    if (const auto managed = calls.restart_manager(file)) {
        for (const auto& p : *managed) EXPECT_EQ(p.pid, closed.pid());
    }

    // The whole analysis with the system's sources: still locked; a holder
    // named is the one that holds it, with no handle value to close.
    const ProbeResult result = is_file_locked(AnalysisServices::system(), file);
    EXPECT_EQ(result.verdict, Verdict::locked);
    for (const process_info& p : result.holders) {
        EXPECT_EQ(p.pid, static_cast<platform::Pid>(closed.pid()));
        for (const platform::Hold& hold : p.holds) EXPECT_FALSE(hold.closable());
    }

    // This machine's Server service, asked because the file is held and
    // nobody here was named: it invents no remote holder.
    platform::RemoteQuery query;
    query.held = true;
    const platform::RemoteLook look = platform::system_remote_sources()->look(
        platform::resolve_target(file), query, platform::ScanControl::within(std::chrono::seconds(5)));
    EXPECT_TRUE(look.remote.empty());
    EXPECT_FALSE(look.held_on_server);
}

}  // namespace
}  // namespace quorvel
