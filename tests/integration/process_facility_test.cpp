// The /proc process facility and process control, on real children.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "children.h"
#include "platform/linux/proc.h"
#include "platform/linux/process_control.h"
#include "platform/paths.h"
#include "real_services.h"

namespace quorvel::testing {
namespace {

using platform::Pid;

class ProcessFacilityTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ProcessFacility> facility = platform::system_process_facility();
    TempDir temp;

    platform::HolderScan scan(const std::string& path) {
        return facility->scan_holders(platform::resolve_target(path), platform::ScanControl::within(kScanTime));
    }
    static constexpr std::chrono::seconds kScanTime{20};

    static const platform::ScannedHolder* holder(const platform::HolderScan& scan, Pid pid) {
        const auto it = std::find_if(scan.holders.begin(), scan.holders.end(),
                                     [&](const platform::ScannedHolder& h) { return h.pid == pid; });
        return it == scan.holders.end() ? nullptr : &*it;
    }
    static int holds_of(const platform::ScannedHolder& h, const std::string& path, platform::HoldKind how) {
        return static_cast<int>(std::count_if(h.holds.begin(), h.holds.end(),
                                              [&](const platform::Hold& f) { return f.path == path && f.how == how; }));
    }
};

// What one process has of a folder, as the scan lists it: each descriptor,
// each mapped file once (however many regions it maps), its working folder;
// the process once, and only its own pipes are never listed.
TEST_F(ProcessFacilityTest, ScanListsEachHoldOfAProcessOnce) {
    const std::string folder = temp.dir("folder");
    const std::string file = temp.file("folder/held.txt");
    const std::string sub = temp.dir("folder/sub");
    const std::string mapped = temp.file("folder/mapped.bin");
    // The holder runs from a copy inside the folder: its program is mapped
    // in several regions.
    const std::string program = folder + "/holder";
    std::filesystem::copy_file(holder_program(), program);
    std::filesystem::permissions(program, std::filesystem::perms::all);
    Child child({"--cwd", folder, "--hold", file, "--hold", sub, "--hold", file, "--map", mapped}, program);
    const auto result = scan(folder);
    EXPECT_TRUE(result.complete);
    ASSERT_EQ(std::count_if(result.holders.begin(), result.holders.end(),
                            [&](const auto& h) { return h.pid == child.pid(); }),
              1);
    const platform::ScannedHolder& h = *holder(result, child.pid());
    EXPECT_TRUE(h.itself);  // it works in the folder itself
    EXPECT_EQ(holds_of(h, file, platform::HoldKind::descriptor), 2);
    EXPECT_EQ(holds_of(h, sub, platform::HoldKind::descriptor), 1);
    EXPECT_EQ(holds_of(h, mapped, platform::HoldKind::mapping), 1);
    EXPECT_EQ(holds_of(h, program, platform::HoldKind::mapping), 1);
    EXPECT_EQ(holds_of(h, folder, platform::HoldKind::working_directory), 1);
    for (const auto& f : h.holds) EXPECT_EQ(f.path.rfind(folder, 0), 0u) << f.path;
    for (const auto& f : h.holds) {
        if (f.how != platform::HoldKind::descriptor) continue;
        EXPECT_EQ(f.access, platform::HoldAccess::read) << f.path;
    }
    // Its identity and attributes come with it.
    EXPECT_EQ(h.start_time, facility->start_time(child.pid()));
    EXPECT_EQ(h.attributes.exe, program);
}

// A file is matched by its identity; a folder holds what lies below it,
// which makes it a holder of the folder but not of the folder itself.
TEST_F(ProcessFacilityTest, ItselfTellsTheTargetFromWhatLiesBelowIt) {
    const std::string folder = temp.dir("folder");
    const std::string file = temp.file("folder/held.txt");
    Child child({"--hold", file});
    const auto of_file = scan(file);
    ASSERT_NE(holder(of_file, child.pid()), nullptr);
    EXPECT_TRUE(holder(of_file, child.pid())->itself);
    const auto of_folder = scan(folder);
    ASSERT_NE(holder(of_folder, child.pid()), nullptr);
    EXPECT_FALSE(holder(of_folder, child.pid())->itself);
    EXPECT_EQ(holder(scan(temp.file("other.txt")), child.pid()), nullptr);
}

// Threads whose file table or working folder are their own are looked at
// too: their holds are the process's.
TEST_F(ProcessFacilityTest, ThreadsWithTablesOfTheirOwnHoldForTheirProcess) {
    const std::string file = temp.file("thread.txt");
    const std::string dir = temp.dir("thread dir");
    Child child({"--thread-hold", file, "--thread-cwd", dir});
    const auto of_file = scan(file);
    ASSERT_NE(holder(of_file, child.pid()), nullptr);
    EXPECT_EQ(holds_of(*holder(of_file, child.pid()), file, platform::HoldKind::descriptor), 1);
    const auto of_dir = scan(dir);
    ASSERT_NE(holder(of_dir, child.pid()), nullptr);
    EXPECT_EQ(holds_of(*holder(of_dir, child.pid()), dir, platform::HoldKind::working_directory), 1);
    EXPECT_TRUE(holder(of_dir, child.pid())->itself);
}

// Descriptors are found by trying numbers in turn; one past a long gap is
// found all the same, and each is listed once.
TEST_F(ProcessFacilityTest, FindsDescriptorsPastAGapInTheTable) {
    const std::string low = temp.file("low.txt");
    const std::string high = temp.file("high.txt");
    Child child({"--hold", low, "--hold-at", "700", high, "--hold-at", "701", low});
    const auto of_high = scan(high);
    ASSERT_NE(holder(of_high, child.pid()), nullptr);
    EXPECT_EQ(holder(of_high, child.pid())->holds.front().fd, 700);
    const auto of_low = scan(low);
    ASSERT_NE(holder(of_low, child.pid()), nullptr);
    EXPECT_EQ(holds_of(*holder(of_low, child.pid()), low, platform::HoldKind::descriptor), 2);
    const auto services = real_services();
    EXPECT_TRUE(is_file_locked(services, high).locked());
    EXPECT_EQ(records_for(find_processes_using_file(services, high), child.pid()), 1);
}

TEST_F(ProcessFacilityTest, DeletedFileKeepsTheSuffixTheSystemReports) {
    const std::string folder = temp.dir("folder");
    const std::string file = temp.file("folder/doomed.txt");
    Child child({"--hold", file});
    std::filesystem::remove(file);
    const auto result = scan(folder);
    ASSERT_NE(holder(result, child.pid()), nullptr);
    EXPECT_EQ(holds_of(*holder(result, child.pid()), file + " (deleted)", platform::HoldKind::descriptor), 1);
}

TEST_F(ProcessFacilityTest, AttributesOfAChild) {
    const std::string dir = temp.dir("work dir");
    Child child({"--cwd", dir, "--hold", temp.file("a b.txt")});
    const auto attrs = facility->attributes(child.pid());
    EXPECT_EQ(attrs.name, "quorvel_test_holder");
    EXPECT_EQ(attrs.exe, std::filesystem::canonical(holder_program()).string());
    const std::vector<std::string> args{holder_program(), "--cwd", dir, "--hold", temp.path() + "/a b.txt"};
    EXPECT_EQ(attrs.cmdline, args);
    const auto result = scan(dir);
    ASSERT_NE(holder(result, child.pid()), nullptr);
    EXPECT_EQ(holder(result, child.pid())->attributes.cmdline, args);
    EXPECT_EQ(holds_of(*holder(result, child.pid()), dir, platform::HoldKind::working_directory), 1);
    EXPECT_EQ(facility->self_pid(), ::getpid());
}

// The kernel keeps only 15 bytes of a name; a longer one is taken from the
// command line when it starts with them.
TEST_F(ProcessFacilityTest, NameIsCompletedFromTheCommandLine) {
    for (const std::string name : {"short", "exactly15_bytes", "a_rather_long_program_name"}) {
        const std::string copy = temp.path() + "/" + name;
        std::filesystem::copy_file(holder_program(), copy);
        std::filesystem::permissions(copy, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                               std::filesystem::perms::others_exec |
                                               std::filesystem::perms::group_read |
                                               std::filesystem::perms::others_read);
        Child child({}, copy);
        EXPECT_EQ(facility->attributes(child.pid()).name, name);
    }
}

TEST_F(ProcessFacilityTest, StartTimeIsStableAndMatchesTheHandle) {
    Child child({});
    const auto first = facility->start_time(child.pid());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(facility->start_time(child.pid()), first);
    EXPECT_EQ(facility->open_process(child.pid())->start_time(), first);
    EXPECT_NE(facility->start_time(::getpid()), std::nullopt);
}

TEST_F(ProcessFacilityTest, ReapedProcessIsGoneForEveryQuery) {
    const std::string dir = temp.dir("left");
    Pid pid = 0;
    {
        Child child({"--cwd", dir, "--exit-after-ready"});
        pid = child.pid();
        ASSERT_TRUE(child.wait_exit(std::chrono::seconds(10)));
    }
    EXPECT_EQ(holder(scan(dir), pid), nullptr);
    EXPECT_THROW(facility->attributes(pid), platform::NoSuchProcess);
    EXPECT_THROW(facility->start_time(pid), platform::NoSuchProcess);
    EXPECT_THROW(facility->open_process(pid), platform::NoSuchProcess);
}

// A zombie holds nothing any more, and is not counted as uninspected
// either (its tables read as closed to an ordinary user).
TEST_F(ProcessFacilityTest, ZombieHoldsNothingAndIsNotUninspected) {
    const std::string dir = temp.dir("left");
    const std::string file = temp.file("left/held.txt");
    Child child({"--cwd", dir, "--hold", file, "--exit-after-ready"});
    ASSERT_TRUE(wait_until(
        [&] {
            const auto stat = platform::linux_proc::read_stat(child.pid());
            return stat && stat->state == 'Z';
        },
        std::chrono::seconds(10)));
    const auto result = scan(dir);
    EXPECT_EQ(holder(result, child.pid()), nullptr);
    EXPECT_EQ(holder(scan(file), child.pid()), nullptr);
    EXPECT_THROW(facility->open_process(child.pid()), platform::NoSuchProcess);
    // The same as an ordinary user, to whom the zombie's tables are closed.
    if (::geteuid() == 0) {
        const auto target = platform::resolve_target(dir);
        const Pid zombie = child.pid();
        EXPECT_TRUE(run_as_uid(kNobody, [&] {
            const auto as_nobody =
                platform::system_process_facility()->scan_holders(target, platform::ScanControl::within(kScanTime));
            return std::none_of(as_nobody.holders.begin(), as_nobody.holders.end(),
                                [&](const auto& h) { return h.pid == zombie; });
        }));
    }
}

TEST_F(ProcessFacilityTest, NonPositivePidsNeverOpen) {
    for (const Pid pid : {Pid{0}, Pid{-1}, Pid{-2}}) EXPECT_THROW(facility->open_process(pid), platform::NoSuchProcess);
    EXPECT_THROW(platform::linux_control::open_process_without_pidfd(0), platform::NoSuchProcess);
}

// A kernel thread as the system shows one, told by other signs than the
// facility reads: a child of kthreadd (pid 2) with no executable we can read
// and an empty command line. 0 when none is visible (a PID namespace hides them).
Pid visible_kernel_thread() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos || name == "2") continue;
        // No executable to read (an ordinary user is refused rather than told).
        std::error_code ec;
        if (!std::filesystem::read_symlink(entry.path() / "exe", ec).empty()) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        if (cmdline.peek() != std::ifstream::traits_type::eof()) continue;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line == "PPid:\t2") return std::stoll(name);
    }
    return 0;
}

TEST_F(ProcessFacilityTest, InitAndKernelThreadsAreSystemCriticalAnOrdinaryChildIsNot) {
    Child child({});
    EXPECT_FALSE(facility->is_system_critical(child.pid()));
    EXPECT_FALSE(facility->is_system_critical(::getpid()));
    EXPECT_TRUE(facility->is_system_critical(1));
    const Pid thread = visible_kernel_thread();
    if (thread == 0) GTEST_SKIP() << "no kernel thread is visible here (a PID namespace of its own)";
    EXPECT_TRUE(facility->is_system_critical(thread)) << "pid " << thread;
}

// Another user's process that holds the folder is not listed to an
// ordinary user, but counted as uninspected; its name still shows.
TEST_F(ProcessFacilityTest, AnotherUsersProcessIsClosedToAnOrdinaryUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes under two other users";
    std::filesystem::permissions(temp.path(), std::filesystem::perms::all);
    const std::string dir = temp.dir("theirs");
    std::filesystem::permissions(dir, std::filesystem::perms::all);
    Child holder({"--cwd", dir}, holder_program(), kOtherUser);
    const Pid pid = holder.pid();
    const auto target = platform::resolve_target(dir);
    ASSERT_NE(this->holder(scan(dir), pid), nullptr);
    EXPECT_TRUE(run_as_uid(kNobody, [pid, &target] {
        auto facility = platform::system_process_facility();
        const auto result = facility->scan_holders(target, platform::ScanControl::within(kScanTime));
        const bool listed =
            std::any_of(result.holders.begin(), result.holders.end(), [&](const auto& h) { return h.pid == pid; });
        return !listed && result.denied >= 1 && result.complete && facility->attributes(pid).name.has_value();
    }));
}

// A scan whose deadline has passed reaches nobody: every process counts as
// not reached in time; a cancelled one says it is not complete.
TEST_F(ProcessFacilityTest, ScanPastItsDeadlineOrCancelledSaysSo) {
    const std::string dir = temp.dir("busy");
    Child child({"--cwd", dir});
    const auto target = platform::resolve_target(dir);
    const auto late = facility->scan_holders(
        target, platform::ScanControl{std::chrono::steady_clock::now() - std::chrono::seconds(1), nullptr});
    EXPECT_TRUE(late.holders.empty());
    EXPECT_GE(late.timed_out, 2);  // this process and the child at least
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(facility->scan_holders(target, platform::ScanControl::within(kScanTime, &cancel)).complete);
}

// Process control, through a pidfd and through the fallback for kernels without.
using Opener = std::unique_ptr<platform::ProcessHandle> (*)(Pid);

class ProcessControlTest : public ::testing::TestWithParam<Opener> {};

TEST_P(ProcessControlTest, TerminateRequestEndsAnOrdinaryProcess) {
    Child child({});
    auto handle = GetParam()(child.pid());
    handle->terminate();
    handle->wait(std::chrono::seconds(10));
    EXPECT_TRUE(child.wait_exit(std::chrono::seconds(10)));
}

TEST_P(ProcessControlTest, WaitExpiresOnAProcessIgnoringTheRequestAndKillEndsIt) {
    Child child({"--ignore-term"});
    auto handle = GetParam()(child.pid());
    handle->terminate();
    EXPECT_THROW(handle->wait(std::chrono::milliseconds(200)), platform::TimeoutExpired);
    EXPECT_FALSE(child.exited());
    handle->kill();
    handle->wait(std::chrono::seconds(10));
    EXPECT_TRUE(child.wait_exit(std::chrono::seconds(10)));
}

TEST_P(ProcessControlTest, ProcessThatExitedAfterOpeningIsGoneForSignals) {
    Child child({});
    auto handle = GetParam()(child.pid());
    ::kill(child.pid(), SIGKILL);
    ASSERT_TRUE(child.wait_exit(std::chrono::seconds(10)));
    handle->wait(std::chrono::milliseconds(100));
    EXPECT_THROW(handle->terminate(), platform::NoSuchProcess);
}

TEST_P(ProcessControlTest, OrdinaryUserMayNotOpenOrSignalAnotherUsersProcess) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes under two other users";
    Child holder({}, holder_program(), kOtherUser);
    const Pid pid = holder.pid();
    const Opener open = GetParam();
    EXPECT_TRUE(run_as_uid(kNobody, [pid, open] {
        try {
            open(pid)->terminate();
        } catch (const platform::AccessDenied&) {
            return true;
        }
        return false;
    }));
    EXPECT_FALSE(holder.exited());
}

INSTANTIATE_TEST_SUITE_P(Openers, ProcessControlTest,
                         ::testing::Values(&platform::linux_control::open_process,
                                           &platform::linux_control::open_process_without_pidfd),
                         [](const auto& info) { return info.index == 0 ? "pidfd" : "pid"; });

}  // namespace
}  // namespace quorvel::testing
