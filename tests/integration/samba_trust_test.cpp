// A Samba server is known by what it is: a real smbd, its serving process
// switched to the client's account, is trusted and names its client on
// every run; a setuid program an ordinary user starts under the name smbd,
// with a configuration of theirs, is an ordinary process, and a check run
// as root does nothing that configuration asks. Root only; the client is an
// ordinary account, ann.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "hostile.h"
#include "samba_server.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

const passwd* ann() { return ::getpwnam("ann"); }

#define NEEDS_SAMBA_AND_ANN()                                            \
    if (!samba_here()) GTEST_SKIP() << "needs root, smbd and smbclient"; \
    if (ann() == nullptr) GTEST_SKIP() << "needs an ordinary account ann (useradd -m ann)"

const std::string kAnnsClient = "    Remote: ann from 127.0.0.1 over SMB\n";

// The serving process runs with ann's effective uid for her requests; its
// real and saved uid stay root's. Her client is named on every run.
TEST(SambaTrustTest, AServerServingAnOrdinaryUserIsTrustedOnEveryRun) {
    NEEDS_SAMBA_AND_ANN();
    SambaServer samba;
    samba.add_user("ann");
    samba.hold("ann");
    ASSERT_TRUE(wait_until([&] { return check(samba.file()).status == kLocked; }, 15s)) << "the client never opened it";
    for (int run = 0; run < 6; ++run) {
        const Outcome text = check(samba.file());
        EXPECT_TRUE(contains(text.out, kAnnsClient)) << "run " << run << ":\n" << text.out;
        EXPECT_FALSE(contains(text.out, "Samba")) << text.out;  // nothing of it unread
    }
}

// "force user = root": every open of the share runs as uid 0; the client is
// still ann, found by the serving process.
TEST(SambaTrustTest, ForceUserRootStillNamesTheClient) {
    NEEDS_SAMBA_AND_ANN();
    SambaServer samba("  force user = root");
    samba.add_user("ann");
    samba.hold("ann");
    ASSERT_TRUE(wait_until([&] { return check(samba.file()).status == kLocked; }, 15s)) << "the client never opened it";
    const Outcome text = check(samba.file());
    EXPECT_TRUE(contains(text.out, kAnnsClient)) << text.out;
    EXPECT_FALSE(contains(text.out, "uid 0")) << text.out;
}

// A client with nothing open: its serving process works in the share's
// folder, and the folder's report names the client for that process.
TEST(SambaTrustTest, AClientWithNoOpenFileIsNamedForTheServerInTheFolder) {
    NEEDS_SAMBA_AND_ANN();
    SambaServer samba;
    samba.add_user("ann");
    samba.connect("ann", "ls");
    Outcome text;
    ASSERT_TRUE(wait_until(
        [&] {
            text = check(samba.share());
            return contains(text.out, "    Name: smbd\n");
        },
        15s))
        << text.out;
    EXPECT_TRUE(contains(text.out, kAnnsClient)) << text.out;
}

// ann starts su through a link named smbd, working in a folder root then
// checks, with a configuration of hers whose lock directory is a folder of
// hers. root's check takes it for what it is: no Samba server, its
// configuration unread, nothing created where it points.
TEST(SambaTrustTest, ASetuidProgramCalledSmbdIsNoServer) {
    NEEDS_SAMBA_AND_ANN();
    if (::access("/usr/bin/su", X_OK) != 0) GTEST_SKIP() << "needs su";
    const passwd* user = ann();
    TempDir home(user->pw_dir);
    const std::string lock = home.dir("lock");
    const std::string config = home.path() + "/smb.conf";
    std::ofstream(config) << "[global]\n  lock directory = " << lock << "\n  state directory = " << lock
                          << "\n  cache directory = " << lock << "\n  private dir = " << lock << "\n";
    const std::string link = home.path() + "/smbd";
    ASSERT_EQ(::symlink("/usr/bin/su", link.c_str()), 0);
    for (const std::string& p : {home.path(), lock, config})
        ASSERT_EQ(::lchown(p.c_str(), user->pw_uid, user->pw_gid), 0);
    TempDir folder;
    // su waits for a password on its standard input, which the test keeps open.
    Child fake({"-c", "echo ready; cd \"$0\" && exec \"$1\" -s \"$2\"", folder.path(), link, config}, "/bin/sh",
               static_cast<int>(user->pw_uid));
    ASSERT_TRUE(
        wait_until([&] { return link_of("/proc/" + std::to_string(fake.pid()) + "/exe") == "/usr/bin/su"; }, 10s));
    const Outcome text = check(folder.path());
    EXPECT_TRUE(contains(text.out, "    Name: smbd\n")) << text.out;
    EXPECT_FALSE(contains(text.out, "Remote:")) << text.out;
    EXPECT_FALSE(contains(text.out, "Samba")) << text.out;
    EXPECT_TRUE(std::filesystem::is_empty(lock)) << "the check created files where ann's configuration points";
}

}  // namespace
}  // namespace quorvel::testing
