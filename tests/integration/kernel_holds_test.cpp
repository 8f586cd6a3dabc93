// What holds a target besides a process's open file, for real: the kernel
// (a folder mounted on, a mounted block device, swap by identity), a
// listening socket (its file), a memfd (no name at all); and a path this
// account may not look up, which is said as such.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "children.h"
#include "hostile.h"
#include "private_mounts.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

namespace fs = std::filesystem;

// The kernel's holds: named, in JSON as its own source, and a release
// ends nothing and says why.
TEST(KernelHoldsTest, AMountPointAndAMountedDeviceAreHeldByTheKernel) {
    if (!can_mount() || ::access("/usr/sbin/losetup", X_OK) != 0 || ::access("/usr/sbin/mkfs.ext4", X_OK) != 0)
        GTEST_SKIP() << "needs root, losetup and mkfs.ext4";
    TempDir dir;
    const std::string base = dir.path();
    const std::string image = base + "/disk.img";
    ASSERT_EQ(run({"/bin/sh", "-c", "truncate -s 8M \"$0\" && /usr/sbin/mkfs.ext4 -q \"$0\"", image}).status, 0);
    const Outcome loop = run({"/usr/sbin/losetup", "-f", "--show", image});
    if (loop.status != 0) GTEST_SKIP() << "no loop device here: " << loop.err;
    const std::string device = loop.out.substr(0, loop.out.find('\n'));
    struct Detach {
        std::string device;
        ~Detach() { run({"/usr/sbin/losetup", "-d", device}); }
    } detach{device};
    {
        const PrivateMounts mounts(
            "set -e; mkdir -p $0/d/mp $0/x; mount -t tmpfs none $0/d/mp; mount " + device + " $0/x", base);
        const struct {
            std::string target;
            std::string use;
        } cases[] = {
            {base + "/d/mp", "mount point of tmpfs"},
            {base + "/d", "mount point of tmpfs at " + base + "/d/mp"},
            {device, "mounted at " + base + "/x"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.target);
            const Outcome o = run(mounts.in({QUORVEL_CHECK_PROGRAM, c.target}));
            EXPECT_EQ(o.status, kLocked) << o.out << o.err;
            EXPECT_TRUE(contains(o.out, "Held by the kernel: " + c.use + "\n")) << o.out;
            EXPECT_FALSE(contains(o.out, "No specific process information")) << o.out;
            const auto doc = nlohmann::json::parse(run(mounts.in({QUORVEL_CHECK_PROGRAM, "--json", c.target})).out);
            bool named = false;
            for (const auto& h : doc["holders"]) named = named || (h["source"] == "kernel" && h["use"] == c.use);
            EXPECT_TRUE(named) << doc.dump();
            const Outcome released = run(mounts.in({QUORVEL_CHECK_PROGRAM, "--release=end", "--yes", c.target}));
            EXPECT_EQ(released.status, kLocked) << released.out << released.err;
            EXPECT_TRUE(contains(released.err, "in use by the kernel itself (" + c.use)) << released.err;
        }
        // Unmounted, the folder is free again.
        ASSERT_EQ(mounts.sh("umount $0/d/mp", base).status, 0);
        const Outcome free = run(mounts.in({QUORVEL_CHECK_PROGRAM, base + "/d/mp"}));
        EXPECT_FALSE(contains(free.out, "Held by the kernel")) << free.out;
    }
    // Mounted nowhere any more: the device is no longer held by the kernel.
    const Outcome idle = check(device);
    EXPECT_FALSE(contains(idle.out, "mounted at")) << idle.out;
}

TEST(KernelHoldsTest, ASwapFileIsKnownByItsIdentity) {
    if (!is_root() || ::access("/usr/sbin/swapon", X_OK) != 0) GTEST_SKIP() << "needs root and swapon";
    TempDir dir;
    const std::string swap = dir.path() + "/swap.img", alias = dir.path() + "/alias.img";
    ASSERT_EQ(
        run({"/bin/sh", "-c", "dd if=/dev/zero of=\"$0\" bs=1M count=8 2>/dev/null && chmod 600 \"$0\"", swap}).status,
        0);
    ASSERT_EQ(::link(swap.c_str(), alias.c_str()), 0);
    if (run({"/usr/sbin/mkswap", swap}).status != 0 || run({"/usr/sbin/swapon", swap}).status != 0)
        GTEST_SKIP() << "swapon refused here";
    const Outcome by_alias = check(alias);
    const Outcome released = run({QUORVEL_CHECK_PROGRAM, "--release=end", "--yes", alias});
    run({"/usr/sbin/swapoff", swap});
    EXPECT_EQ(by_alias.status, kLocked) << by_alias.out;
    EXPECT_TRUE(contains(by_alias.out, "Held by the kernel: swap\n")) << by_alias.out;
    EXPECT_EQ(released.status, kLocked);
    EXPECT_TRUE(contains(released.err, "in use by the kernel itself (swap)")) << released.err;
    const Outcome after = check(alias);
    EXPECT_FALSE(contains(after.out, "Held by the kernel")) << after.out;
}

// A listening socket holds the file it was bound to, whatever name it was
// bound by; a file bound anew is held by its new listener only.
TEST(SocketHoldsTest, TheListenerOfASocketsFileIsItsHolder) {
    TempDir dir;
    const std::string sock = dir.path() + "/app.sock";
    {
        Child listener({"--cwd", dir.path(), "--listen", "app.sock"});
        const Outcome o = check(sock);
        EXPECT_EQ(o.status, kLocked) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, listed(listener.pid()))) << o.out;

        // Taken away and bound again by another: only the new one holds it.
        ASSERT_EQ(::unlink(sock.c_str()), 0);
        Child second({"--listen", sock});
        const Outcome again = check(sock);
        EXPECT_EQ(again.status, kLocked) << again.out;
        EXPECT_TRUE(contains(again.out, listed(second.pid()))) << again.out;
        EXPECT_FALSE(contains(again.out, listed(listener.pid()))) << again.out;
    }
    // Nobody listens any more: the file is left, held by no one.
    ASSERT_TRUE(fs::exists(sock));
    const Outcome left = check(sock);
    EXPECT_FALSE(contains(left.out, "LOCKING PROCESSES")) << left.out;
    EXPECT_NE(left.status, kLocked) << left.out;
}

// A memfd has no name but its holders': the kernel's lease does not count
// its maker's own open, so the scan answers.
TEST(SocketHoldsTest, AMemfdIsHeldByTheProcessThatMadeIt) {
    Child maker({"--memfd", "100"});
    const std::string path = "/proc/" + std::to_string(maker.pid()) + "/fd/100";
    const Outcome o = check(path);
    EXPECT_EQ(o.status, kLocked) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, listed(maker.pid()))) << o.out;
}

// A path that this account may not look up is said as such, on standard
// error (or as JSON's error), exit 2; never "no such file".
TEST(PermissionDeniedTest, APathThatMayNotBeLookedUpIsSaidAsSuch) {
    TempDir dir;
    const std::string closed = dir.dir("closed");
    const std::string file = closed + "/report.txt";
    std::ofstream(file) << "figures";
    std::vector<std::string> as_other;
    if (is_root()) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
        // Root's own folder, closed to others; the check runs as nobody.
        ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
        as_other = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    } else {
        ASSERT_EQ(::chmod(closed.c_str(), 0), 0);  // closed even to its owner
    }
    const auto checked = [&](std::vector<std::string> args) {
        args.insert(args.begin(), QUORVEL_CHECK_PROGRAM);
        args.insert(args.begin(), as_other.begin(), as_other.end());
        return run(args);
    };
    const Outcome text = checked({file});
    const Outcome json = checked({"--json", file});
    const Outcome missing = checked({dir.path() + "/no such file"});
    ::chmod(closed.c_str(), 0700);
    EXPECT_EQ(text.status, 2);
    EXPECT_EQ(text.err, "Permission denied: " + file + "\n");
    EXPECT_EQ(text.out, "");
    EXPECT_EQ(json.status, 2);
    EXPECT_EQ(nlohmann::json::parse(json.out)["error"], "Permission denied: " + file) << json.out;
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "Please select a valid file or folder to analyze.\n");
}

}  // namespace
}  // namespace quorvel::testing
