// What a file system that stops answering may hold: only a helper, never the
// check or the window. The watch --wait sets on the target's closes is set
// up by a helper too, bounded like the lookup; and a stuck helper is found
// by every later check of the same user (a marker in the user's runtime
// folder), which answers at once and starts no other.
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
#include "platform/close_watch.h"
#include "platform/target.h"
#include "stalling_fs.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Every live lookup helper on the machine whose command line names `text`.
std::set<pid_t> helpers_naming(const std::string& text) {
    std::set<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (slurp(e.path().string() + "/comm") != "quorvel-lookup\n") continue;
        const pid_t pid = std::stoi(name);
        if (slurp(e.path().string() + "/cmdline").find(text) != std::string::npos && state_of(pid) != 'Z')
            out.insert(pid);
    }
    return out;
}

// The user's runtime folder, for the length of a test: one of its own.
class RuntimeFolder {
public:
    RuntimeFolder() {
        if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
        ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    }
    ~RuntimeFolder() {
        if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    const std::string& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::optional<std::string> saved_;
};

struct StalledMount {
    TempDir dir;
    std::string mountpoint = dir.dir("mnt");
    std::unique_ptr<StallingServer> server;

    bool start() {
        if (!fuse_mount_permitted(mountpoint)) return false;
        server = std::make_unique<StallingServer>(mountpoint, dir.path() + "/stalled");
        struct stat st {};
        // Answered once, so that the connection is set up.
        if (::stat((mountpoint + "/file").c_str(), &st) != 0) return false;
        return server->stall();
    }
};

// The close watch on a target whose file system stopped answering comes
// back within the lookup's bound (it then only sleeps), and the helper it
// leaves stuck is the mount's one: a lookup there answers at once.
TEST(StuckHelperTest, TheCloseWatchIsSetUpByAHelperAndBoundedLikeTheLookup) {
    RuntimeFolder runtime;
    StalledMount mount;
    if (!mount.start()) GTEST_SKIP() << "FUSE not available: /dev/fuse missing or mount denied";
    const std::string file = mount.mountpoint + "/file";

    const auto started = std::chrono::steady_clock::now();
    const auto watch = platform::watch_closes(file);
    EXPECT_LT(std::chrono::steady_clock::now() - started, platform::kTargetBound + 2s);
    ASSERT_NE(watch, nullptr);
    const auto waited = std::chrono::steady_clock::now();
    watch->clear();
    watch->wait(100ms);
    EXPECT_LT(std::chrono::steady_clock::now() - waited, 2s);
    EXPECT_EQ(helpers_naming(file).size(), 1u);

    const auto looked = std::chrono::steady_clock::now();
    EXPECT_THROW(platform::resolve_target(file), platform::FileSystemNotAnswering);
    EXPECT_LT(std::chrono::steady_clock::now() - looked, 2s);
    // Once the server lets go, the helper ends and the next lookup reaps it.
    mount.server->end();
    ASSERT_TRUE(wait_until([&] { return helpers_naming(file).empty(); }, 10s));
    const std::string local = mount.dir.file("local.txt");
    EXPECT_EQ(platform::resolve_target(local).absolute, local);
}

// Three checks of a stalled path, one after the other (a retry loop): the
// first answers within its bound and leaves one stuck helper; the later
// ones find it and answer at once, starting no other.
TEST(StuckHelperTest, LaterChecksFindTheStuckHelperOfAnEarlierOne) {
    RuntimeFolder runtime;
    StalledMount mount;
    if (!mount.start()) GTEST_SKIP() << "FUSE not available: /dev/fuse missing or mount denied";
    const std::string file = mount.mountpoint + "/file";
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const auto started = std::chrono::steady_clock::now();
        const Outcome o = check(file);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(o.status, 2) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, platform::kNotAnsweringText)) << o.out;
        if (attempt > 0) {
            EXPECT_LT(took, 2s);
        }
        EXPECT_EQ(helpers_naming(file).size(), 1u);
    }
    // The marker names its helper by pid and start time: once that helper
    // has ended, a check looks the path up again.
    mount.server->end();
    ASSERT_TRUE(wait_until([&] { return helpers_naming(file).empty(); }, 10s));
    const Outcome after = check(file);
    EXPECT_FALSE(contains(after.out, platform::kNotAnsweringText)) << after.out;
}

}  // namespace
}  // namespace quorvel::testing
