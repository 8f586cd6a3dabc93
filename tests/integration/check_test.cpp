// quorvel-check as a user runs it: real files, a real holder, the exit
// status and the streams it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "children.h"

extern char** environ;

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The environment of this process with PATH naming only an empty folder: the
// program finds no handle tool, whatever the machine has installed.
std::vector<std::string> environment_without_tools(const std::string& empty_folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("PATH=", 0) != 0) env.emplace_back(*e);
    env.push_back("PATH=" + empty_folder);
    return env;
}

// Runs the program with `args`, its output streams going to files, and waits
// (with a deadline) for its exit.
Outcome run_check(const std::vector<std::string>& args, const std::string& cwd = "") {
    TempDir streams;
    std::vector<std::string> env = environment_without_tools(streams.dir("no-tools"));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = streams.path() + "/out", err = streams.path() + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<char*> argv{const_cast<char*>(QUORVEL_CHECK_PROGRAM)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, QUORVEL_CHECK_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start quorvel-check");

    int status = 0;
    const bool done = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    if (!done) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        throw std::runtime_error("quorvel-check did not finish");
    }
    Outcome outcome;
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    outcome.out = slurp(out);
    outcome.err = slurp(err);
    return outcome;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CheckProgramTest, LockedFileExitsOneAndNamesItsHolder) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--hold", file});
    const Outcome o = run_check({file});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_EQ(o.out.rfind(std::string(80, '=') + "\nQUORVEL ANALYSIS REPORT\n", 0), 0u) << o.out;
    EXPECT_TRUE(contains(o.out, "Target: " + file + "\nType: File\nStatus: LOCKED ❌\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "LOCKING PROCESSES DETECTED:\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "    PID: " + std::to_string(holder.pid()) + "\n")) << o.out;
    EXPECT_TRUE(contains(o.out, "    Executable: " + holder_program() + "\n")) << o.out;
    EXPECT_EQ(o.err, "");
}

TEST(CheckProgramTest, IdleFileAndFolderExitZero) {
    TempDir dir;
    const std::string file = dir.file("idle.txt");
    const std::string folder = dir.dir("idle folder");
    const struct { std::string path, type; } cases[] = {{file, "File"}, {folder, "Folder"}};
    for (const auto& c : cases) {
        const Outcome o = run_check({c.path});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_TRUE(contains(o.out, "Target: " + c.path + "\nType: " + c.type + "\nStatus: UNLOCKED ✅\n")) << o.out;
        EXPECT_TRUE(contains(o.out, "The file/folder is accessible and not locked by any process.\n")) << o.out;
    }
}

TEST(CheckProgramTest, RelativePathIsReportedAbsolute) {
    TempDir dir;
    const std::string file = dir.file("rel.txt");
    dir.dir("sub");
    const Outcome o = run_check({"./sub/../rel.txt"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(contains(o.out, "Target: " + file + "\n")) << o.out;
}

TEST(CheckProgramTest, BadInvocationsExitTwoWithTheReasonOnStandardError) {
    TempDir dir;
    const std::string invalid = "Please select a valid file or folder to analyze.\n";
    const struct {
        std::vector<std::string> args;
        std::string err;  // exact text, or "usage" for the usage text
    } cases[] = {
        {{dir.path() + "/missing.txt"}, invalid},
        {{""}, invalid},
        {{}, "usage"},
        {{"a", "b"}, "usage"},
    };
    for (const auto& c : cases) {
        const Outcome o = run_check(c.args);
        EXPECT_EQ(o.status, 2) << c.args.size();
        EXPECT_EQ(o.out, "");
        if (c.err == "usage") EXPECT_EQ(o.err.rfind("usage: quorvel-check PATH\n", 0), 0u) << o.err;
        else EXPECT_EQ(o.err, c.err);
    }
}

}  // namespace
}  // namespace quorvel::testing
