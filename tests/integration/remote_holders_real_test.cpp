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
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

bool answers(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0;
    ::close(fd);
    return ok;
}

// Every process whose command line names `text` (the server's private
// configuration): the server and the processes it started per client.
std::vector<pid_t> processes_naming(const std::string& text) {
    std::vector<pid_t> out;
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    while (const dirent* e = ::readdir(proc.get())) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == ::getpid()) continue;
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        const std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (cmdline.find(text) != std::string::npos) out.push_back(pid);
    }
    return out;
}

class SambaServer {
public:
    SambaServer() {
        const std::string d = dir_.path();
        for (const char* sub : {"lock", "state", "cache", "private", "run", "ncalrpc", "share"}) dir_.dir(sub);
        config_ = d + "/smb.conf";
        file_ = dir_.path() + "/share/budget.txt";
        std::ofstream(file_) << "figures";
        std::mt19937 pick(static_cast<unsigned>(::getpid()));
        for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
            const int port = 20000 + static_cast<int>(pick() % 30000);
            write_config(port);
            if (attempt == 0) {
                const Outcome added = run(
                    {"/bin/sh", "-c", "printf 'pw-of-test\\npw-of-test\\n' | smbpasswd -c \"$0\" -a -s root", config_});
                if (added.status != 0) throw std::runtime_error("smbpasswd: " + added.out + added.err);
            }
            server_ = std::make_unique<Child>(
                std::vector<std::string>{
                    "-c", "echo ready; exec smbd -s \"$0\" --foreground --no-process-group </dev/null >/dev/null 2>&1",
                    config_},
                "/bin/sh");
            if (wait_until([&] { return answers(port) || server_->exited(); }, 15s) && answers(port)) port_ = port;
            else server_.reset();
        }
        if (port_ == 0) throw std::runtime_error("smbd did not start");
    }
    ~SambaServer() {
        client_.reset();
        for (pid_t pid : processes_naming(config_)) ::kill(pid, SIGKILL);
        server_.reset();
    }
    // A client that opens the file and keeps it open while its connection lives.
    void hold() {
        client_ = std::make_unique<Child>(
            std::vector<std::string>{
                "-c",
                "echo ready; { echo 'open budget.txt'; cat; } | smbclient //127.0.0.1/share -p \"$0\" "
                "-U root%pw-of-test >/dev/null 2>&1",
                std::to_string(port_)},
            "/bin/sh");
    }
    std::string status_json() const { return run({"/usr/bin/smbstatus", "--json", "-s", config_}).out; }
    const std::string& file() const { return file_; }

private:
    void write_config(int port) {
        const std::string d = dir_.path();
        std::ofstream(config_) << "[global]\n  server role = standalone server\n  smb ports = " << port
                               << "\n  interfaces = 127.0.0.1\n  bind interfaces only = yes\n  lock directory = " << d
                               << "/lock\n  state directory = " << d << "/state\n  cache directory = " << d
                               << "/cache\n  private dir = " << d << "/private\n  pid directory = " << d
                               << "/run\n  ncalrpc dir = " << d << "/ncalrpc\n  log file = " << d
                               << "/log.%m\n  passdb backend = tdbsam:" << d
                               << "/private/passdb.tdb\n  load printers = no\n  printing = bsd\n  printcap name = "
                                  "/dev/null\n  disable spoolss = yes\n  server min protocol = SMB2\n[share]\n  path = "
                               << d << "/share\n  read only = no\n";
    }

    TempDir dir_;
    std::string config_, file_;
    int port_ = 0;
    std::unique_ptr<Child> server_, client_;
};

bool samba_here() {
    return is_root() && ::access("/usr/sbin/smbd", X_OK) == 0 && ::access("/usr/bin/smbclient", X_OK) == 0;
}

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
