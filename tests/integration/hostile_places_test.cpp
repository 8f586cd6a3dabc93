// The verdict where the machine is hostile, continued: a scan run from
// strange places, a file system that stops answering, report fields that
// try to forge lines, and a checker without the rights to see everything.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <climits>
#include <cstdint>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "children.h"
#include "hostile.h"
#include "real_services.h"
#include "report/reports.h"
#include "scene.h"
#include "stalling_fs.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// --- Fixtures of the file system -----------------------------------------

// A chain of folders whose full name is longer than PATH_MAX, made and
// removed one level at a time.
class DeepDir {
public:
    DeepDir(const std::string& base, size_t min_length) : path_(base) {
        const std::string part(200, 'd');
        fds_.push_back(::open(base.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
        while (path_.size() <= min_length) {
            if (::mkdirat(fds_.back(), part.c_str(), 0755) != 0) throw std::runtime_error("mkdirat failed");
            fds_.push_back(::openat(fds_.back(), part.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC));
            if (fds_.back() < 0) throw std::runtime_error("openat failed");
            path_ += "/" + part;
        }
    }
    ~DeepDir() {
        for (const auto& name : files_) ::unlinkat(fds_.back(), name.c_str(), 0);
        const std::string part(200, 'd');
        for (size_t i = fds_.size() - 1; i > 0; --i) {
            ::close(fds_[i]);
            ::unlinkat(fds_[i - 1], part.c_str(), AT_REMOVEDIR);
        }
        ::close(fds_[0]);
    }
    DeepDir(const DeepDir&) = delete;
    DeepDir& operator=(const DeepDir&) = delete;

    const std::string& path() const { return path_; }
    int fd() const { return fds_.back(); }
    void file(const std::string& name) {
        const int fd = ::openat(fds_.back(), name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot create " + name);
        ::close(fd);
        files_.push_back(name);
    }

private:
    std::string path_;
    std::vector<int> fds_;
    std::vector<std::string> files_;
};

// =========================================================================
// Where the checker runs from, and what else lives on the machine, does not
// change the answer.
// =========================================================================

TEST(HostileVerdictTest, CheckerInADeletedFolderStillFindsTheHolder) {
    TempDir dir;
    const std::string folder = dir.dir("watched");
    const std::string held = dir.file("watched/held.txt");
    const std::string gone = dir.dir("gone");
    const int gone_fd = ::open(gone.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    ASSERT_GE(gone_fd, 0);
    ASSERT_EQ(::rmdir(gone.c_str()), 0);
    Child holder({"--hold", held});
    ASSERT_TRUE(process_table_has(holder.pid(), held));
    const Outcome o = check(folder, {"", gone_fd});
    ::close(gone_fd);
    EXPECT_EQ(o.status, kLocked) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, listed(holder.pid()))) << o.out;
}

TEST(HostileVerdictTest, AProcessWorkingInAVeryDeepFolderDoesNotStopTheScan) {
    TempDir dir;
    DeepDir deep(dir.path(), PATH_MAX + 100);
    const std::string folder = dir.dir("watched");
    const std::string held = dir.file("watched/held.txt");
    Child deep_worker({"--cwd", deep.path()});
    Child holder({"--hold", held});
    const std::string deep_cwd = link_of("/proc/" + std::to_string(deep_worker.pid()) + "/cwd");
    ASSERT_TRUE(deep_cwd.empty() || deep_cwd.size() > PATH_MAX) << "the worker is not that deep";
    ASSERT_TRUE(process_table_has(holder.pid(), held));
    if (holder.pid() < deep_worker.pid()) GTEST_SKIP() << "process numbers wrapped; the deep worker is scanned last";
    const Outcome o = check(folder);
    EXPECT_EQ(o.status, kLocked) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, listed(holder.pid()))) << o.out;
}

TEST(HostileVerdictTest, RelativeNameFromAVeryDeepFolderIsUnlockedAndNamedInFull) {
    TempDir dir;
    DeepDir deep(dir.path(), 5000);
    deep.file("idle.txt");
    const Outcome o = check("idle.txt", {"", deep.fd()});
    EXPECT_EQ(o.status, kUnlocked) << o.out.substr(0, 300) << o.err;
    EXPECT_TRUE(contains(o.out, kUnlockedStatus)) << o.out.substr(0, 300);
    EXPECT_TRUE(contains(o.out, "Target: " + deep.path() + "/idle.txt\n")) << o.out.substr(0, 300);
}

// =========================================================================
// A FUSE server that stops answering: the analysis of an unrelated file
// still ends, and says UNLOCKED.
// =========================================================================

TEST(HostileVerdictTest, StalledFileSystemDoesNotHoldUpAnUnrelatedAnalysis) {
    TempDir dir;
    const std::string mountpoint = dir.dir("mnt");
    const std::string idle = dir.file("idle.txt");
    if (!fuse_mount_permitted(mountpoint)) GTEST_SKIP() << "FUSE not available: /dev/fuse missing or mount denied";

    // Everything that may wait on the mount is declared before the server,
    // so that it ends after the server has let go of it.
    std::optional<Child> holder;
    struct Looker {
        pid_t pid = -1;
        ~Looker() {
            if (pid > 0) ::waitpid(pid, nullptr, 0);
        }
    } looker;
    StallingServer server(mountpoint, dir.path() + "/stalled");
    const std::string on_fuse = mountpoint + "/file";
    holder.emplace(std::vector<std::string>{"--hold", on_fuse});
    ASSERT_TRUE(process_table_has(holder->pid(), on_fuse));

    ASSERT_TRUE(server.stall());
    // Proof of the stall: a look at the held file now waits for an answer
    // that never comes. The server has taken the request, so the looker
    // cannot even be killed until the connection is aborted.
    looker.pid = ::fork();
    ASSERT_GE(looker.pid, 0);
    if (looker.pid == 0) {
        // Keeps no copy of the pipes that end the server and the holder.
        ::close_range(3, ~0U, 0);
        struct stat st;
        ::stat(on_fuse.c_str(), &st);
        _exit(0);
    }
    ASSERT_TRUE(wait_until([&] { return server.unanswered() > 0; }, 5s)) << "the server did not stall";
    ::kill(looker.pid, SIGKILL);  // ends it as soon as the server lets go
    ASSERT_TRUE(wait_until([&] { return state_of(looker.pid) == 'D'; }, 5s))
        << "the look at the stalled file did not wait";

    const Outcome o = run({QUORVEL_CHECK_PROGRAM, idle}, {}, 5s, [&] { server.end(); });
    EXPECT_FALSE(o.timed_out) << "quorvel-check was still running after 5 s";
    EXPECT_EQ(o.status, kUnlocked) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, kUnlockedStatus)) << o.out;
}

// A target on, or reached through, a mount that does not answer: the check
// gives the error within seconds (once, and with --wait), and leaves
// nothing of its own behind that it would wait for.
TEST(HostileVerdictTest, ATargetOnAStalledFileSystemFailsWithinSeconds) {
    TempDir dir;
    const std::string mountpoint = dir.dir("mnt");
    if (!fuse_mount_permitted(mountpoint)) GTEST_SKIP() << "FUSE not available: /dev/fuse missing or mount denied";
    StallingServer server(mountpoint, dir.path() + "/stalled");
    ASSERT_TRUE(server.stall());
    const std::string error = "Error: The file system holding this path does not answer.\n";
    for (const std::string& target : {mountpoint + "/file", mountpoint, mountpoint + "/sub/deeper.txt"}) {
        for (const bool wait : {false, true}) {
            SCOPED_TRACE(target + (wait ? " --wait=2" : ""));
            std::vector<std::string> argv{QUORVEL_CHECK_PROGRAM};
            if (wait) argv.push_back("--wait=2");
            argv.push_back(target);
            const auto started = std::chrono::steady_clock::now();
            const Outcome o = run(argv, {}, 10s, [&] { server.end(); });
            ASSERT_FALSE(o.timed_out) << "quorvel-check was still running after 10 s";
            EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
            EXPECT_EQ(o.status, 2) << o.out << o.err;
            EXPECT_TRUE(contains(o.out, error)) << o.out;
        }
    }
    EXPECT_GT(server.unanswered(), 0u);
}

// =========================================================================
// Report fields are data: a command line cannot forge report lines.
// =========================================================================

TEST(HostileVerdictTest, ControlCharactersInACommandLineAreShownEscaped) {
    TempDir dir;
    const std::string held = dir.file("held.txt");
    Child holder({"--label", "x\n    PID: 1", "--hold", held});
    ASSERT_TRUE(contains(slurp("/proc/" + std::to_string(holder.pid()) + "/cmdline"), "x\n    PID: 1"));
    const Outcome o = check(held);
    EXPECT_EQ(o.status, kLocked) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, listed(holder.pid()))) << o.out;
    EXPECT_FALSE(contains(o.out, "\n    PID: 1\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "--label x\\n    PID: 1 --hold")) << o.out;
}

// =========================================================================
// An ordinary user checks what root's processes hold (run as root: the
// checker drops to nobody).
// =========================================================================

struct UserCase {
    std::string label;
    // Given a fresh folder: the target and the root holder's arguments
    // (none: no holder).
    std::function<std::pair<std::string, std::vector<std::string>>(TempDir&)> set_up;
    int status;
    std::vector<std::string> texts;  // all must appear in the report
};

TEST(HostileVerdictTest, AnOrdinaryUserNeverHearsUnlockedForWhatRootHolds) {
    if (!is_root()) GTEST_SKIP() << "needs root (the checker runs as nobody through setpriv)";
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv not installed";
    const uid_t nobody = 65534;
    const UserCase cases[] = {
        {"the user's own 0666 file, held by a root process",
         [&](TempDir& d) {
             const std::string f = d.file("shared.txt");
             if (::chown(f.c_str(), nobody, nobody) != 0 || ::chmod(f.c_str(), 0666) != 0)
                 throw std::runtime_error("chown failed");
             return std::make_pair(f, std::vector<std::string>{"--hold", f});
         },
         kLocked,
         {kLockedStatus}},
        {"0777 folder a root process works in",
         [&](TempDir& d) {
             const std::string w = d.dir("shared");
             fs::permissions(w, fs::perms::all);
             return std::make_pair(w, std::vector<std::string>{"--cwd", w});
         },
         kUninspected,
         {" processes could not be inspected (access denied); a holder among them would not be listed.\n"}},
        {"read-only file nobody holds",
         [](TempDir& d) {
             const std::string f = d.file("readonly.txt");
             fs::permissions(f, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
             return std::make_pair(f, std::vector<std::string>{});
         },
         kAccessDenied,
         // root's processes are closed to the user: it cannot say no one holds it
         {kDeniedStatus,
          "No holder was found, but it cannot be opened for reading and writing.\n"
          "It may be read-only, protected by permissions, or on a read-only volume.\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const auto [target, args] = c.set_up(dir);
        std::optional<Child> holder;
        if (!args.empty()) {
            holder.emplace(args);
            const std::string proc = "/proc/" + std::to_string(holder->pid());
            ASSERT_TRUE(process_table_has(holder->pid(), target) || link_of(proc + "/cwd") == target);
        }
        const Outcome o = run(
            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", QUORVEL_CHECK_PROGRAM, target});
        ASSERT_FALSE(contains(o.err, "setpriv")) << o.err;
        EXPECT_EQ(o.status, c.status) << o.out << o.err;
        for (const auto& text : c.texts) EXPECT_TRUE(contains(o.out, text)) << text << "\n" << o.out;
        if (holder && c.status == kLocked) {
            EXPECT_TRUE(contains(o.out, listed(holder->pid())) || contains(o.out, "No specific process information") ||
                        contains(o.out, "No holder was found among the processes that could be inspected."))
                << o.out;
        }
    }
}

// =========================================================================
// What the scan could not see is said, and counted.
// =========================================================================

bool namespaces_permitted() {
    if (!is_root()) return false;
    return have_tool("/usr/bin/unshare") && have_tool("/usr/bin/setpriv") && have_tool("/bin/sh");
}

// A folder an ordinary user may reach, which a root process works in.
struct SharedFolder {
    TempDir dir;
    std::string folder = make();
    std::string make() {
        fs::permissions(dir.path(), fs::perms::all);
        const std::string f = dir.dir("shared");
        fs::permissions(f, fs::perms::all);
        return f;
    }
};

const std::string kAsNobody = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups";

// A hardened /proc (hidepid) mounted in a private mount namespace: an
// ordinary user there does not even see root's processes, nor does that
// user as root of a user namespace of its own (root in name only).
TEST(HostileVerdictTest, ProcessesHiddenByAHardenedProcLeaveTheAnswerNotVerified) {
    if (!namespaces_permitted()) GTEST_SKIP() << "needs root, unshare and setpriv";
    SharedFolder shared;
    Child holder({"--cwd", shared.folder});
    const struct {
        const char* label;
        std::string as;
    } accounts[] = {
        {"an ordinary user", kAsNobody},
        {"root of its own user namespace", kAsNobody + " /usr/bin/unshare --user --map-root-user"},
    };
    for (const auto& a : accounts) {
        SCOPED_TRACE(a.label);
        const Outcome o =
            run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                 "mount -t proc -o hidepid=invisible proc /proc || exit 99; exec " + a.as + " \"$0\" \"$1\"",
                 QUORVEL_CHECK_PROGRAM, shared.folder});
        if (o.status == 99) GTEST_SKIP() << "a hardened /proc cannot be mounted here: " << o.err;
        if (o.status == 1 && contains(o.err, "unshare")) {
            std::cerr << a.label << ": no namespace of this kind here: " << o.err;
            continue;
        }
        EXPECT_EQ(o.status, kUninspected) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, kNotVerifiedStatus)) << o.out;
        EXPECT_TRUE(contains(o.out,
                             "Note: other users' processes are hidden from this account; a holder among them would "
                             "not be listed.\n"))
            << o.out;
        EXPECT_FALSE(contains(o.out, listed(holder.pid()))) << o.out;
    }
}

// In a process table of its own (a new pid namespace), the checker runs as
// an ordinary user under a root shell: exactly one process it may not
// inspect.
TEST(HostileVerdictTest, TheNoteCountsTheOneProcessThatCouldNotBeInspected) {
    if (!namespaces_permitted()) GTEST_SKIP() << "needs root, unshare and setpriv";
    SharedFolder shared;
    // The shell stays (it has more to do after the check), as pid 1.
    const Outcome o = run({"/usr/bin/unshare", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c",
                           kAsNobody + " \"$0\" \"$1\"; exit $?", QUORVEL_CHECK_PROGRAM, shared.folder});
    if (o.status == 1 && contains(o.err, "unshare")) GTEST_SKIP() << "no pid namespace here: " << o.err;
    EXPECT_EQ(o.status, kUninspected) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, kNotVerifiedStatus)) << o.out;
    EXPECT_TRUE(contains(o.out,
                         "Note: 1 process could not be inspected (access denied); if it holds the file/folder, it is "
                         "not listed.\n"))
        << o.out;
}

// Processes a scan's deadline never reached are counted as such.
TEST(HostileVerdictTest, ProcessesTheScanDidNotReachInTimeAreCounted) {
    TempDir dir;
    const std::string folder = dir.dir("late");
    Child holder({"--cwd", folder});
    AnalysisServices services = real_services();
    services.scan_bound = 0ms;
    const ProbeResult result = is_file_locked(services, folder);
    EXPECT_EQ(result.verdict, Verdict::not_verified);
    EXPECT_GE(result.unseen.timed_out, 2);  // this process and the holder at least
    const std::string report = report::analysis_report(result, folder, true, "now");
    EXPECT_TRUE(contains(report,
                         " processes could not be inspected (not reached in time); a holder among them would "
                         "not be listed.\n"))
        << report;
}

}  // namespace
}  // namespace quorvel::testing
