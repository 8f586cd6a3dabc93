// The program runner against real programs: what the program receives, what
// comes back, and that nothing is left running or open afterwards.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "children.h"
#include "platform/errors.h"
#include "platform/runner.h"
#include "tool_dir.h"

namespace quorvel::platform {
namespace {

using namespace std::chrono_literals;
using testing::ToolDir;

class RunnerTest : public ::testing::Test {
protected:
    ToolDir tools;
    std::shared_ptr<ProgramRunner> runner = system_program_runner();
};

TEST_F(RunnerTest, ReportsExitCodeOrSignalAndCapturesOnlyStandardOutput) {
    struct Case {
        const char* body;
        int status;
        const char* output;
    };
    const Case cases[] = {
        {"echo out; echo err >&2; exit 0\n", 0, "out\n"},
        {"printf 'partial'; exit 7\n", 7, "partial"},
        {"kill -TERM $$\n", 128 + SIGTERM, ""},
        {"kill -KILL $$\n", 128 + SIGKILL, ""},
    };
    for (const Case& c : cases) {
        tools.install("tool", c.body);
        const RunResult result = runner->run("tool", {}, 10s);
        EXPECT_EQ(result.exit_status, c.status) << c.body;
        EXPECT_EQ(result.output, c.output) << c.body;
    }
}

TEST_F(RunnerTest, PassesEachArgumentWholeWithNoShellInBetween) {
    const std::string pwned = tools.scratch() + "/pwned";
    const std::vector<std::string> args = {
        "a b  c", "it's \"quoted\"", "$(touch " + pwned + ")", "`touch " + pwned + "`", "x; touch " + pwned, "",
        "*",      "line\nbreak"};
    tools.install("tool", "printf '%s|' \"$0\" \"$#\" \"$@\"\n");
    const RunResult result = runner->run("tool", args, 10s);
    // $0 of a script is its path; the rest is the argument vector as given.
    std::string expected = tools.scratch() + "/bin/tool|" + std::to_string(args.size()) + "|";
    for (const std::string& a : args) expected += a + "|";
    EXPECT_EQ(result.output, expected);
    EXPECT_FALSE(tools.has("pwned"));
}

TEST_F(RunnerTest, TellsAMissingProgramFromOneThatCannotRun) {
    EXPECT_THROW(runner->run("no-such-tool", {}, 10s), ProgramNotFound);

    tools.install("not-executable", "echo hi\n", 0644);
    try {
        runner->run("not-executable", {}, 10s);
        FAIL() << "a file without execute permission ran";
    } catch (const ProgramNotFound&) {
        FAIL() << "a file that is there but cannot run was reported as missing";
    } catch (const PlatformError& e) {
        EXPECT_NE(std::string(e.what()).find("permission denied"), std::string::npos) << e.what();
    }
}

TEST_F(RunnerTest, AFolderOnPathWeMayNotSearchHidesNothing) {
    // A PATH carried over from another user may name a folder we may not
    // enter; that is no reason to call a missing tool "permission denied".
    // Root enters every folder, so the runs happen in a child that drops to
    // an ordinary user when we are root.
    const std::string locked = tools.scratch() + "/locked";
    ASSERT_EQ(::mkdir(locked.c_str(), 0000), 0);
    tools.install("tool", "echo ran\n");
    const std::string path = locked + ":" + tools.scratch() + "/bin:/usr/bin:/bin";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(10);
        if (::access(locked.c_str(), X_OK) == 0) _exit(11);  // the folder is searchable after all
        ::setenv("PATH", path.c_str(), 1);
        try {
            runner->run("absent-tool", {}, 10s);
            _exit(1);
        } catch (const ProgramNotFound&) {
        } catch (...) {
            _exit(2);
        }
        try {
            if (runner->run("tool", {}, 10s).output != "ran\n") _exit(3);
        } catch (...) {
            _exit(4);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_TRUE(testing::wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 30s));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1/2: a missing tool was not reported missing; 3/4: the tool did not run; "
                                         "10/11: could not set up an unsearchable folder";
    ::chmod(locked.c_str(), 0700);
}

TEST_F(RunnerTest, StandardInputIsEmptyEvenWhenOursStaysOpen) {
    // Our own standard input becomes a pipe that never closes: a tool that
    // inherited it would wait for input until the deadline.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int saved_stdin = ::dup(0);
    ::dup2(pipe_fds[0], 0);
    tools.install("tool", "cat; echo done\n");
    RunResult result;
    EXPECT_NO_THROW(result = runner->run("tool", {}, 10s));
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    EXPECT_EQ(result.output, "done\n");
}

TEST_F(RunnerTest, TimeoutEndsTheToolAndEverythingItStarted) {
    const std::string dir = tools.scratch();
    tools.install("tool", "echo $$ > " + dir +
                              "/tool.pid\n"
                              "sleep 60 &\n"
                              "echo $! > " +
                              dir +
                              "/bg.pid\n"
                              "echo 'pid:5 x'\n"
                              "wait\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(runner->run("tool", {}, 1000ms), TimeoutExpired);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the runner waited for the tool's own end";

    ASSERT_TRUE(tools.has("bg.pid")) << "the tool did not get as far as starting its child";
    const pid_t tool_pid = std::stoi(tools.read("tool.pid"));
    const pid_t bg_pid = std::stoi(tools.read("bg.pid"));
    // The tool is our child: it must be reaped by the time run() returns.
    EXPECT_TRUE(::kill(tool_pid, 0) != 0 && errno == ESRCH) << "the tool was left running or unreaped";
    // The background child was handed to init; it must at least be dead.
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(bg_pid); }, 10s));
}

// The tool exits while a child of its own keeps the pipe open (and keeps
// writing): the run ends soon after the exit, with what was read, and the
// child is ended with it.
TEST_F(RunnerTest, AfterTheToolExitsTheRunEndsSoonAndItsLeftoverIsEnded) {
    const std::string dir = tools.scratch();
    tools.install("tool",
                  "(while :; do echo more; sleep 0.01; done) &\n"
                  "echo $! > " +
                      dir +
                      "/bg.pid\n"
                      "echo 'pid:5 x'\n"
                      "date +%s%N > " +
                      dir + "/exit.ns\n");
    const RunResult result = runner->run("tool", {}, 10s);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.output.find("pid:5 x\n"), std::string::npos) << result.output;
    ASSERT_TRUE(tools.has("bg.pid") && tools.has("exit.ns"));
    const long long exited_ns = std::stoll(tools.read("exit.ns"));
    const long long returned_ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    // 100 ms of reading after the exit plus slack for a busy machine; the
    // bound (10 s) is far away.
    EXPECT_LT(returned_ns - exited_ns, 1000000000LL) << "the runner kept reading after the tool had exited";
    const pid_t bg = std::stoi(tools.read("bg.pid"));
    EXPECT_TRUE(testing::wait_until([&] { return testing::process_gone(bg); }, 10s))
        << "the tool's child outlived the run";
}

// Only the PATH folders are searched: a program of that name in the working
// folder is never run, even when PATH holds an empty or relative entry.
TEST_F(RunnerTest, AProgramInTheWorkingFolderIsNotRun) {
    testing::TempDir cwd;
    const std::string planted = cwd.path() + "/handle.exe";
    std::ofstream(planted) << "#!/bin/sh\ntouch " << cwd.path() << "/ran\necho 'pid:1 init'\n";
    ASSERT_EQ(::chmod(planted.c_str(), 0755), 0);
    const std::string saved_cwd = std::filesystem::current_path();
    ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
    ::setenv("PATH", (":.:bin:" + tools.scratch()).c_str(), 1);
    const auto outcome = [&]() -> std::string {
        try {
            runner->run("handle.exe", {"/x"}, 10s);
            return "ran";
        } catch (const ProgramNotFound&) {
            return "not found";
        } catch (const std::exception& e) {
            return e.what();
        }
    }();
    EXPECT_EQ(::chdir(saved_cwd.c_str()), 0);
    EXPECT_EQ(outcome, "not found");
    EXPECT_NE(::access((cwd.path() + "/ran").c_str(), F_OK), 0);
}

TEST_F(RunnerTest, ALeftoverOutsideTheToolsGroupDoesNotHoldTheRunToTheDeadline) {
    if (::access("/usr/bin/setsid", X_OK) != 0 && ::access("/bin/setsid", X_OK) != 0) GTEST_SKIP() << "no setsid";
    const std::string dir = tools.scratch();
    // The leftover leaves the group (its own session) but keeps our pipe.
    tools.install("tool",
                  "setsid sleep 60 &\n"
                  "echo $! > " +
                      dir +
                      "/bg.pid\n"
                      "echo 'pid:5 x'\n");
    const auto start = std::chrono::steady_clock::now();
    const RunResult result = runner->run("tool", {}, 60s);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the runner waited for a stranger to close the pipe";
    EXPECT_EQ(result.output, "pid:5 x\n");
    if (tools.has("bg.pid")) ::kill(std::stoi(tools.read("bg.pid")), SIGKILL);
}

TEST_F(RunnerTest, OutputBeyondTheBoundEndsTheToolWithAnError) {
    const std::string dir = tools.scratch();
    tools.install("tool", "echo $$ > " + dir + "/tool.pid\nexec head -c " +
                              std::to_string(kMaxCapturedOutput + 1024 * 1024) + " /dev/zero\n");
    EXPECT_THROW(runner->run("tool", {}, 60s), PlatformError);
    const pid_t tool_pid = std::stoi(tools.read("tool.pid"));
    EXPECT_TRUE(::kill(tool_pid, 0) != 0 && errno == ESRCH) << "the tool was left running or unreaped";
}

TEST_F(RunnerTest, LeavesNoDescriptorOpenOnAnyOutcome) {
    tools.install("ok", "echo hi\n");
    tools.install("slow", "exec sleep 60\n");
    tools.install("not-executable", "echo hi\n", 0644);
    const int before = testing::open_descriptor_count();
    EXPECT_NO_THROW(runner->run("ok", {}, 10s));
    EXPECT_THROW(runner->run("no-such-tool", {}, 10s), ProgramNotFound);
    EXPECT_THROW(runner->run("not-executable", {}, 10s), PlatformError);
    EXPECT_THROW(runner->run("slow", {}, 200ms), TimeoutExpired);
    EXPECT_EQ(testing::open_descriptor_count(), before);
}

TEST_F(RunnerTest, ConcurrentRunsGetTheirOwnOutputAndNoOneElsesDescriptors) {
    const std::string dir = tools.scratch();
    tools.install("echo-arg", "printf '%s' \"$1\"\n");
    tools.install("slow", "echo $$ > " + dir + "/slow.pid\nexec sleep 60\n");
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const std::string arg = "thread " + std::to_string(t) + " run " + std::to_string(i);
                if (runner->run("echo-arg", {arg}, 10s).output != arg) ++wrong[t];
            }
        });
    }
    // Started while the others open and close their pipes: it must hold
    // nothing but its standard input, output and error.
    RunResult slow_result;
    std::thread slow([&] { slow_result = runner->run("slow", {}, 60s); });
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;

    ASSERT_TRUE(testing::wait_until([&] { return !tools.read("slow.pid").empty(); }, 10s));
    const pid_t slow_pid = std::stoi(tools.read("slow.pid"));
    // After the exec the descriptor table is the sleep's own.
    ASSERT_TRUE(testing::wait_until(
        [&] {
            char target[64] = {};
            return ::readlink(("/proc/" + std::to_string(slow_pid) + "/exe").c_str(), target, sizeof target - 1) > 0 &&
                   std::string(target).find("sleep") != std::string::npos;
        },
        10s));
    std::vector<std::string> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(slow_pid) + "/fd"))
        fds.push_back(entry.path().filename().string());
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"}));
    ::kill(slow_pid, SIGKILL);
    slow.join();
    EXPECT_EQ(slow_result.exit_status, 128 + SIGKILL);
}

// A program that runs with rights its starter lacks (what pkexec runs, runs
// as root) cannot be ended when its time is up: the run still ends at its
// bound instead of waiting for the program for ever.
TEST(RunnerRights, AProgramWeMayNotEndDoesNotHoldTheRunPastItsBound) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a set-user-ID root program needs root";
    char made[] = "/tmp/quorvel-rights-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    const std::string dir = made;
    const std::string program = dir + "/become-root";
    std::filesystem::copy_file(QUORVEL_TEST_HOLDER, program);
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(::chown(program.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(program.c_str(), 04755), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // An ordinary account's run: 0 when it ended at its bound.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        try {
            const RunResult result = system_program_runner()->run(program, {"--become-root", "20"}, 300ms);
            ::_exit(result.exit_status == 11 ? 6 : 4);  // 11: the file system ignores set-user-ID
        } catch (const TimeoutExpired&) {
            ::_exit(0);
        } catch (...) {
            ::_exit(5);
        }
    }
    int status = 0;
    pid_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while ((got = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (got == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    std::filesystem::remove_all(dir);
    ASSERT_NE(got, 0) << "the run waited for a program it may not end";
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 6) GTEST_SKIP() << "set-user-ID programs do not run here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace quorvel::platform
