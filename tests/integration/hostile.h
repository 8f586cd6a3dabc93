// What the tests of a hostile machine share: running quorvel-check and
// reading its report, and what /proc says about a holder's state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace quorvel::testing {

inline constexpr int kUnlocked = 0, kLocked = 1, kAccessDenied = 3, kUninspected = 4;
inline const std::string kUnlockedStatus = "Status: UNLOCKED ✅\n";
inline const std::string kLockedStatus = "Status: LOCKED ❌\n";
inline const std::string kDeniedStatus = "Status: ACCESS DENIED ⛔\n";
inline const std::string kNotVerifiedStatus = "Status: NOT VERIFIED ❔\n";

bool contains(const std::string& text, const std::string& part);
std::string slurp(const std::string& path);
// The report's line for a listed process.
std::string listed(pid_t pid);
// Every process a report lists.
std::set<pid_t> listed_pids(const std::string& report);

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
            std::chrono::milliseconds deadline = std::chrono::seconds(60),
            const std::function<void()>& on_timeout = {});
Outcome check(const std::string& path, const WorkingDir& where = {});

bool is_root();

// The answer for a target nobody holds and no kernel witness settles:
// UNLOCKED, or NOT VERIFIED where some process hides its files even from us.
// `kernel_may_answer` as for unwitnessed_unlocked_status().
void expect_free(const Outcome& o, bool kernel_may_answer = true);

// --- What /proc says about a process -------------------------------------

std::string link_of(const std::string& path);
std::vector<std::string> task_dirs(pid_t pid);
// Targets of the descriptors under `dir` (a /proc/PID or /proc/PID/task/TID).
std::set<std::string> fd_targets(const std::string& dir);
bool process_table_has(pid_t pid, const std::string& path);
bool some_task_has(pid_t pid, const std::string& path);
bool some_task_works_in(pid_t pid, const std::string& dir);
char state_of(pid_t pid);
bool maps_mention(pid_t pid, const std::string& text);

}  // namespace quorvel::testing
