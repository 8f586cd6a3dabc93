// The exclusive-open probe on the real system, with holders that are other
// processes of this system.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "analysis/analysis.h"
#include "platform/paths.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel {
namespace {

using testing::Child;
using testing::wait_until;
using testing::widen;

// Every test starts from the system's own services with only the handle timeout changed, bounded
// at five seconds.
AnalysisServices system_services() {
    AnalysisServices s = AnalysisServices::system();
    s.handle_timeout = std::chrono::seconds(5);
    return s;
}

// True when any listed holder has this process id; the Windows DWORD is converted to platform::Pid
// so both sides are compared in the holders' own type.
bool lists(const ProbeResult& r, DWORD pid) {
    return std::any_of(r.holders.begin(), r.holders.end(),
                       [&](const process_info& p) { return p.pid == static_cast<platform::Pid>(pid); });
}

// Each test gets its own TempDir for its files and its own copy of the system services.
struct WindowsProbe : ::testing::Test {
    testing::TempDir tmp;
    AnalysisServices services = system_services();
};

TEST_F(WindowsProbe, FreeFileIsUnlocked) {
    // Nobody has opened the newly made file, so the probe must find neither a lock nor a holder.
    const ProbeResult r = is_file_locked(services, tmp.file("free.txt"));
    EXPECT_FALSE(r.locked());
    EXPECT_TRUE(r.holders.empty());
}

TEST_F(WindowsProbe, FileOpenedReadOnlyWithFullSharingByAnotherProcessIsLocked) {
    const std::string file = tmp.file("held.txt");
    // The child process opens the file and keeps it open, so the probe must both report the lock
    // and name that child's pid.
    Child holder({L"--hold", widen(file)});
    const ProbeResult r = is_file_locked(services, file);
    EXPECT_TRUE(r.locked());
    EXPECT_TRUE(lists(r, holder.pid()));
    // The probe let go of its own handle: once the holder is gone the file is free.
    holder.close_input();
    ASSERT_TRUE(holder.wait_exit(std::chrono::seconds(10)));
    // Wine may release an ended process's handles a moment after the
    // process object is signalled.
    EXPECT_TRUE(wait_until([&] { return !is_file_locked(services, file).locked(); }, std::chrono::seconds(10)));
}

// The exclusive open's reason tells a file held by another process from one
// that we may not open so at all.
TEST_F(WindowsProbe, TheOpenSaysWhetherTheFileIsHeldOrDeniedToUs) {
    const std::string held = tmp.file("held.txt");
    const std::string protected_file = tmp.file("protected.txt");
    Child holder({L"--hold", widen(held)});
    testing::WriteProtected protection(protected_file);
    // open_exclusively asks for read and write with no sharing, through the bound kernel32 table,
    // and returns that table's last error on failure or 0 on success.
    const auto kernel32 = platform::bind_kernel32();
    const auto open_exclusively = [&](const std::string& path) {
        const std::wstring wide = widen(path);
        // The bound CreateFileW takes a char16_t name, so the 16-bit wchar_t units are copied one
        // by one into a u16string.
        const std::u16string name(wide.begin(), wide.end());
        const platform::HANDLE h =
            kernel32->CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return static_cast<DWORD>(kernel32->last_error());
        kernel32->CloseHandle(h);
        return DWORD{0};
    };
    EXPECT_EQ(open_exclusively(held), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(open_exclusively(tmp.file("free.txt")), 0u);
    // What the last failure said stays until the next open on this thread.
    EXPECT_EQ(open_exclusively(held), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    ::SetLastError(ERROR_INVALID_FUNCTION);
    // The thread's error was just set to ERROR_INVALID_FUNCTION, yet the bound last_error still
    // gives the sharing violation from the failed open two calls back.
    EXPECT_EQ(kernel32->last_error(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // The access-denied check needs WriteProtected to have worked; without it the test stops here.
    if (!protection.ok()) GTEST_SKIP() << "cannot keep a file from being written here (chattr failed)";
    EXPECT_EQ(open_exclusively(protected_file), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST_F(WindowsProbe, IdleFolderIsUnlocked) {
    const std::string dir = tmp.dir("idle");
    // The folder holds a file that nobody has open, so only a handle or working directory could
    // make the folder locked.
    tmp.file("idle\\inside.txt");
    const ProbeResult r = is_file_locked(services, dir);
    EXPECT_FALSE(r.locked());
    EXPECT_TRUE(r.holders.empty());
}

TEST_F(WindowsProbe, FolderIsLockedByAWorkingDirectoryOrAHandleBelowIt) {
    const std::string dir = tmp.dir("busy");
    const std::string sub = tmp.dir("busy\\deeper");
    const std::string inner = tmp.file("busy\\deeper\\inner.txt");
    struct Case {
        const char* what;
        std::vector<std::wstring> args;
    } cases[] = {
        {"working in it", {L"--cwd", widen(dir)}},
        {"working below it", {L"--cwd", widen(sub)}},
        {"holding a file below it", {L"--hold", widen(inner)}},
        {"holding the folder itself", {L"--hold-dir", widen(dir)}},
    };
    // Each holder lives for one pass of the loop only, so every case is probed alone, and the
    // check after the loop expects no holder left.
    for (const auto& c : cases) {
        Child holder(c.args);
        const ProbeResult r = is_file_locked(services, dir);
        EXPECT_TRUE(r.locked()) << c.what;
        EXPECT_TRUE(lists(r, holder.pid())) << c.what;
    }
    EXPECT_FALSE(is_file_locked(services, dir).locked()) << "every holder has gone";
}

TEST_F(WindowsProbe, RunningExecutableIsLocked) {
    const std::string exe = tmp.path() + "\\running_copy.exe";
    // The probe must see the running copy as held only while it runs: the copy is unlocked just
    // after it is made and before any child starts from it.
    ASSERT_TRUE(::CopyFileW(testing::holder_program().c_str(), widen(exe).c_str(), FALSE));
    EXPECT_FALSE(is_file_locked(services, exe).locked());
    {
        testing::ChildOptions options;
        options.program = widen(exe);
        // The copy runs as the child's program with no arguments; the block scope ends it before
        // the test returns.
        Child running({}, options);
        EXPECT_TRUE(is_file_locked(services, exe).locked());
    }
}

}  // namespace
}  // namespace quorvel
