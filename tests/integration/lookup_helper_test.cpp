// The lookup helper against a file system that stops answering: a fresh
// program that holds nothing of ours, killed when it does not answer in
// time, and one stuck helper per mount: later lookups below that mount
// answer at once and start no other.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "children.h"
#include "hostile.h"
#include "platform/target.h"
#include "stalling_fs.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Our children that run the lookup helper.
std::set<pid_t> lookup_helpers() {
    std::set<pid_t> out;
    const std::string parent = std::to_string(::getpid());
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = slurp(e.path().string() + "/stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(quorvel-lookup)") == std::string::npos) continue;
        // After ") S ": the parent's pid.
        const std::string rest = stat.substr(close + 4);
        if (rest.substr(0, rest.find(' ')) == parent) out.insert(std::stoi(name));
    }
    return out;
}

// A signal waiting to be taken by `pid` (a stuck helper has its SIGKILL
// pending until its file system lets go).
bool signal_pending(pid_t pid, int signal) {
    const std::string status = slurp("/proc/" + std::to_string(pid) + "/status");
    for (const char* field : {"\nSigPnd:\t", "\nShdPnd:\t"}) {
        const auto at = status.find(field);
        if (at == std::string::npos) continue;
        const unsigned long long mask = std::strtoull(status.c_str() + at + 9, nullptr, 16);
        if (mask & (1ULL << (signal - 1))) return true;
    }
    return false;
}

TEST(LookupHelperTest, AStuckMountCostsOneKilledHelperAndLaterLookupsBelowItAnswerAtOnce) {
    TempDir dir;
    const std::string mountpoint = dir.dir("mnt");
    if (!fuse_mount_permitted(mountpoint)) GTEST_SKIP() << "FUSE not available: /dev/fuse missing or mount denied";
    const std::string local = dir.file("local.txt");
    StallingServer server(mountpoint, dir.path() + "/stalled");
    // Answered once, so that the connection is set up: a request that
    // waits for the setup can still be killed; one the server took cannot.
    struct stat st {};
    ASSERT_EQ(::stat((mountpoint + "/file").c_str(), &st), 0);
    ASSERT_TRUE(server.stall());
    ASSERT_TRUE(lookup_helpers().empty());

    // The first lookup waits out its bound, then leaves its helper killed.
    EXPECT_THROW(platform::resolve_target(mountpoint + "/file"), platform::FileSystemNotAnswering);
    const std::set<pid_t> stuck = lookup_helpers();
    ASSERT_EQ(stuck.size(), 1u) << "one helper stays, held by the file system";
    const pid_t helper = *stuck.begin();
    EXPECT_TRUE(signal_pending(helper, SIGKILL)) << slurp("/proc/" + std::to_string(helper) + "/status");
    // A fresh program that holds nothing of ours: /dev/null, its pipe,
    // /dev/null; out of our working folder.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(helper) + "/exe").filename(), "quorvel-lookup");
    const std::set<std::string> fds = fd_targets("/proc/" + std::to_string(helper));
    EXPECT_EQ(fds.size(), 2u) << "/dev/null and the pipe";
    EXPECT_TRUE(fds.count("/dev/null"));
    EXPECT_EQ(link_of("/proc/" + std::to_string(helper) + "/cwd"), "/");

    // Below the same mount, by any name: at once, and no second helper.
    for (const std::string& below :
         {mountpoint + "/file", mountpoint + "/sub/deeper.txt", mountpoint, mountpoint + "/../mnt/x"}) {
        SCOPED_TRACE(below);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(platform::resolve_target(below, 5s), platform::FileSystemNotAnswering);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
        EXPECT_EQ(lookup_helpers(), stuck);
    }
    // Another mount is looked up as ever.
    EXPECT_EQ(platform::resolve_target(local).absolute, local);

    // Once the server lets go, the helper ends and is reaped by the next lookup.
    server.end();
    ASSERT_TRUE(wait_until([&] { return state_of(helper) == 'Z'; }, 10s));
    EXPECT_EQ(platform::resolve_target(local).absolute, local);
    EXPECT_TRUE(lookup_helpers().empty());
}

// A relative name is made absolute in the helper, from our working folder.
TEST(LookupHelperTest, ARelativeNameIsLookedUpFromOurWorkingFolder) {
    TempDir dir;
    const std::string file = dir.file("here.txt");
    dir.dir("sub");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const platform::Target t = platform::resolve_target("./sub/../here.txt");
    fs::current_path(before);
    EXPECT_EQ(t.absolute, file);
    EXPECT_EQ(t.kind, platform::TargetKind::file);
    EXPECT_THROW(platform::resolve_target(dir.path() + "/missing"), platform::TargetMissing);
    EXPECT_THROW(platform::resolve_target(std::string("a\0b", 3)), platform::TargetMissing);
}

// A program without its helper beside it (nor in ../lib/quorvel/) says so
// in the error report: it never answers without having looked.
TEST(LookupHelperTest, AMissingHelperIsTheErrorReport) {
    TempDir dir;
    const std::string copy = dir.dir("bin") + "/quorvel-check";
    fs::copy_file(QUORVEL_CHECK_PROGRAM, copy);
    const Outcome o = run({copy, dir.file("f.txt")});
    EXPECT_EQ(o.status, 2) << o.out << o.err;
    EXPECT_TRUE(contains(o.out,
                         "Error: Error checking file lock: cannot look the path up: the lookup helper "
                         "quorvel-lookup is missing\n"))
        << o.out;
}

}  // namespace
}  // namespace quorvel::testing
