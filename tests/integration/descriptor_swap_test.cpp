// Close Handles on Linux with real processes: each holder's descriptors on
// the target are replaced (or its working directory moved) while it runs,
// and it then finishes its own work as it would have, except for what the
// replaced descriptor now reads and writes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "children.h"
#include "platform/linux/descriptor_swap.h"
#include "real_services.h"
#include "release/release.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using platform::HandleClosing;

// A program with pipes on its standard input and output.
class Program {
public:
    explicit Program(const std::vector<std::string>& argv, const std::string& cwd = "") {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) _exit(126);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            _exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~Program() {
        if (in_ >= 0) ::close(in_);
        if (!reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    void tell(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next line of its output, waited for up to `bound`.
    std::optional<std::string> line(std::chrono::milliseconds bound = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                std::string out = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return out;
            }
            char chunk[256];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n > 0) {
                buffer_.append(chunk, static_cast<std::size_t>(n));
                continue;
            }
            if (n == 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
            std::this_thread::sleep_for(2ms);
        }
    }

    // Waits for "ready PID" and returns the pid it names.
    pid_t ready() {
        const auto first = line();
        if (!first || first->rfind("ready ", 0) != 0) return -1;
        return static_cast<pid_t>(std::atol(first->c_str() + 6));
    }

    // Closes its input, waits up to `bound` for its end; its exit status
    // (-1 when it did not end, 128+N when killed by signal N) and the rest
    // of its output.
    int finish(std::string& rest, std::chrono::milliseconds bound = 20s) {
        ::close(in_);
        in_ = -1;
        int status = 0;
        const bool ended = wait_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, bound);
        if (!ended) return -1;
        reaped_ = true;
        while (const auto l = line(1s)) rest += *l + "\n";
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    std::string buffer_;
};

std::string swap_holder() { return QUORVEL_TEST_SWAP_HOLDER; }

std::string content_of(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Every thread of `pid` asleep in the kernel: in its blocking call.
bool all_asleep(pid_t pid) {
    const std::string task = "/proc/" + std::to_string(pid) + "/task";
    std::vector<std::string> tids;
    if (auto* dir = ::opendir(task.c_str())) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] != '.') tids.emplace_back(e->d_name);
        ::closedir(dir);
    }
    if (tids.empty()) return false;
    for (const std::string& tid : tids) {
        const std::string stat = content_of(task + "/" + tid + "/stat");
        const auto paren = stat.rfind(')');
        if (paren == std::string::npos || stat.size() < paren + 3 || stat[paren + 2] != 'S') return false;
    }
    return true;
}

struct Released {
    std::vector<HandleClosing> outcomes;  // of the holder's holds, in order
    ProbeResult after;
};

// Closes the handles of `pid` on `target` as the release does, and looks again.
Released release_in(pid_t pid, const std::string& target) {
    const AnalysisServices services = real_services();
    const ProbeResult before = is_file_locked(services, target);
    lock_info holders;
    for (const process_info& p : before.holders)
        if (p.pid == pid) holders.push_back(p);
    Released out;
    release::close_holder_handles(
        *services.processes, holders, {},
        [&](const process_info&, const platform::Hold&, HandleClosing outcome) { out.outcomes.push_back(outcome); });
    out.after = is_file_locked(services, target);
    return out;
}

bool held_by(const ProbeResult& result, pid_t pid) { return record_for(result.holders, pid) != nullptr; }

class DescriptorSwapTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!platform::linux_swap::available()) GTEST_SKIP() << platform::linux_swap::kNotAvailableText;
    }
};

// One holder of the table: how it is started on `file` in `dir`, what it
// is waited for before the release (asleep in its call, or at work), how it
// is let go on, and what it must print and exit with.
struct HolderCase {
    std::string name;
    std::function<std::vector<std::string>(const std::string& file, const TempDir& dir)> args;
    bool wait_asleep = true;
    std::function<void(Program&, const TempDir& dir)> go_on;
    std::string output;
    std::string file_after = "data";  // the target's content afterwards
};

TEST_F(DescriptorSwapTest, HoldersFinishTheirOwnWorkAfterTheirDescriptorsAreReplaced) {
    const std::vector<HolderCase> cases = {
        {"a loop writing to the file",
         [](const std::string& f, const TempDir& d) {
             return std::vector<std::string>{swap_holder(), "write-loop", f, d.path() + "/stop"};
         },
         false, [](Program&, const TempDir& d) { d.file("stop"); }, "failed writes 0\n", ""},
        {"a thread blocked reading a pipe while another holds the file",
         [](const std::string& f, const TempDir&) {
             return std::vector<std::string>{swap_holder(), "read-thread", f};
         },
         true, [](Program& r, const TempDir&) { r.tell("hello"); }, "read hello\nfile at end\n"},
        {"a process in nanosleep",
         [](const std::string& f, const TempDir&) {
             return std::vector<std::string>{swap_holder(), "sleep", f, "1500"};
         },
         true, [](Program&, const TempDir&) {}, "slept in full\n"},
        {"a multi-threaded holder",
         [](const std::string& f, const TempDir&) {
             return std::vector<std::string>{swap_holder(), "threads", f, "8"};
         },
         false, [](Program& r, const TempDir&) { r.tell("go"); }, "threads 8\nwrite done\n"},
        {"a holder whose number would be taken by its next open",
         [](const std::string& f, const TempDir& d) {
             return std::vector<std::string>{swap_holder(), "reuse", f, d.path() + "/other"};
         },
         true, [](Program& r, const TempDir&) { r.tell("go"); },
         "write done\nother has its own number\nother written\n"},
    };
    for (const HolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string file = dir.file("held.txt");
        Program holder(c.args(file, dir));
        const pid_t pid = holder.ready();
        ASSERT_EQ(pid, holder.pid());
        if (c.wait_asleep) {
            ASSERT_TRUE(wait_until([&] { return all_asleep(pid); }, 10s));
        }
        const Released r = release_in(pid, file);
        EXPECT_EQ(r.outcomes, std::vector<HandleClosing>{HandleClosing::closed});
        EXPECT_FALSE(r.after.locked());
        EXPECT_FALSE(held_by(r.after, pid));
        c.go_on(holder, dir);
        std::string output;
        EXPECT_EQ(holder.finish(output), 0);
        EXPECT_EQ(output, c.output);
        // Nothing written after the replacement reached the file.
        const std::string after = content_of(file);
        if (c.file_after.empty()) {
            EXPECT_EQ(after.find_first_not_of("datax"), std::string::npos) << after;
        } else {
            EXPECT_EQ(after, c.file_after);
        }
        if (c.name.rfind("a holder whose", 0) == 0) {
            EXPECT_EQ(content_of(dir.path() + "/other"), "other");
        }
    }
}

// A shell working in the folder is moved to the folder above it: the folder
// is free, and the shell's next `pwd -P` names the folder above.
TEST_F(DescriptorSwapTest, AShellWorkingInTheFolderMovesToTheFolderAbove) {
    TempDir dir;
    const std::string folder = dir.dir("work/inner");
    Program shell({"/bin/sh"}, folder);
    shell.tell("echo ready $$");
    const pid_t pid = shell.ready();
    ASSERT_EQ(pid, shell.pid());
    ASSERT_TRUE(wait_until([&] { return all_asleep(pid); }, 10s));
    const std::string target = dir.path() + "/work";
    const Released r = release_in(pid, target);
    EXPECT_EQ(r.outcomes, std::vector<HandleClosing>{HandleClosing::closed});
    EXPECT_FALSE(held_by(r.after, pid));
    // The pwd program asks the system; a shell's own pwd answers from the
    // folder it remembers.
    shell.tell("env pwd -P");
    char real[PATH_MAX];
    ASSERT_NE(::realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(shell.line(), std::string(real));
    shell.tell("exit 5");
    std::string rest;
    EXPECT_EQ(shell.finish(rest), 5);
}

// A descriptor whose number names another file by the time it is replaced
// is left: the other file keeps what its process writes.
TEST_F(DescriptorSwapTest, ADescriptorThatNamesAnotherFileNowIsLeft) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    const std::string other = dir.path() + "/other";
    Program holder({swap_holder(), "swap", file, other});
    const pid_t pid = holder.ready();
    const AnalysisServices services = real_services();
    const ProbeResult before = is_file_locked(services, file);
    const process_info* seen = record_for(before.holders, pid);
    ASSERT_NE(seen, nullptr);
    holder.tell("swap");
    ASSERT_EQ(holder.line(), "swapped");
    ASSERT_TRUE(wait_until([&] { return all_asleep(pid); }, 10s));
    std::vector<HandleClosing> outcomes;
    release::close_holder_handles(
        *services.processes, {*seen}, {},
        [&](const process_info&, const platform::Hold&, HandleClosing outcome) { outcomes.push_back(outcome); });
    EXPECT_EQ(outcomes, std::vector<HandleClosing>{HandleClosing::changed});
    holder.tell("go");
    std::string rest;
    EXPECT_EQ(holder.finish(rest), 0);
    EXPECT_EQ(rest, "write done\n");
    EXPECT_EQ(content_of(other), "mine");
}

// What no descriptor frees is left, and said: a process traced by another
// program, a mapped file.
TEST_F(DescriptorSwapTest, ATracedProcessAndAMappedFileAreLeft) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    {
        SCOPED_TRACE("mapped");
        Program holder({swap_holder(), "map", file});
        const pid_t pid = holder.ready();
        const Released r = release_in(pid, file);
        EXPECT_EQ(r.outcomes, std::vector<HandleClosing>{HandleClosing::not_a_handle});
        EXPECT_TRUE(held_by(r.after, pid));
        holder.tell("go");
        std::string rest;
        EXPECT_EQ(holder.finish(rest), 0);
        EXPECT_EQ(rest, "first byte d\n");
    }
    if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    {
        SCOPED_TRACE("under strace");
        // The leak checker of a sanitizer build cannot run under a tracer:
        // it is off for the traced holder only.
        Program traced({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0",
                        swap_holder(), "read-thread", file});
        const pid_t pid = traced.ready();
        ASSERT_GT(pid, 0);
        const Released r = release_in(pid, file);
        EXPECT_EQ(r.outcomes, std::vector<HandleClosing>{HandleClosing::traced});
        EXPECT_TRUE(r.after.locked() || held_by(r.after, pid));
        traced.tell("hello");
        std::string rest;
        EXPECT_EQ(traced.finish(rest), 0);
        EXPECT_EQ(rest, "read hello\nfile has data\n");
    }
}

TEST(WayUpTest, CountsTheFoldersBetween) {
    using platform::linux_swap::way_up;
    EXPECT_EQ(way_up("/a/b/c", "/a"), "../..");
    EXPECT_EQ(way_up("/a/b", "/a"), "..");
    EXPECT_EQ(way_up("/a//b/", "/a"), "..");
    EXPECT_EQ(way_up("/x", "/"), "..");
    EXPECT_EQ(way_up("/ab/c", "/a"), "");
    EXPECT_EQ(way_up("/a", "/a"), "");
    EXPECT_EQ(way_up("/a/b", "relative"), "");
}

}  // namespace
}  // namespace quorvel::testing
