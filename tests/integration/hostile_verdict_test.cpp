// The verdict where the machine is hostile: holders the ordinary per-process
// look misses, names that are not what they seem, a scan run from strange
// places, a file system that stops answering, and a checker without the
// rights to see everything. Each case first proves, from /proc, that the
// condition it sets up really exists, then asks quorvel-check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/io_uring.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "children.h"
#include "real_services.h"
#include "report/reports.h"
#include "scene.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kUnlocked = 0, kLocked = 1, kAccessDenied = 3, kUninspected = 4;
const std::string kUnlockedStatus = "Status: UNLOCKED ✅\n";
const std::string kLockedStatus = "Status: LOCKED ❌\n";
const std::string kDeniedStatus = "Status: ACCESS DENIED ⛔\n";
const std::string kNotVerifiedStatus = "Status: NOT VERIFIED ❔\n";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string listed(pid_t pid) { return "    PID: " + std::to_string(pid) + "\n"; }

// Every process a report lists.
std::set<pid_t> listed_pids(const std::string& report) {
    std::set<pid_t> pids;
    const std::string mark = "\n    PID: ";
    for (size_t at = report.find(mark); at != std::string::npos; at = report.find(mark, at + 1))
        pids.insert(static_cast<pid_t>(std::stol(report.substr(at + mark.size()))));
    return pids;
}

struct Outcome {
    pid_t pid = -1;
    int status = -1;
    bool timed_out = false;
    std::string out, err;
};

// Where a program runs: the test's own folder, a folder by name, or one by
// descriptor (too deep, or already deleted, for a name). A descriptor is an
// open folder of the test's own, so it is used only where that cannot
// matter.
struct WorkingDir {
    std::string path;
    int fd = -1;
};

// Runs `argv` (the program first) with its output streams in files, in
// `where`. A run past `deadline` is killed; `on_timeout` then runs before
// the wait for its end (to release whatever it is stuck on).
Outcome run(const std::vector<std::string>& argv, const WorkingDir& where = {},
            std::chrono::milliseconds deadline = 60s, const std::function<void()>& on_timeout = {}) {
    TempDir streams;
    const std::string out = streams.path() + "/out", err = streams.path() + "/err";
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out_fd < 0 || err_fd < 0 || null_fd < 0) throw std::runtime_error("cannot open the output files");
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(null_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        if (where.fd >= 0 && ::fchdir(where.fd) != 0) _exit(126);
        if (!where.path.empty() && ::chdir(where.path.c_str()) != 0) _exit(126);
        ::execv(args[0], args.data());
        _exit(127);
    }
    ::close(out_fd);
    ::close(err_fd);
    ::close(null_fd);
    Outcome outcome;
    outcome.pid = pid;
    int status = 0;
    if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, deadline)) {
        outcome.timed_out = true;
        ::kill(pid, SIGKILL);
        if (on_timeout) on_timeout();
        ::waitpid(pid, &status, 0);
    }
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
}

Outcome check(const std::string& path, const WorkingDir& where = {}) {
    return run({QUORVEL_CHECK_PROGRAM, path}, where);
}

bool is_root() { return ::geteuid() == 0; }

// The answer for a target nobody holds and no kernel witness settles:
// UNLOCKED, or NOT VERIFIED where some process hides its files even from us.
void expect_free(const Outcome& o) {
    const int status = unwitnessed_unlocked_status();
    EXPECT_EQ(o.status, status) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, status == kUnlocked ? kUnlockedStatus : kNotVerifiedStatus)) << o.out;
}

// --- What /proc says about a process -------------------------------------

std::string link_of(const std::string& path) {
    std::error_code ec;
    const fs::path target = fs::read_symlink(path, ec);
    return ec ? std::string() : target.string();
}

std::vector<std::string> task_dirs(pid_t pid) {
    std::vector<std::string> dirs;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec))
        dirs.push_back(e.path().string());
    return dirs;
}

// Targets of the descriptors under `dir` (a /proc/PID or /proc/PID/task/TID).
std::set<std::string> fd_targets(const std::string& dir) {
    std::set<std::string> targets;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir + "/fd", ec)) targets.insert(link_of(e.path().string()));
    return targets;
}

bool process_table_has(pid_t pid, const std::string& path) {
    return fd_targets("/proc/" + std::to_string(pid)).count(path) > 0;
}

bool some_task_has(pid_t pid, const std::string& path) {
    for (const auto& t : task_dirs(pid))
        if (fd_targets(t).count(path) > 0) return true;
    return false;
}

bool some_task_works_in(pid_t pid, const std::string& dir) {
    for (const auto& t : task_dirs(pid))
        if (link_of(t + "/cwd") == dir) return true;
    return false;
}

char state_of(pid_t pid) {
    const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

bool maps_mention(pid_t pid, const std::string& text) {
    for (const auto& t : task_dirs(pid))
        if (contains(slurp(t + "/maps"), text)) return true;
    return false;
}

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

// A mount that is taken away (lazily) at the end, whatever happens.
struct MountGuard {
    std::string target;
    ~MountGuard() {
        if (!target.empty()) ::umount2(target.c_str(), MNT_DETACH);
    }
};

bool bind_mount(const std::string& from, const std::string& to) {
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool io_uring_permitted() {
    io_uring_params params{};
    const long fd = ::syscall(__NR_io_uring_setup, 1, &params);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
}

// =========================================================================
// Holders the leader's own /proc entries do not show. Every process in
// `holders` keeps `target` in use: the verdict is LOCKED and each of them is
// listed.
// =========================================================================

struct HolderCase {
    std::string label;
    bool needs_root;
    // Returns the target and the holders' arguments, given a fresh scene
    // (none: the kernel itself holds it, and nobody is listed).
    std::function<std::pair<std::string, std::vector<std::vector<std::string>>>(Scene&)> set_up;
    // Confirms from /proc that the holder really is in that state.
    std::function<bool(const std::vector<pid_t>&, const std::string&)> really;
    std::vector<std::string> options = {};  // quorvel-check's, before the target
    std::vector<std::string> texts = {};    // more that the report must say
};

TEST(HostileVerdictTest, EveryKindOfHolderIsFoundAndListed) {
    const HolderCase cases[] = {
        {"open descriptor", false,
         [](Scene& d) {
             const std::string f = d.file("open.txt");
             return std::make_pair(f, std::vector<std::vector<std::string>>{{"--hold", f}});
         },
         [](const std::vector<pid_t>& p, const std::string& f) { return process_table_has(p[0], f); }},
        {"mapping only", false,
         [](Scene& d) {
             const std::string f = d.file("mapped.bin");
             return std::make_pair(f, std::vector<std::vector<std::string>>{{"--map", f}});
         },
         [](const std::vector<pid_t>& p, const std::string& f) {
             return !process_table_has(p[0], f) && contains(slurp("/proc/" + std::to_string(p[0]) + "/maps"), f);
         }},
        {"main thread exited, another thread keeps the descriptor", false,
         [](Scene& d) {
             const std::string f = d.file("leader.txt");
             return std::make_pair(f, std::vector<std::vector<std::string>>{{"--hold", f, "--leader-exits"}});
         },
         [](const std::vector<pid_t>& p, const std::string& f) {
             return wait_until([&] { return state_of(p[0]) == 'Z'; }, 5s) && !process_table_has(p[0], f) &&
                    some_task_has(p[0], f);
         }},
        {"thread with its own file table", false,
         [](Scene& d) {
             const std::string f = d.file("unshared.txt");
             return std::make_pair(f, std::vector<std::vector<std::string>>{{"--thread-hold", f}});
         },
         [](const std::vector<pid_t>& p, const std::string& f) {
             return !process_table_has(p[0], f) && some_task_has(p[0], f);
         }},
        {"thread with its own working folder", false,
         [](Scene& d) {
             const std::string w = d.dir("thread cwd");
             return std::make_pair(w, std::vector<std::vector<std::string>>{{"--thread-cwd", w}});
         },
         [](const std::vector<pid_t>& p, const std::string& w) {
             return link_of("/proc/" + std::to_string(p[0]) + "/cwd") != w && some_task_works_in(p[0], w);
         }},
        {"FIFO held by a reader and a writer", false,
         [](Scene& d) {
             const std::string f = d.path() + "/pipe";
             if (::mkfifo(f.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
             return std::make_pair(f, std::vector<std::vector<std::string>>{{"--hold", f}, {"--hold-write", f}});
         },
         [](const std::vector<pid_t>& p, const std::string& f) {
             return process_table_has(p[0], f) && process_table_has(p[1], f);
         }},
        {"/dev/null", false,
         [](Scene&) {
             return std::make_pair(std::string("/dev/null"),
                                   std::vector<std::vector<std::string>>{{"--hold", "/dev/null"}});
         },
         [](const std::vector<pid_t>& p, const std::string& f) { return process_table_has(p[0], f); }},
        {"folder that is a process's root", true,
         [](Scene& d) {
             const std::string r = d.dir("jail");
             return std::make_pair(r, std::vector<std::vector<std::string>>{{"--cwd", "/", "--chroot", r}});
         },
         [](const std::vector<pid_t>& p, const std::string& r) {
             const std::string proc = "/proc/" + std::to_string(p[0]);
             return link_of(proc + "/root") == r && link_of(proc + "/cwd") == "/";
         }},
        {"subfolder bound elsewhere, worked in and held through that name", true,
         [](Scene& d) {
             const std::string folder = d.dir("project"), sub = d.dir("project/sub"), view = d.dir("view");
             d.file("project/sub/x.txt");
             if (!d.bind(sub, view)) return std::make_pair(folder, std::vector<std::vector<std::string>>{});
             return std::make_pair(folder,
                                   std::vector<std::vector<std::string>>{{"--cwd", view}, {"--hold", view + "/x.txt"}});
         },
         [](const std::vector<pid_t>& p, const std::string& folder) {
             const std::string view = fs::path(folder).parent_path().string() + "/view";
             return link_of("/proc/" + std::to_string(p[0]) + "/cwd") == view &&
                    process_table_has(p[1], view + "/x.txt");
         }},
        {"subfolder bound in a private mount namespace, as a container's volume", true,
         [](Scene& d) {
             const std::string folder = d.dir("project"), sub = d.dir("project/sub"), vol = d.dir("volume");
             d.file("project/sub/x.txt");
             return std::make_pair(
                 folder, std::vector<std::vector<std::string>>{{"--bind-private", sub, vol, "--cwd", vol},
                                                               {"--bind-private", sub, vol, "--hold", vol + "/x.txt"}});
         },
         [](const std::vector<pid_t>& p, const std::string& folder) {
             // Seen from here, the volume is an empty folder: the bind
             // exists in the holders' namespaces only.
             const std::string vol = fs::path(folder).parent_path().string() + "/volume";
             const std::string proc = "/proc/" + std::to_string(p[0]);
             return fs::is_empty(vol) && link_of(proc + "/ns/mnt") != link_of("/proc/self/ns/mnt") &&
                    link_of(proc + "/cwd") == vol && process_table_has(p[1], vol + "/x.txt");
         }},
        {"file only mapped through an overlay mount, its descriptor closed", true,
         [](Scene& d) {
             const std::string lower = d.dir("lower"), upper = d.dir("upper"), work = d.dir("work");
             const std::string merged = d.dir("merged");
             d.file("lower/lib.so", std::string(8192, 'x'));
             if (!d.mount_overlay(lower, upper, work, merged))
                 return std::make_pair(merged, std::vector<std::vector<std::string>>{});
             return std::make_pair(merged + "/lib.so",
                                   std::vector<std::vector<std::string>>{{"--map", merged + "/lib.so"}});
         },
         [](const std::vector<pid_t>& p, const std::string& f) {
             return !process_table_has(p[0], f) && contains(slurp("/proc/" + std::to_string(p[0]) + "/maps"), f);
         }},
        {"a fresh descriptor every millisecond, waited on for 2 s",
         false,
         [](Scene& d) {
             const std::string folder = d.dir("busy");
             const std::string f = d.file("busy/log.txt");
             return std::make_pair(folder, std::vector<std::vector<std::string>>{{"--churn", f}});
         },
         [](const std::vector<pid_t>& p, const std::string& folder) {
             return wait_until([&] { return some_task_has(p[0], folder + "/log.txt"); }, 5s);
         },
         {"--wait=2"}},
        {"block device with a mounted file system, held by no process",
         true,
         [](Scene& d) {
             const std::string device = d.mount_loop_device(d.dir("mnt"));
             return std::make_pair(device, std::vector<std::vector<std::string>>{});
         },
         [](const std::vector<pid_t>&, const std::string& device) {
             return contains(slurp("/proc/self/mountinfo"), " " + device + " ");
         },
         {},
         {"No specific process information available.\n"}},
    };
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_root && !is_root()) {
            skipped.push_back(c.label + " (needs root)");
            continue;
        }
        Scene scene;
        const auto [target, holder_args] = c.set_up(scene);
        if (!scene.skip.empty()) {
            skipped.push_back(c.label + " (" + scene.skip + ")");
            continue;
        }
        std::vector<std::unique_ptr<Child>> holders;
        std::vector<pid_t> pids;
        for (const auto& args : holder_args) {
            holders.push_back(std::make_unique<Child>(args));
            pids.push_back(holders.back()->pid());
        }
        ASSERT_TRUE(c.really(pids, target)) << "the fixture did not reach its state";
        std::vector<std::string> argv{QUORVEL_CHECK_PROGRAM};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(target);
        const Outcome o = run(argv);
        EXPECT_EQ(o.status, kLocked) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, kLockedStatus)) << o.out;
        for (const pid_t pid : pids) EXPECT_TRUE(contains(o.out, listed(pid))) << "holder " << pid << "\n" << o.out;
        for (const auto& text : c.texts) EXPECT_TRUE(contains(o.out, text)) << text << "\n" << o.out;
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.size() << " case(s) skipped, first: " << skipped.front();
}

// =========================================================================
// Other names of the same file: the verdict is about the file the kernel
// reaches, however its holder named it.
// =========================================================================

struct AliasCase {
    std::string label;
    bool needs_mount;
    // Given a fresh folder: the target as typed, the file the holder opens
    // (by the name it uses), and the target the report must name.
    std::function<std::tuple<std::string, std::string, std::string>(TempDir&, MountGuard&)> set_up;
};

TEST(HostileVerdictTest, AHolderThroughAnotherNameStillLocks) {
    const AliasCase cases[] = {
        {"file of the folder held through a bind mount of it", true,
         [](TempDir& d, MountGuard& guard) {
             const std::string folder = d.dir("data"), view = d.dir("view");
             d.file("data/held.txt");
             if (!bind_mount(folder, view)) return std::make_tuple(std::string(), std::string(), std::string());
             guard.target = view;
             return std::make_tuple(folder, view + "/held.txt", folder);
         }},
        {"'..' after a symbolic link", false,
         [](TempDir& d, MountGuard&) {
             d.dir("real/sub");
             d.dir("other");
             const std::string held = d.file("real/target");
             fs::create_directory_symlink("../real/sub", d.path() + "/other/linkdir");
             return std::make_tuple(d.path() + "/other/linkdir/../target", held, held);
         }},
    };
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        MountGuard guard;
        const auto [typed, held, named] = c.set_up(dir, guard);
        if (c.needs_mount && guard.target.empty()) {
            skipped.push_back(c.label + " (mount not permitted)");
            continue;
        }
        Child holder({"--hold", held});
        ASSERT_TRUE(process_table_has(holder.pid(), held));
        const Outcome o = check(typed);
        EXPECT_EQ(o.status, kLocked) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, "Target: " + named + "\n")) << o.out;
        EXPECT_TRUE(contains(o.out, listed(holder.pid()))) << o.out;
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.front();
}

// =========================================================================
// What only looks like a hold of the target: names that read like paths
// below the folder, an old folder of the same name, a descriptor that only
// names the file. Their processes are not holders.
// =========================================================================

struct LookAlikeCase {
    std::string label;
    bool needs_root;
    // Given a fresh scene: the target, the holder's arguments, and the
    // folder the checker runs in (empty: the test's own). A checker that
    // works in the folder is never a holder of it.
    std::function<std::tuple<std::string, std::vector<std::string>, std::string>(Scene&)> set_up;
    // Brings the holder into its state where needed, and confirms it.
    std::function<bool(Scene&, pid_t, const std::string&)> really;
    bool witnessed = false;     // a file the kernel's lease settles: UNLOCKED whatever is unseen
    bool fuser_agrees = false;  // fuser does not list the holder either
};

// True when fuser lists `pid` as a user of `path`.
bool fuser_lists(const std::string& path, pid_t pid) {
    std::string out;
    run_tool({"/usr/bin/fuser", path}, &out);
    std::istringstream words(out);
    for (std::string word; words >> word;)
        if (word == std::to_string(pid)) return true;
    return false;
}

TEST(HostileVerdictTest, WhatOnlyLooksLikeAHoldIsNone) {
    const LookAlikeCase cases[] = {
        {"an io_uring in a process while the checker works in the folder", false,
         [](Scene& d) {
             const std::string folder = d.dir("work");
             if (!io_uring_permitted()) d.skip = "io_uring not permitted";
             return std::make_tuple(folder, std::vector<std::string>{"--io-uring"}, folder);
         },
         [](Scene&, pid_t pid, const std::string&) {
             return fd_targets("/proc/" + std::to_string(pid)).count("anon_inode:[io_uring]") > 0 &&
                    maps_mention(pid, "anon_inode:[io_uring]");
         }},
        {"a held deleted file Y beside an empty folder named 'Y (deleted)'", false,
         [](Scene& d) {
             const std::string folder = d.dir("Y (deleted)");
             const std::string y = d.file("Y");
             return std::make_tuple(folder, std::vector<std::string>{"--hold", y}, std::string());
         },
         [](Scene&, pid_t pid, const std::string& folder) {
             // The held file is removed only now, so that its descriptor's
             // name reads exactly "<folder>", the folder's own name.
             const std::string y = folder.substr(0, folder.size() - std::string(" (deleted)").size());
             return ::unlink(y.c_str()) == 0 && process_table_has(pid, folder) && fs::is_directory(folder) &&
                    fs::is_empty(folder);
         },
         false, true},
        {"a sibling file literally named 'Z (deleted)' mapped, folder Z", false,
         [](Scene& d) {
             const std::string folder = d.dir("Z");
             const std::string z = d.file("Z (deleted)", std::string(4096, 'z'));
             return std::make_tuple(folder, std::vector<std::string>{"--map", z}, std::string());
         },
         [](Scene&, pid_t pid, const std::string& folder) {
             return contains(slurp("/proc/" + std::to_string(pid) + "/maps"), " " + folder + " (deleted)\n") &&
                    fs::is_regular_file(folder + " (deleted)");
         },
         false, true},
        {"a process in a folder removed and made again (rm -rf build; mkdir build)", false,
         [](Scene& d) {
             const std::string build = d.dir("build/obj");
             return std::make_tuple(d.path() + "/build", std::vector<std::string>{"--cwd", build}, std::string());
         },
         [](Scene&, pid_t pid, const std::string& build) {
             std::error_code ec;
             fs::remove_all(build, ec);
             return !ec && fs::create_directory(build) &&
                    link_of("/proc/" + std::to_string(pid) + "/cwd") == build + "/obj (deleted)";
         },
         false, true},
        {"a process in a folder hidden under a newer mount, made again above it", true,
         [](Scene& d) {
             const std::string build = d.dir("top/build");
             return std::make_tuple(build, std::vector<std::string>{"--cwd", build}, std::string());
         },
         [](Scene& d, pid_t pid, const std::string& build) {
             struct stat old {};
             if (::stat(build.c_str(), &old) != 0 || !d.mount_tmpfs(d.path() + "/top")) return false;
             struct stat now {};
             return fs::create_directory(build) && ::stat(build.c_str(), &now) == 0 && now.st_dev != old.st_dev &&
                    link_of("/proc/" + std::to_string(pid) + "/cwd") == build;
         },
         false, true},
        {"a file held only through an O_PATH descriptor", false,
         [](Scene& d) {
             const std::string f = d.file("named.txt");
             return std::make_tuple(f, std::vector<std::string>{"--hold-path", f}, std::string());
         },
         [](Scene&, pid_t pid, const std::string& f) { return process_table_has(pid, f); }, true},
        {"a folder and a file in it held only through O_PATH descriptors", false,
         [](Scene& d) {
             const std::string folder = d.dir("named");
             const std::string f = d.file("named/f.txt");
             return std::make_tuple(folder, std::vector<std::string>{"--hold-path", folder, "--hold-path", f},
                                    std::string());
         },
         [](Scene&, pid_t pid, const std::string& folder) {
             return process_table_has(pid, folder) && process_table_has(pid, folder + "/f.txt");
         }},
    };
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_root && !is_root()) {
            skipped.push_back(c.label + " (needs root)");
            continue;
        }
        Scene scene;
        const auto [target, args, checker_dir] = c.set_up(scene);
        if (!scene.skip.empty()) {
            skipped.push_back(c.label + " (" + scene.skip + ")");
            continue;
        }
        Child holder(args);
        const bool ready = c.really(scene, holder.pid(), target);
        if (!scene.skip.empty()) {
            skipped.push_back(c.label + " (" + scene.skip + ")");
            continue;
        }
        ASSERT_TRUE(ready) << "the fixture did not reach its state";
        const Outcome o = check(target, {checker_dir});
        EXPECT_EQ(listed_pids(o.out), std::set<pid_t>{}) << o.out << o.err;
        if (c.witnessed) {
            EXPECT_EQ(o.status, kUnlocked) << o.out << o.err;
            EXPECT_TRUE(contains(o.out, kUnlockedStatus)) << o.out;
        } else {
            expect_free(o);
        }
        if (c.fuser_agrees && have_tool("/usr/bin/fuser")) {
            EXPECT_FALSE(fuser_lists(target, holder.pid())) << "fuser lists the holder";
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped.size() << " case(s) skipped, first: " << skipped.front();
}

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

// True when this process may mount a FUSE file system here.
bool fuse_mount_permitted(const std::string& at) {
    const int dev = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (dev < 0) return false;
    const std::string options = "fd=" + std::to_string(dev) + ",rootmode=40000,user_id=" + std::to_string(::getuid()) +
                                ",group_id=" + std::to_string(::getgid());
    const bool ok =
        ::mount("quorvel_probe", at.c_str(), "fuse.quorvel_probe", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
    ::close(dev);  // aborts the connection before anything could wait on it
    if (ok) ::umount2(at.c_str(), MNT_DETACH);
    return ok;
}

// The stalling server, mounted at `mountpoint`. Ending it aborts the
// connection and unmounts; the destructor unmounts again in case the server
// had to be killed.
class StallingServer {
public:
    StallingServer(const std::string& mountpoint, const std::string& marker)
        : mountpoint_(mountpoint),
          marker_(marker),
          server_(std::make_unique<Child>(std::vector<std::string>{mountpoint, marker}, QUORVEL_TEST_FUSE_STALL)) {}
    ~StallingServer() { end(); }
    StallingServer(const StallingServer&) = delete;
    StallingServer& operator=(const StallingServer&) = delete;

    // Stops all answers; true once the server says so.
    bool stall() {
        ::kill(server_->pid(), SIGUSR1);
        return wait_until([&] { return fs::exists(marker_); }, 5s);
    }
    // Requests the server took and left unanswered.
    std::uintmax_t unanswered() const {
        std::error_code ec;
        const auto size = fs::file_size(marker_, ec);
        return ec ? 0 : size;
    }
    // Frees everything waiting on the mount and removes it.
    void end() {
        server_.reset();
        ::umount2(mountpoint_.c_str(), MNT_DETACH);
    }

private:
    std::string mountpoint_, marker_;
    std::unique_ptr<Child> server_;
};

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
            EXPECT_TRUE(contains(o.out, listed(holder->pid())) || contains(o.out, "No specific process information"))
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
// ordinary user there does not even see root's processes.
TEST(HostileVerdictTest, ProcessesHiddenByAHardenedProcLeaveTheAnswerNotVerified) {
    if (!namespaces_permitted()) GTEST_SKIP() << "needs root, unshare and setpriv";
    SharedFolder shared;
    Child holder({"--cwd", shared.folder});
    const Outcome o =
        run({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
             "mount -t proc -o hidepid=invisible proc /proc || exit 99; exec " + kAsNobody + " \"$0\" \"$1\"",
             QUORVEL_CHECK_PROGRAM, shared.folder});
    if (o.status == 99) GTEST_SKIP() << "a hardened /proc cannot be mounted here: " << o.err;
    EXPECT_EQ(o.status, kUninspected) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, kNotVerifiedStatus)) << o.out;
    EXPECT_TRUE(contains(o.out,
                         "Note: other users' processes are hidden from this account; a holder among them would not "
                         "be listed.\n"))
        << o.out;
    EXPECT_FALSE(contains(o.out, listed(holder.pid()))) << o.out;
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
