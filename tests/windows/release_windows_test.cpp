// Ending real holders: counted when ended, skipped when protected, gone or
// replaced.
#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/analysis.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/windows/handle_table.h"
#include "platform/windows/process_access.h"
#include "platform/windows/win_util.h"
#include "release/release.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel {
namespace {

using testing::Child;

// Everyone may query and wait for the process; nobody may end it.
const wchar_t* kCannotBeEnded = L"D:P(A;;0x101000;;;WD)";

process_info record_of(platform::ProcessFacility& processes, DWORD pid) {
    process_info r;
    r.pid = pid;
    r.start_time = processes.start_time(pid);
    return r;
}

struct WindowsRelease : ::testing::Test {
    std::shared_ptr<platform::ProcessFacility> processes = platform::system_process_facility();
};

TEST_F(WindowsRelease, HolderIsEndedAndCounted) {
    testing::TempDir tmp;
    const std::string file = tmp.file("held.txt");
    Child holder({L"--hold", testing::widen(file)});
    const ProbeResult before = is_file_locked(AnalysisServices::system(), file);
    ASSERT_TRUE(before.locked());
    EXPECT_EQ(release::terminate_holders(*processes, before.holders, std::chrono::seconds(5)), 1);
    EXPECT_TRUE(holder.wait_exit(std::chrono::seconds(10)));
    EXPECT_TRUE(testing::wait_until([&] { return !is_file_locked(AnalysisServices::system(), file).locked(); },
                                    std::chrono::seconds(10)));
}

// A running program is held through no handle; it is listed all the same,
// and so it can be ended to free its file.
TEST_F(WindowsRelease, RunningProgramIsEndedToFreeItsFile) {
    testing::TempDir tmp;
    const std::string exe = tmp.path() + "\\running.exe";
    ASSERT_TRUE(::CopyFileW(testing::holder_program().c_str(), testing::widen(exe).c_str(), FALSE));
    testing::ChildOptions options;
    options.program = testing::widen(exe);
    Child running({}, options);
    const ProbeResult before = is_file_locked(AnalysisServices::system(), exe);
    ASSERT_TRUE(before.locked());
    ASSERT_EQ(before.holders.size(), 1u);
    EXPECT_EQ(before.holders[0].pid, static_cast<platform::Pid>(running.pid()));
    EXPECT_EQ(release::terminate_holders(*processes, before.holders, std::chrono::seconds(5)), 1);
    EXPECT_TRUE(running.wait_exit(std::chrono::seconds(10)));
    EXPECT_TRUE(testing::wait_until([&] { return !is_file_locked(AnalysisServices::system(), exe).locked(); },
                                    std::chrono::seconds(10)));
}

TEST_F(WindowsRelease, ProtectedHolderIsSkippedAndKeepsRunning) {
    testing::ChildOptions options;
    options.sddl = kCannotBeEnded;
    Child holder({}, options);
    EXPECT_THROW(processes->open_process(holder.pid()), platform::AccessDenied);
    EXPECT_EQ(release::terminate_holders(*processes, {record_of(*processes, holder.pid())}), 0);
    EXPECT_FALSE(holder.exited());
}

TEST_F(WindowsRelease, GoneOrReplacedProcessIsSkipped) {
    Child gone({L"--exit-after-ready"});
    ASSERT_TRUE(gone.wait_exit(std::chrono::seconds(10)));
    // Its start time as the scan would have seen it, read through our own handle.
    FILETIME created{}, exited{}, kernel{}, user{};
    ASSERT_TRUE(::GetProcessTimes(gone.process(), &created, &exited, &kernel, &user));
    process_info gone_record;
    gone_record.pid = gone.pid();
    gone_record.start_time = (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    Child alive({});
    process_info replaced = record_of(*processes, alive.pid());
    ASSERT_TRUE(replaced.start_time.has_value());
    *replaced.start_time += 1;  // as if the pid now named a later process
    process_info self;
    self.pid = processes->self_pid();
    EXPECT_EQ(release::terminate_holders(*processes, {gone_record, replaced, self}), 0);
    EXPECT_FALSE(alive.exited());
}

TEST_F(WindowsRelease, ProcessHandleWaitsWithABound) {
    Child alive({});
    const auto handle = processes->open_process(alive.pid());
    EXPECT_EQ(handle->start_time(), processes->start_time(alive.pid()));
    EXPECT_THROW(handle->wait(std::chrono::milliseconds(50)), platform::TimeoutExpired);
    handle->terminate();
    EXPECT_NO_THROW(handle->wait(std::chrono::seconds(10)));
    EXPECT_TRUE(alive.exited());
}

// The idle process and System are never ended; an ordinary process, one
// that may not be ended by us, and this process are no system processes.
TEST_F(WindowsRelease, IdleAndSystemAreSystemCriticalOrdinaryProcessesAreNot) {
    EXPECT_TRUE(processes->is_system_critical(0));
    EXPECT_TRUE(processes->is_system_critical(4));
    Child ordinary({});
    testing::ChildOptions protected_options;
    protected_options.sddl = kCannotBeEnded;
    Child guarded({}, protected_options);
    EXPECT_FALSE(processes->is_system_critical(ordinary.pid()));
    EXPECT_FALSE(processes->is_system_critical(guarded.pid()));
    EXPECT_FALSE(processes->is_system_critical(::GetCurrentProcessId()));
    // In a release beside them, only the ordinary holder is ended.
    lock_info holders = {record_of(*processes, ordinary.pid())};
    process_info system;
    system.pid = 4;
    system.name = "System";
    system.start_time = 1;
    holders.insert(holders.begin(), system);
    EXPECT_EQ(release::terminate_holders(*processes, holders, std::chrono::seconds(5)), 1);
    EXPECT_TRUE(ordinary.wait_exit(std::chrono::seconds(10)));
}

// Close Handles on real processes: the holder's handle is closed in it and
// it keeps running; a working directory is no handle and stays.
TEST_F(WindowsRelease, HandleIsClosedInItsHolderWhichKeepsRunning) {
    ASSERT_TRUE(processes->closes_handles());
    testing::TempDir tmp;
    const std::string file = tmp.file("held.txt");
    Child holder({L"--hold", testing::widen(file)});
    const ProbeResult before = is_file_locked(AnalysisServices::system(), file);
    ASSERT_TRUE(before.locked());
    ASSERT_EQ(before.holders.size(), 1u);
    ASSERT_EQ(release::closable_handles(before.holders[0]), 1);
    std::vector<platform::HandleClosing> outcomes;
    const release::ClosedHandles closed = release::close_holder_handles(
        *processes, before.holders, {},
        [&](const process_info&, const Hold&, platform::HandleClosing o) { outcomes.push_back(o); });
    EXPECT_EQ(outcomes, std::vector<platform::HandleClosing>{platform::HandleClosing::closed});
    EXPECT_EQ(closed.handles, 1);
    EXPECT_EQ(closed.processes, 1);
    EXPECT_FALSE(is_file_locked(AnalysisServices::system(), file).locked());
    EXPECT_FALSE(holder.exited());
    // Closed once: the same record closes nothing more.
    outcomes.clear();
    release::close_holder_handles(
        *processes, before.holders, {},
        [&](const process_info&, const Hold&, platform::HandleClosing o) { outcomes.push_back(o); });
    EXPECT_EQ(outcomes, std::vector<platform::HandleClosing>{platform::HandleClosing::gone});
    EXPECT_FALSE(holder.exited());
}

// A working directory entered by its 8.3 short name: the process's own name
// for it differs from the handle's, and still it is a working directory,
// which Close Handles leaves, never a handle it closes. Even a record that
// calls that handle a plain one does not get it closed.
TEST_F(WindowsRelease, AWorkingDirectoryEnteredByItsShortNameIsNeverClosed) {
    testing::TempDir tmp;
    const std::string dir = tmp.dir("a rather long folder name");
    std::wstring short_name(MAX_PATH, L'\0');
    const DWORD n = ::GetShortPathNameW(testing::widen(dir).c_str(), short_name.data(), MAX_PATH);
    ASSERT_GT(n, 0u);
    ASSERT_LT(n, static_cast<DWORD>(MAX_PATH));
    short_name.resize(n);
    if (paths::same_path(testing::narrow(short_name), dir)) GTEST_SKIP() << "this file system gives no short names";
    Child working({L"--cwd", short_name});

    const ProbeResult before = is_file_locked(AnalysisServices::system(), dir);
    ASSERT_TRUE(before.locked());
    const auto it = std::find_if(before.holders.begin(), before.holders.end(), [&](const process_info& p) {
        return p.pid == static_cast<platform::Pid>(working.pid());
    });
    ASSERT_NE(it, before.holders.end());
    ASSERT_EQ(it->holds.size(), 1u);
    EXPECT_EQ(it->holds[0].how, HoldKind::working_directory);
    EXPECT_EQ(release::closable_handles(*it), 0);

    // Its handle as a scan that missed the working directory would list it.
    const std::optional<std::uint64_t> value = platform::win::working_directory(working.pid()).handle;
    ASSERT_TRUE(value);
    std::optional<platform::HandleFacts> facts;
    for (const platform::win::HandleRecord& r : platform::win::read_file_handles())
        if (r.pid == working.pid() && r.value == *value)
            facts = platform::HandleFacts{r.object, r.granted_access, std::nullopt};
    ASSERT_TRUE(facts);
    const platform::win::UniqueHandle folder(
        ::CreateFileW(testing::widen(dir).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    facts->id = platform::win::file_id_of(folder.get());
    process_info record = *it;
    record.holds = {Hold{dir, HoldKind::descriptor, static_cast<int>(*value), std::nullopt, *facts}};
    std::vector<platform::HandleClosing> outcomes;
    const release::ClosedHandles closed = release::close_holder_handles(
        *processes, {record}, {},
        [&](const process_info&, const Hold&, platform::HandleClosing o) { outcomes.push_back(o); });
    EXPECT_EQ(outcomes, std::vector<platform::HandleClosing>{platform::HandleClosing::not_a_handle});
    EXPECT_EQ(closed.handles, 0);
    EXPECT_FALSE(working.exited());
    EXPECT_TRUE(is_file_locked(AnalysisServices::system(), dir).locked());
}

// A handle protected from closing stays open although the system says the
// close went through: it is not counted as closed, and the file stays held.
TEST_F(WindowsRelease, AHandleProtectedFromClosingIsNotCalledClosed) {
    testing::TempDir tmp;
    const std::string file = tmp.file("held.txt");
    Child holder({L"--hold-protected", testing::widen(file)});
    const ProbeResult before = is_file_locked(AnalysisServices::system(), file);
    ASSERT_TRUE(before.locked());
    ASSERT_EQ(before.holders.size(), 1u);
    std::vector<platform::HandleClosing> outcomes;
    const release::ClosedHandles closed = release::close_holder_handles(
        *processes, before.holders, {},
        [&](const process_info&, const Hold&, platform::HandleClosing o) { outcomes.push_back(o); });
    const ProbeResult after = is_file_locked(AnalysisServices::system(), file);
    if (!after.locked()) GTEST_SKIP() << "this system closes a protected handle";
    EXPECT_EQ(outcomes, std::vector<platform::HandleClosing>{platform::HandleClosing::refused});
    EXPECT_EQ(closed.handles, 0);
    EXPECT_EQ(closed.processes, 0);
    ASSERT_EQ(after.holders.size(), 1u);
    EXPECT_EQ(after.holders[0].pid, static_cast<platform::Pid>(holder.pid()));
}

// A process that keeps only a view of the file (its file and section
// handles closed) is named, holding it by a mapping, and ending it frees it.
TEST_F(WindowsRelease, AViewKeptAfterItsHandlesAreClosedNamesItsProcess) {
    testing::TempDir tmp;
    const std::string file = tmp.file("mapped.dat", std::string(8192, 'm'));
    Child holder({L"--map", testing::widen(file)});
    const platform::HolderScan scan = processes->scan_holders(platform::resolve_target(file),
                                                              platform::ScanControl::within(std::chrono::seconds(20)));
    ASSERT_EQ(scan.holders.size(), 1u);
    EXPECT_EQ(scan.holders[0].pid, static_cast<platform::Pid>(holder.pid()));
    ASSERT_EQ(scan.holders[0].holds.size(), 1u);
    EXPECT_EQ(scan.holders[0].holds[0].how, HoldKind::mapping);
    EXPECT_TRUE(paths::same_path(scan.holders[0].holds[0].path, file)) << scan.holders[0].holds[0].path;
    EXPECT_TRUE(scan.holders[0].start_time.has_value());
    // Another file of the same folder is held by nobody.
    const std::string other = tmp.file("other.dat");
    EXPECT_TRUE(
        processes
            ->scan_holders(platform::resolve_target(other), platform::ScanControl::within(std::chrono::seconds(20)))
            .holders.empty());

    // Where the view keeps the exclusive open from succeeding (Windows; not
    // wine), the analysis names it and Force Release frees the file.
    const ProbeResult before = is_file_locked(AnalysisServices::system(), file);
    if (!before.locked()) GTEST_SKIP() << "a view alone does not hold the file on this system";
    ASSERT_EQ(before.holders.size(), 1u);
    EXPECT_TRUE(release::held_beyond_handles(before.holders));
    EXPECT_EQ(release::terminate_holders(*processes, before.holders, std::chrono::seconds(5)), 1);
    EXPECT_TRUE(testing::wait_until([&] { return !is_file_locked(AnalysisServices::system(), file).locked(); },
                                    std::chrono::seconds(10)));
}

TEST_F(WindowsRelease, WorkingDirectoryIsLeftAndStillHoldsTheFolder) {
    testing::TempDir tmp;
    const std::string folder = tmp.dir("work");
    const std::string file = tmp.file("work\\notes.txt");
    Child holder({L"--cwd", testing::widen(folder), L"--hold", testing::widen(file)});
    const ProbeResult before = is_file_locked(AnalysisServices::system(), folder);
    ASSERT_TRUE(before.locked());
    ASSERT_EQ(before.holders.size(), 1u);
    std::vector<std::pair<HoldKind, platform::HandleClosing>> seen;
    const release::ClosedHandles closed = release::close_holder_handles(
        *processes, before.holders, {},
        [&](const process_info&, const Hold& h, platform::HandleClosing o) { seen.emplace_back(h.how, o); });
    EXPECT_EQ(closed.handles, 1);
    EXPECT_NE(std::find(seen.begin(), seen.end(),
                        std::make_pair(HoldKind::working_directory, platform::HandleClosing::not_a_handle)),
              seen.end());
    const ProbeResult after = is_file_locked(AnalysisServices::system(), folder);
    EXPECT_TRUE(after.locked());
    EXPECT_TRUE(release::held_beyond_handles(after.holders));
    EXPECT_FALSE(holder.exited());
}

}  // namespace
}  // namespace quorvel
