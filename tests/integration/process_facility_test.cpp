// The /proc process facility and process control, on real children.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "children.h"
#include "platform/linux/proc.h"
#include "platform/linux/process_control.h"
#include "platform/paths.h"
#include "real_services.h"

namespace quorvel::testing {
namespace {

using platform::OpenFile;
using platform::Pid;

class ProcessFacilityTest : public ::testing::Test {
protected:
    std::shared_ptr<platform::ProcessFacility> facility = platform::system_process_facility();
    TempDir temp;

    static const OpenFile* find(const std::vector<OpenFile>& files, const std::string& path) {
        const auto it = std::find_if(files.begin(), files.end(), [&](const OpenFile& f) { return f.path == path; });
        return it == files.end() ? nullptr : &*it;
    }
};

TEST_F(ProcessFacilityTest, ListsPidsInAscendingOrderWithOwnAndChild) {
    Child child({});
    const auto pids = facility->list_pids();
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));
    EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
    EXPECT_NE(std::find(pids.begin(), pids.end(), child.pid()), pids.end());
    EXPECT_EQ(facility->self_pid(), ::getpid());
}

TEST_F(ProcessFacilityTest, OpenFilesAreFilesFoldersAndMappingsEachOnceWithTheirIds) {
    const std::string file = temp.file("held.txt");
    const std::string folder = temp.dir("folder");
    const std::string mapped = temp.file("mapped.bin");
    Child child({"--hold", file, "--hold", folder, "--hold", file, "--map", mapped});
    const auto files = facility->open_files(child.pid());
    ASSERT_TRUE(files.has_value());

    for (const std::string& path : {file, folder, mapped}) {
        const OpenFile* found = find(*files, path);
        ASSERT_NE(found, nullptr) << path;
        ASSERT_TRUE(found->id.has_value());
        EXPECT_EQ(found->id, paths::file_id(path)) << path;
    }
    // The executable is mapped in several regions but listed once; the
    // holder's standard input and output are pipes and not listed at all.
    const std::string exe = std::filesystem::canonical(holder_program()).string();
    EXPECT_EQ(std::count_if(files->begin(), files->end(), [&](const OpenFile& f) { return f.path == exe; }), 1);
    EXPECT_EQ(std::count_if(files->begin(), files->end(), [&](const OpenFile& f) { return f.path == file; }), 1);
    for (const OpenFile& f : *files) EXPECT_EQ(f.path.front(), '/') << f.path;
}

// Descriptors are found by trying numbers in turn; one past a long gap is
// found all the same, and each is listed once.
TEST_F(ProcessFacilityTest, FindsDescriptorsPastAGapInTheTable) {
    const std::string low = temp.file("low.txt");
    const std::string high = temp.file("high.txt");
    Child child({"--hold", low, "--hold-at", "700", high, "--hold-at", "701", low});
    const auto files = facility->open_files(child.pid());
    ASSERT_TRUE(files.has_value());
    EXPECT_NE(find(*files, high), nullptr);
    EXPECT_EQ(std::count_if(files->begin(), files->end(), [&](const OpenFile& f) { return f.path == low; }), 1);
    const auto services = real_services();
    EXPECT_TRUE(is_file_locked(services, high).is_locked);
    EXPECT_EQ(records_for(find_processes_using_file(services, high), child.pid()), 1);
}

// any_open_file answers as a search of open_files would, though it reads
// less: pipes and the like never match, whatever the caller asks.
TEST_F(ProcessFacilityTest, AnyOpenFileAgreesWithTheOpenFiles) {
    const std::string file = temp.file("held.txt");
    const std::string other = temp.file("other.txt");
    Child child({"--hold", file});
    const auto by_id = [&](const std::string& path) {
        return [id = paths::file_id(path)](platform::OpenFileEntry& e) { return e.id() == id; };
    };
    EXPECT_EQ(facility->any_open_file(child.pid(), by_id(file)), std::optional<bool>(true));
    EXPECT_EQ(facility->any_open_file(child.pid(), by_id(other)), std::optional<bool>(false));
    const auto everything = [](platform::OpenFileEntry&) { return true; };
    EXPECT_EQ(facility->any_open_file(child.pid(), everything), std::optional<bool>(true));
    const auto pipes = [](platform::OpenFileEntry& e) { return e.path().rfind("pipe:", 0) == 0; };
    EXPECT_EQ(facility->any_open_file(child.pid(), pipes), std::optional<bool>(false));
    EXPECT_THROW(facility->any_open_file(0x7ffffff0, everything), platform::NoSuchProcess);
}

TEST_F(ProcessFacilityTest, DeletedFileKeepsTheSuffixTheSystemReports) {
    const std::string file = temp.file("doomed.txt");
    Child child({"--hold", file});
    std::filesystem::remove(file);
    const auto files = facility->open_files(child.pid());
    ASSERT_TRUE(files.has_value());
    EXPECT_NE(find(*files, file + " (deleted)"), nullptr);
}

TEST_F(ProcessFacilityTest, WorkingDirectoryAndAttributesOfAChild) {
    const std::string dir = temp.dir("work dir");
    Child child({"--cwd", dir, "--hold", temp.file("a b.txt")});
    EXPECT_EQ(facility->cwd(child.pid()), dir);
    const auto attrs = facility->attributes(child.pid());
    EXPECT_EQ(attrs.name, "quorvel_test_holder");
    EXPECT_EQ(attrs.exe, std::filesystem::canonical(holder_program()).string());
    const std::vector<std::string> args{holder_program(), "--cwd", dir, "--hold", temp.path() + "/a b.txt"};
    EXPECT_EQ(attrs.cmdline, args);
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
    Pid pid = 0;
    {
        Child child({"--exit-after-ready"});
        pid = child.pid();
        ASSERT_TRUE(child.wait_exit(std::chrono::seconds(10)));
    }
    EXPECT_THROW(facility->open_files(pid), platform::NoSuchProcess);
    EXPECT_THROW(facility->cwd(pid), platform::NoSuchProcess);
    EXPECT_THROW(facility->attributes(pid), platform::NoSuchProcess);
    EXPECT_THROW(facility->start_time(pid), platform::NoSuchProcess);
    EXPECT_THROW(facility->open_process(pid), platform::NoSuchProcess);
}

TEST_F(ProcessFacilityTest, ZombieIsToldApart) {
    Child child({"--exit-after-ready"});
    ASSERT_TRUE(wait_until([&] { return platform::linux_proc::is_zombie(child.pid()); }, std::chrono::seconds(10)));
    EXPECT_THROW(facility->open_files(child.pid()), platform::ZombieProcess);
    EXPECT_THROW(facility->cwd(child.pid()), platform::ZombieProcess);
    EXPECT_THROW(facility->open_process(child.pid()), platform::NoSuchProcess);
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

TEST_F(ProcessFacilityTest, AnotherUsersProcessIsClosedToAnOrdinaryUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run processes under two other users";
    const std::string file = temp.file("theirs.txt");
    Child holder({"--hold", file, "--cwd", temp.path()}, holder_program(), kOtherUser);
    const Pid pid = holder.pid();
    EXPECT_TRUE(run_as_uid(kNobody, [pid] {
        auto facility = platform::system_process_facility();
        bool cwd_denied = false;
        try {
            facility->cwd(pid);
        } catch (const platform::AccessDenied&) {
            cwd_denied = true;
        }
        return !facility->open_files(pid).has_value() && cwd_denied && facility->attributes(pid).name.has_value();
    }));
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
