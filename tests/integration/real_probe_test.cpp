// The exclusive-open probe on real files, through the system's kernel32.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "children.h"
#include "real_services.h"

namespace quorvel::testing {
namespace {

class RealProbeTest : public ::testing::Test {
protected:
    AnalysisServices services = real_services();
    TempDir temp;
};

// Each row: how a child holds the file (its holder arguments before the path).
struct HeldCase {
    const char* label;
    const char* option;
    Hold hold;  // what the record says it has (path left empty: the file)
};

// Test output names the row by its label.
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.label; }

class HeldFileTest : public RealProbeTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(HeldFileTest, IsLockedWithTheChildAsHolder) {
    const std::string file = temp.file("held.bin");
    Child holder({GetParam().option, file});
    const ProbeResult result = is_file_locked(services, file);
    EXPECT_TRUE(result.locked());
    ASSERT_EQ(records_for(result.holders, holder.pid()), 1);
    // The kernel's own witness (a write lease) saw the holder too.
    EXPECT_TRUE(result.witnessed);
    const process_info& record = result.holders.front();
    ASSERT_EQ(record.holds.size(), 1u);
    Hold expected = GetParam().hold;
    expected.path = file;
    EXPECT_EQ(record.holds.front().path, expected.path);
    EXPECT_EQ(record.holds.front().how, expected.how);
    EXPECT_EQ(record.holds.front().access, expected.access);
    EXPECT_EQ(record.holds.front().fd.has_value(), expected.fd.has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Holds, HeldFileTest,
    ::testing::Values(HeldCase{"OpenReadOnly", "--hold", {"", HoldKind::descriptor, 3, HoldAccess::read}},
                      HeldCase{"OpenWriteOnly", "--hold-write", {"", HoldKind::descriptor, 3, HoldAccess::write}},
                      HeldCase{"MappedAndClosed", "--map", {"", HoldKind::mapping, {}, {}}}),
    [](const ::testing::TestParamInfo<HeldCase>& info) { return std::string(info.param.label); });

TEST_F(RealProbeTest, FreeFileIsUnlockedAndNoDescriptorIsLeft) {
    const std::string file = temp.file("free.txt");
    const int before = open_descriptor_count();
    const ProbeResult result = is_file_locked(services, file);
    EXPECT_FALSE(result.locked());
    EXPECT_TRUE(result.holders.empty());
    EXPECT_TRUE(result.witnessed);
    EXPECT_EQ(open_descriptor_count(), before);
}

TEST_F(RealProbeTest, ReleasedFileIsUnlockedAgain) {
    const std::string file = temp.file("released.txt");
    {
        Child holder({"--hold", file});
        ASSERT_TRUE(is_file_locked(services, file).locked());
    }
    EXPECT_FALSE(is_file_locked(services, file).locked());
}

// A file with no write bit cannot be opened for writing, even by root; that
// is no holder's doing. Held as well, it is locked.
TEST_F(RealProbeTest, ReadOnlyFileIsAccessDeniedUnlessHeld) {
    const std::string file = temp.file("readonly.txt");
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const ProbeResult idle = is_file_locked(services, file);
    EXPECT_FALSE(idle.locked());
    EXPECT_EQ(idle.verdict, Verdict::access_denied);
    EXPECT_TRUE(idle.holders.empty());

    Child holder({"--hold", file});
    const ProbeResult held = is_file_locked(services, file);
    EXPECT_EQ(held.verdict, Verdict::locked);
    ASSERT_EQ(held.holders.size(), 1u);
    EXPECT_EQ(held.holders.front().pid, holder.pid());
}

TEST_F(RealProbeTest, MissingPathIsNoTarget) {
    EXPECT_THROW(is_file_locked(services, temp.path() + "/nothing-here"), platform::TargetMissing);
}

// Opening a FIFO with no writer would wait forever; the probe must not.
TEST_F(RealProbeTest, FifoNobodyHoldsDoesNotBlockAndIsUnlocked) {
    const std::string fifo = temp.path() + "/pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    EXPECT_FALSE(is_file_locked(services, fifo).locked());
}

// What the probe answers to an ordinary user (nobody) about what root's
// processes do: run in a child that drops to that user, its answer sent
// back through a pipe as verdict, witnessed, whether any process was
// uninspected, and the number of holders.
std::string probe_as_nobody(const std::string& path) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
            ::setresuid(65534, 65534, 65534) != 0)
            _exit(1);
        const ProbeResult r = is_file_locked(real_services(), path);
        const std::string answer = std::to_string(static_cast<int>(r.verdict)) + (r.witnessed ? " witnessed" : "") +
                                   (r.unseen.count() > 0 ? " uninspected" : "") + " holders " +
                                   std::to_string(r.holders.size());
        _exit(::write(fds[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string out;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    return out;
}

TEST_F(RealProbeTest, AnOrdinaryUserHearsWhatItCouldNotSee) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root (the probe runs as nobody)";
    ::chmod(temp.path().c_str(), 0755);
    const std::string own = temp.file("own.txt");
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    const std::string shared = temp.dir("shared");
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0);
    const std::string readonly = temp.file("readonly.txt");
    ASSERT_EQ(::chmod(readonly.c_str(), 0444), 0);
    Child holds_own({"--hold", own});
    Child works_in_shared({"--cwd", shared});
    const int locked = static_cast<int>(Verdict::locked), not_verified = static_cast<int>(Verdict::not_verified),
              denied = static_cast<int>(Verdict::access_denied);
    // The user's own file: the write lease sees root's descriptor, though
    // the scan may not name its holder.
    EXPECT_EQ(probe_as_nobody(own), std::to_string(locked) + " witnessed uninspected holders 0");
    // No lease for a folder: root's processes are counted as unseen, and
    // with no holder found the answer is not verified.
    EXPECT_EQ(probe_as_nobody(shared), std::to_string(not_verified) + " uninspected holders 0");
    EXPECT_EQ(probe_as_nobody(readonly), std::to_string(denied) + " uninspected holders 0");
}

}  // namespace
}  // namespace quorvel::testing
