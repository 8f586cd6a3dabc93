// What only looks like a hold of the target on a hostile machine: each case
// first proves, from /proc, that the look-alike really exists, then asks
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

bool io_uring_permitted() {
    io_uring_params params{};
    const long fd = ::syscall(__NR_io_uring_setup, 1, &params);
    if (fd < 0) return false;
    ::close(static_cast<int>(fd));
    return true;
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

}  // namespace
}  // namespace quorvel::testing
