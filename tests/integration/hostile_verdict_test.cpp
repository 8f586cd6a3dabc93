// The verdict where the machine is hostile: holders the ordinary per-process
// look misses, and what only looks like a hold. Each case first proves,
// from /proc, that the condition it sets up really exists, then asks
// quorvel-check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/io_uring.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <sstream>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "children.h"
#include "hostile.h"
#include "scene.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A mount that is taken away (lazily) at the end, whatever happens.
struct MountGuard {
    std::string target;
    ~MountGuard() {
        // MNT_DETACH detaches the mount at once even while something still uses it, so cleanup
        // cannot fail on a busy view; the result is ignored because a destructor has no way to
        // report it.
        if (!target.empty()) ::umount2(target.c_str(), MNT_DETACH);
    }
};

// Returns false rather than throwing, so a caller without the right to mount can turn the failure
// into a skipped case.
bool bind_mount(const std::string& from, const std::string& to) {
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// =========================================================================
// Holders the leader's own /proc entries do not show. Every process in
// `holders` keeps `target` in use: the verdict is LOCKED and each of them is
// listed.
// =========================================================================

struct HolderCase {
    // Used in SCOPED_TRACE and in the skip message, so a failing or skipped case can be told apart
    // from the others.
    std::string label;
    bool needs_root;
    // Returns the target and the holders' arguments, given a fresh scene
    // (none: the kernel itself holds it, and nobody is listed).
    std::function<std::pair<std::string, std::vector<std::vector<std::string>>>(Scene&)> set_up;
    // Confirms from /proc that the holder really is in that state.
    std::function<bool(const std::vector<pid_t>&, const std::string&)> really;
    // Inserted between the program and the target, in this order.
    std::vector<std::string> options = {};  // quorvel-check's, before the target
    std::vector<std::string> texts = {};    // more that the report must say
};

// Each case gets its own scene and holders. A case that cannot be set up here is recorded and the
// rest still run; one whose fixture is not in its claimed state aborts the whole test through
// ASSERT.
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
             // The descriptor must be gone while the path still shows in /proc/<pid>/maps, so only
             // the mapping can explain a listing.
             return !process_table_has(p[0], f) && contains(slurp("/proc/" + std::to_string(p[0]) + "/maps"), f);
         }},
        {"main thread exited, another thread keeps the descriptor", false,
         [](Scene& d) {
             const std::string f = d.file("leader.txt");
             return std::make_pair(f, std::vector<std::vector<std::string>>{{"--hold", f, "--leader-exits"}});
         },
         [](const std::vector<pid_t>& p, const std::string& f) {
             // Waits up to 5 s for the leader to turn zombie ('Z'). After that the leader's own
             // table must no longer show the file, while one of its tasks still does.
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
             // The process-level cwd link must point elsewhere, so the folder is reachable only
             // through a task's own working folder.
             return link_of("/proc/" + std::to_string(p[0]) + "/cwd") != w && some_task_works_in(p[0], w);
         }},
        {"FIFO held by a reader and a writer", false,
         [](Scene& d) {
             const std::string f = d.path() + "/pipe";
             // mkfifo fails if the path already exists; the throw ends the whole test as a
             // failure, not just this case.
             if (::mkfifo(f.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
             // Two holders, one per end, and really() demands that both pids show the FIFO.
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
             // The working folder is set to "/" before the chroot, so only the root link points
             // into the jail.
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
             // An empty holder list here leans on the scene's skip reason, which the loop checks
             // right after set_up.
             if (!d.bind(sub, view)) return std::make_pair(folder, std::vector<std::vector<std::string>>{});
             return std::make_pair(folder,
                                   std::vector<std::vector<std::string>>{{"--cwd", view}, {"--hold", view + "/x.txt"}});
         },
         [](const std::vector<pid_t>& p, const std::string& folder) {
             // really() gets only the target, so it rebuilds the view from the target's parent,
             // e.g. /tmp/s/project gives /tmp/s/view.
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
             // From this namespace the volume is empty and the holder's mount namespace differs
             // from ours. Its cwd still reads as the volume, which can match only through its
             // private bind.
             return fs::is_empty(vol) && link_of(proc + "/ns/mnt") != link_of("/proc/self/ns/mnt") &&
                    link_of(proc + "/cwd") == vol && process_table_has(p[1], vol + "/x.txt");
         }},
        {"file only mapped through an overlay mount, its descriptor closed", true,
         [](Scene& d) {
             const std::string lower = d.dir("lower"), upper = d.dir("upper"), work = d.dir("work");
             const std::string merged = d.dir("merged");
             // The file is given content, so there is something to map.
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
             // The target is the folder, not log.txt. The holder keeps replacing its descriptor,
             // so the check needs --wait=2 to catch one.
             return std::make_pair(folder, std::vector<std::vector<std::string>>{{"--churn", f}});
         },
         [](const std::vector<pid_t>& p, const std::string& folder) {
             // Waits up to 5 s until some task is seen holding the file at one instant.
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
             // The spaces around the device stop a prefix from matching: /dev/loop1 must not match
             // a line about /dev/loop10.
             return contains(slurp("/proc/self/mountinfo"), " " + device + " ");
         },
         {},
         // The kernel holds it for the mount, and says where.
         {"Held by the kernel: mounted at /"}},
    };
    // Skips are collected rather than issued at once, so GTEST_SKIP is reached only after every
    // other case has run.
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.needs_root && !is_root()) {
            skipped.push_back(c.label + " (needs root)");
            continue;
        }
        // A fresh scene per case keeps the files, binds and mounts of one case out of the next.
        Scene scene;
        const auto [target, holder_args] = c.set_up(scene);
        if (!scene.skip.empty()) {
            skipped.push_back(c.label + " (" + scene.skip + ")");
            continue;
        }
        // Owned here so the holders stay alive through the check; they go out of scope at the end
        // of the iteration.
        std::vector<std::unique_ptr<Child>> holders;
        std::vector<pid_t> pids;
        for (const auto& args : holder_args) {
            holders.push_back(std::make_unique<Child>(args));
            pids.push_back(holders.back()->pid());
        }
        // Checked before quorvel-check runs, so a LOCKED verdict cannot come from a fixture that
        // never reached its state.
        ASSERT_TRUE(c.really(pids, target)) << "the fixture did not reach its state";
        std::vector<std::string> argv{QUORVEL_CHECK_PROGRAM};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(target);
        const Outcome o = run(argv);
        EXPECT_EQ(o.status, kLocked) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, kLockedStatus)) << o.out;
        // With no holders, as in the kernel-held device case, only the texts below are checked.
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
    // When set, an empty guard target after set_up means the mount was refused and the case is
    // skipped.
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
             // On refusal the guard stays empty, which the loop reads as "mount not permitted".
             if (!bind_mount(folder, view)) return std::make_tuple(std::string(), std::string(), std::string());
             // Set only after the bind succeeds, so the guard never detaches a view that was never
             // mounted.
             guard.target = view;
             // The typed target and the reported target are both the real folder, while the holder
             // uses the view's name.
             return std::make_tuple(folder, view + "/held.txt", folder);
         }},
        {"'..' after a symbolic link", false,
         [](TempDir& d, MountGuard&) {
             d.dir("real/sub");
             d.dir("other");
             const std::string held = d.file("real/target");
             fs::create_directory_symlink("../real/sub", d.path() + "/other/linkdir");
             // The kernel follows linkdir to real/sub before applying "..", which reaches
             // real/target. Dropping ".." by text alone would give other/target, which does not
             // exist.
             return std::make_tuple(d.path() + "/other/linkdir/../target", held, held);
         }},
    };
    std::vector<std::string> skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The guard is declared after the folder, so it is destroyed first and the view is
        // detached before the folder is removed.
        TempDir dir;
        MountGuard guard;
        const auto [typed, held, named] = c.set_up(dir, guard);
        if (c.needs_mount && guard.target.empty()) {
            skipped.push_back(c.label + " (mount not permitted)");
            continue;
        }
        Child holder({"--hold", held});
        // Proves the holder really holds the file by the name it used, before the aliased target
        // is checked.
        ASSERT_TRUE(process_table_has(holder.pid(), held));
        const Outcome o = check(typed);
        EXPECT_EQ(o.status, kLocked) << o.out << o.err;
        // The whole "Target:" line must match, ending in a newline, so a longer path that merely
        // begins with the folder's name is not accepted.
        EXPECT_TRUE(contains(o.out, "Target: " + named + "\n")) << o.out;
        EXPECT_TRUE(contains(o.out, listed(holder.pid()))) << o.out;
    }
    // Only the first skip reason is shown.
    if (!skipped.empty()) GTEST_SKIP() << skipped.front();
}

}  // namespace
}  // namespace quorvel::testing
