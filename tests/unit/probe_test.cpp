// The probe's call into the file interface and how it reads the answer.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "fakes.h"
#include "platform/text.h"
#include "temp_dir.h"

namespace quorvel {
namespace {

// Each test gets a fresh temporary folder and fresh fakes. The kernel32 fake records every open
// call and counts handles still open, and the process fake maps a pid to the files it holds.
struct ProbeTest : ::testing::Test {
    testing::TempDir tmp;
    std::shared_ptr<testing::FakeKernel32> kernel32 = std::make_shared<testing::FakeKernel32>();
    std::shared_ptr<testing::FakeProcesses> procs = std::make_shared<testing::FakeProcesses>();

    // Builds the services the probe takes from the fixture's own fakes, so a test can script them
    // before the call and inspect them after; the runner is a new fake on each call.
    AnalysisServices services() const {
        AnalysisServices s;
        s.kernel32 = kernel32;
        s.processes = procs;
        s.runner = std::make_shared<testing::FakeRunner>();
        return s;
    }
};

TEST_F(ProbeTest, OpensForReadAndWriteWithNoSharingAndClosesAtOnce) {
    const std::string file = tmp.file("free.txt");
    const ProbeResult r = is_file_locked(services(), file);
    EXPECT_FALSE(r.locked());
    EXPECT_TRUE(r.holders.empty());
    // Exactly one open call: the probe neither retries nor opens again, so this single record
    // holds every argument checked below.
    ASSERT_EQ(kernel32->calls.size(), 1u);
    const auto& c = kernel32->calls[0];
    EXPECT_EQ(platform::to_utf8(c.name), file);
    EXPECT_EQ(c.access, 0xC0000000u);
    EXPECT_EQ(c.share, 0u);
    EXPECT_EQ(c.disposition, 3u);
    EXPECT_EQ(c.flags, 0u);
    EXPECT_TRUE(c.security_null);
    EXPECT_TRUE(c.template_null);
    // Zero handles left open proves the probe closed its handle before returning, as the test name
    // requires.
    EXPECT_EQ(kernel32->open_handles, 0);
}

TEST_F(ProbeTest, FailedOpenIsLockedWithTheHolders) {
    const std::string file = tmp.file("held.txt");
    kernel32->open_succeeds = false;
    // The holder lookup matches a process's open file against the probed path, so pid 42 is
    // reported along with its name.
    procs->procs[42].files = std::vector<testing::OpenFile>{{file, {}}};
    procs->procs[42].attrs.name = "holder";
    const ProbeResult r = is_file_locked(services(), file);
    EXPECT_TRUE(r.locked());
    ASSERT_EQ(r.holders.size(), 1u);
    EXPECT_EQ(r.holders[0].pid, 42);
    EXPECT_EQ(r.holders[0].name, "holder");
}

TEST_F(ProbeTest, FailedOpenWithNoHolderIsLockedWithAnEmptyList) {
    kernel32->open_succeeds = false;
    const ProbeResult r = is_file_locked(services(), tmp.file("held-by-someone"));
    EXPECT_TRUE(r.locked());
    EXPECT_TRUE(r.holders.empty());
}

TEST_F(ProbeTest, AMissingPathIsNoTargetAndIsNeverOpened) {
    // The path is checked before the file interface is used, so a missing target throws
    // TargetMissing and no call is recorded.
    EXPECT_THROW(is_file_locked(services(), tmp.path() + "/missing"), platform::TargetMissing);
    EXPECT_TRUE(kernel32->calls.empty());
}

TEST_F(ProbeTest, FolderOpensWithBackupSemanticsAndIsLockedOnlyByHolders) {
    const std::string dir = tmp.dir("idle");
    // A folder whose open succeeds and has no holders is unlocked.
    const ProbeResult idle = is_file_locked(services(), dir);
    EXPECT_FALSE(idle.locked());
    ASSERT_EQ(kernel32->calls.size(), 1u);
    EXPECT_EQ(kernel32->calls[0].flags, platform::FILE_FLAG_BACKUP_SEMANTICS);
    EXPECT_EQ(kernel32->open_handles, 0);

    // A file held inside the folder counts as holding the folder, so pid 7 makes it locked even
    // though the open itself succeeds.
    procs->procs[7].files = std::vector<testing::OpenFile>{{dir + "/inner.txt", {}}};
    const ProbeResult held = is_file_locked(services(), dir);
    EXPECT_TRUE(held.locked());
    ASSERT_EQ(held.holders.size(), 1u);
    EXPECT_EQ(held.holders[0].pid, 7);
}

TEST_F(ProbeTest, AnyFailureBecomesOneProbeError) {
    // An exception thrown by the fake file interface comes out as a ProbeError whose message adds
    // a prefix to the original text.
    kernel32->throw_message = "interface gone";
    try {
        is_file_locked(services(), tmp.file("f"));
        FAIL() << "expected ProbeError";
    } catch (const ProbeError& e) {
        EXPECT_STREQ(e.what(), "Failed to check file lock: interface gone");
    }
}

}  // namespace
}  // namespace quorvel
