// Holders no process list names by itself, for real: a Samba server of the
// test's own on 127.0.0.1 with a client that keeps a file open, a loop
// device and a swap file. Root only (smbd, losetup and swapon need it).
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "children.h"
#include "hostile.h"
#include "samba_server.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// The server's process is the holder, named with the user and machine it
// serves; ending it disconnects that client and frees the file.
TEST(RealSambaTest, TheServersProcessIsNamedWithItsClientAndEndingItFreesTheFile) {
    if (!samba_here()) GTEST_SKIP() << "needs root, smbd and smbclient";
    SambaServer samba;
    samba.hold();
    ASSERT_TRUE(wait_until([&] { return check(samba.file()).status == kLocked; }, 15s)) << "the client never opened it";

    const Outcome text = check(samba.file());
    EXPECT_TRUE(contains(text.out, "    Name: smbd\n")) << text.out;
    EXPECT_TRUE(contains(text.out, "    Remote: root from 127.0.0.1 over SMB\n")) << text.out;

    const Outcome json = run({QUORVEL_CHECK_PROGRAM, "--json", samba.file()});
    const auto doc = nlohmann::json::parse(json.out);
    ASSERT_EQ(doc["holders"].size(), 1u) << json.out;
    const auto& holder = doc["holders"][0];
    EXPECT_EQ(holder["name"], "smbd");
    EXPECT_EQ(holder["remote"]["user"], "root");
    EXPECT_EQ(holder["remote"]["address"], "127.0.0.1");
    EXPECT_EQ(holder["remote"]["protocol"], "smb");

    const Outcome released = run({QUORVEL_CHECK_PROGRAM, "--release=end", "--yes", samba.file()});
    EXPECT_TRUE(contains(released.out, "Status: UNLOCKED")) << released.out << released.err;
    const auto after = nlohmann::json::parse(samba.status_json());
    EXPECT_TRUE(after["open_files"].empty()) << after.dump();
    EXPECT_TRUE(after["sessions"].empty()) << "the client is still connected: " << after.dump();
}

// The kernel's own uses hold a file that no process has open: they are
// named, and a release ends nothing.
TEST(RealKernelUsesTest, ALoopDeviceAndASwapFileHoldTheirFiles) {
    if (!is_root()) GTEST_SKIP() << "needs root";
    TempDir dir;
    const std::string image = dir.path() + "/disk.img";
    ASSERT_EQ(
        run({"/bin/sh", "-c", "dd if=/dev/zero of=\"$0\" bs=1M count=8 2>/dev/null && chmod 600 \"$0\"", image}).status,
        0);
    const Outcome loop = run({"/usr/sbin/losetup", "-f", "--show", image});
    if (loop.status != 0) GTEST_SKIP() << "no loop device here: " << loop.err;
    const std::string device = loop.out.substr(0, loop.out.find('\n'));
    const Outcome text = check(image);
    // Another name of the same file: the device tells its backing file's
    // identity.
    const std::string alias = dir.path() + "/alias.img";
    ASSERT_EQ(::link(image.c_str(), alias.c_str()), 0);
    const Outcome by_identity = check(alias);
    const Outcome refused = run({QUORVEL_CHECK_PROGRAM, "--release=end", "--yes", image});
    run({"/usr/sbin/losetup", "-d", device});
    EXPECT_EQ(text.status, kLocked) << text.out;
    EXPECT_TRUE(contains(text.out, "Held by the kernel: loop device " + device + "\n")) << text.out;
    EXPECT_TRUE(contains(by_identity.out, "Held by the kernel: loop device " + device + "\n")) << by_identity.out;
    EXPECT_EQ(refused.status, kLocked);
    EXPECT_TRUE(contains(refused.err, "in use by the kernel itself (loop device " + device + ")")) << refused.err;

    if (run({"/usr/sbin/mkswap", image}).status != 0 || run({"/usr/sbin/swapon", image}).status != 0)
        GTEST_SKIP() << "swapon refused here";
    const Outcome swap = check(image);
    run({"/usr/sbin/swapoff", image});
    EXPECT_EQ(swap.status, kLocked) << swap.out;
    EXPECT_TRUE(contains(swap.out, "Held by the kernel: swap\n")) << swap.out;
}

}  // namespace
}  // namespace quorvel::testing
