// The kernel scan against the /proc scan on the same live targets, and the
// ways back to /proc: no rights, and the variable that turns it off.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "children.h"
#include "platform/linux/holder_scan.h"
#include "platform/linux/kernel_scan.h"
#include "platform/paths.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

using platform::HolderScan;
using platform::ScanControl;
using platform::Target;
namespace kernel = platform::linux_kernel_scan;

constexpr std::chrono::seconds kScanTime{20};

HolderScan proc_scan(const Target& target) {
    return platform::linux_scan::scan(platform::linux_scan::query_for(target), ScanControl::within(kScanTime));
}

// Each holder as one line: everything the report and the release use, in
// the order of their pids (the /proc scan's two threads take processes in
// turn, so its order may differ by a few places from run to run).
std::vector<std::string> lines(const HolderScan& scan) {
    std::vector<std::string> out;
    for (const auto& h : scan.holders) {
        std::ostringstream line;
        line << "pid " << h.pid << " start " << h.start_time.value_or(0) << " name " << h.attributes.name.value_or("?")
             << " exe " << h.attributes.exe.value_or("?") << " itself " << h.itself << ":";
        for (const auto& hold : h.holds)
            line << " [" << static_cast<int>(hold.how) << " fd " << hold.fd.value_or(-1) << " access "
                 << (hold.access ? static_cast<int>(*hold.access) : -1) << " " << hold.path << "]";
        out.push_back(line.str());
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The kernel scan itself is under test only where this system lets it be
// loaded; the reason it is not says why the test skips.
std::string why_not_here() {
    if (!kernel::built()) return "this build has no kernel scan (no clang, bpftool or libbpf headers)";
    if (::geteuid() != 0) return "the kernel scan needs administrator rights";
    const int status = kernel::load_status();
    if (status != 0)
        return std::string("this kernel refuses the scan's program: ") + std::strerror(status) +
               " (a sandbox refusing bpf(), no BTF, or another pid namespace)";
    return "";
}

class KernelScanTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = why_not_here();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    // Both scans of `path`; fails on any difference in what they found.
    void expect_same(const std::string& path) {
        const Target target = platform::resolve_target(path);
        const auto from_kernel = kernel::scan(target, ScanControl::within(kScanTime));
        ASSERT_TRUE(from_kernel.has_value()) << "the kernel scan did not answer for " << path;
        const HolderScan from_proc = proc_scan(target);
        EXPECT_TRUE(from_kernel->complete);
        EXPECT_EQ(from_kernel->uninspected(), 0);
        EXPECT_EQ(lines(*from_kernel), lines(from_proc)) << path;
        EXPECT_FALSE(from_kernel->holders.empty()) << path;
    }

    TempDir temp;
};

// A held file (read, written, mapped), a folder with all that lies in it
// (descriptors, mappings, working folders, a chroot, a thread's own
// working folder), a deleted file, a file held through a bind mount in
// another mount namespace, and a hard link: the same holders either way.
TEST_F(KernelScanTest, FindsWhatTheProcScanFinds) {
    const std::string folder = temp.dir("folder");
    const std::string file = temp.file("folder/held.txt");
    const std::string written = temp.file("folder/written.txt");
    const std::string mapped = temp.file("folder/mapped.bin", std::string(8192, 'm'));
    const std::string sub = temp.dir("folder/sub");
    const std::string link = folder + "/link.txt";
    const std::string gone = temp.file("folder/gone.txt");
    const std::string kept = folder + "/kept.txt";
    std::filesystem::create_hard_link(file, link);
    std::filesystem::create_hard_link(gone, kept);
    const std::string mnt = temp.dir("mnt");

    Child reader({"--hold", file, "--map", mapped, "--hold", gone});
    Child writer({"--hold-write", written, "--cwd", sub, "--thread-cwd", folder});
    Child through_link({"--hold", link});
    Child rooted({"--chroot", sub});
    Child bound({"--bind-private", folder, mnt, "--hold", mnt + "/held.txt", "--cwd", mnt});
    std::filesystem::remove(gone);  // still held as "gone.txt (deleted)", still linked as kept.txt

    expect_same(file);
    expect_same(written);
    expect_same(mapped);
    expect_same(link);
    expect_same(kept);
    expect_same(folder);
    expect_same(sub);
}

// Without the rights to load a tracing program (an ordinary user) the
// kernel is not asked, and the scan is the /proc scan: it still finds the
// caller's own hold.
TEST(KernelScanFallbackTest, AnOrdinaryUserScansProc) {
    TempDir temp;
    const std::string file = temp.file("own.txt");
    const Target target = platform::resolve_target(file);
    const auto check = [&target, &file]() -> int {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 10;
        if (::geteuid() == 0) {
            constexpr uid_t kNobody = 65534;
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0)
                return 11;
        }
        if (kernel::scan(target, ScanControl::within(kScanTime))) return 12;
        const HolderScan scan = kernel::scan_holders(target, ScanControl::within(kScanTime));
        for (const auto& h : scan.holders)
            if (h.pid == ::getpid() && h.itself) return 0;
        return 13;
    };
    if (::geteuid() != 0) {
        EXPECT_EQ(check(), 0);
        return;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(check());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: not opened, 11: rights not dropped, 12: the kernel was asked, "
                                         "13: the /proc scan missed the hold";
}

// The variable turns the kernel scan off: the answer is the /proc scan's.
TEST(KernelScanFallbackTest, TheVariableForcesTheProcScan) {
    TempDir temp;
    const std::string file = temp.file("held.txt");
    Child holder({"--hold", file});
    const Target target = platform::resolve_target(file);
    ::setenv(kernel::kProcOnlyVariable, "1", 1);
    const auto kernel_answer = kernel::scan(target, ScanControl::within(kScanTime));
    const HolderScan answer = kernel::scan_holders(target, ScanControl::within(kScanTime));
    ::unsetenv(kernel::kProcOnlyVariable);
    EXPECT_FALSE(kernel_answer.has_value());
    EXPECT_EQ(lines(answer), lines(proc_scan(target)));
    ASSERT_EQ(answer.holders.size(), 1u);
    EXPECT_EQ(answer.holders[0].pid, holder.pid());
}

}  // namespace
}  // namespace quorvel::testing
