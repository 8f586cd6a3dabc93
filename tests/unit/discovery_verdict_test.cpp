// The verdict from the probe's reason and discovery's holders, over a fake
// kernel32 and a fake process table.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "fakes.h"
#include "temp_dir.h"

namespace quorvel {
namespace {

struct VerdictCase {
    const char* label;
    bool open_succeeds;
    platform::DWORD failure;
    bool witnessed;
    bool held;  // a process has the file open
    // Expected:
    Verdict verdict;
    bool holders_listed;  // holders present (and then: the holder, if held)
    int uninspected;
};

TEST(DiscoveryVerdictTest, ReasonAndHoldersDecideTheVerdict) {
    using namespace platform;
    const VerdictCase cases[] = {
        {"held, nobody named", false, ERROR_SHARING_VIOLATION, true, false, Verdict::locked, true, 1},
        {"lock violation", false, ERROR_LOCK_VIOLATION, true, false, Verdict::locked, true, 1},
        {"no access, yet held", false, ERROR_ACCESS_DENIED, true, true, Verdict::locked, true, 1},
        {"no access, nobody", false, ERROR_ACCESS_DENIED, true, false, Verdict::access_denied, false, 1},
        {"write-protected, nobody", false, ERROR_WRITE_PROTECT, false, false, Verdict::access_denied, false, 1},
        // The kernel's own answer needs no scan to back it.
        {"open, witnessed", true, 0, true, false, Verdict::unlocked, false, 0},
        // An answer no kernel witnessed counts what could not be seen.
        {"open, not witnessed", true, 0, false, false, Verdict::not_verified, false, 1},
        {"open, not witnessed, held", true, 0, false, true, Verdict::locked, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir tmp;
        const std::string file = tmp.file("f.txt");
        auto kernel32 = std::make_shared<testing::FakeKernel32>();
        kernel32->open_succeeds = c.open_succeeds;
        kernel32->failure = c.failure;
        kernel32->witnessed = c.witnessed;
        auto procs = std::make_shared<testing::FakeProcesses>();
        procs->procs[4].files = std::nullopt;  // may not be read
        if (c.held) procs->procs[5].files = std::vector<testing::OpenFile>{{file, {}}};
        AnalysisServices services;
        services.kernel32 = kernel32;
        services.processes = procs;
        services.runner = std::make_shared<testing::FakeRunner>();

        const ProbeResult r = is_file_locked(services, file);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.locked(), c.verdict == Verdict::locked);
        EXPECT_EQ(r.witnessed, c.witnessed);
        EXPECT_EQ(r.unseen.count(), c.uninspected);
        ASSERT_EQ(r.holders.size(), c.holders_listed && c.held ? 1u : 0u);
        {
            if (c.held && c.holders_listed) {
                EXPECT_EQ(r.holders.front().pid, 5);
                ASSERT_EQ(r.holders.front().holds.size(), 1u);
                EXPECT_EQ(r.holders.front().holds.front().path, file);
                EXPECT_EQ(r.holders.front().holds.front().how, HoldKind::descriptor);
            }
        }
    }
}

// What cannot be seen never reads as free: a failed enumeration fails the
// analysis; processes hidden from us, or not reached in time, leave a free
// folder unverified; a stale analysis stops.
TEST(DiscoveryVerdictTest, WhatWasNotSeenIsNeverFree) {
    testing::TempDir tmp;
    auto kernel32 = std::make_shared<testing::FakeKernel32>();
    auto procs = std::make_shared<testing::FakeProcesses>();
    procs->procs[7].files = std::vector<testing::OpenFile>{};
    AnalysisServices services;
    services.kernel32 = kernel32;
    services.processes = procs;
    services.runner = std::make_shared<testing::FakeRunner>();
    const std::string dir = tmp.path();

    procs->enumeration_error = "cannot list processes";
    EXPECT_THROW(is_file_locked(services, dir), ProbeError);
    procs->enumeration_error.reset();

    procs->hidden = true;
    ProbeResult r = is_file_locked(services, dir);
    EXPECT_EQ(r.verdict, Verdict::not_verified);
    EXPECT_TRUE(r.unseen.hidden);
    // A witness of a file's own open settles it, hidden processes or not.
    EXPECT_EQ(is_file_locked(services, tmp.file("f")).verdict, Verdict::unlocked);
    procs->hidden = false;

    services.scan_bound = std::chrono::milliseconds(-1);
    r = is_file_locked(services, dir);
    EXPECT_EQ(r.verdict, Verdict::not_verified);
    EXPECT_EQ(r.unseen.timed_out, 1);
    services.scan_bound = platform::kScanBound;

    std::atomic<bool> cancel{true};
    EXPECT_THROW(analyse(services, platform::resolve_target(dir), &cancel), AnalysisCancelled);
}

// The checker is never a holder of what it looks at, whatever it has open.
TEST(DiscoveryVerdictTest, TheCheckerItselfIsNeverAHolder) {
    testing::TempDir tmp;
    const std::string file = tmp.file("f.txt");
    auto kernel32 = std::make_shared<testing::FakeKernel32>();
    kernel32->witnessed = false;
    auto procs = std::make_shared<testing::FakeProcesses>();
    procs->procs[procs->self].files = std::vector<testing::OpenFile>{{file, {}}};
    procs->procs[procs->self].cwd = tmp.path();
    AnalysisServices services;
    services.kernel32 = kernel32;
    services.processes = procs;
    services.runner = std::make_shared<testing::FakeRunner>();
    EXPECT_EQ(is_file_locked(services, file).verdict, Verdict::unlocked);
    EXPECT_EQ(is_file_locked(services, tmp.path()).verdict, Verdict::unlocked);
}

// An open refused while the checker itself holds the target (its own
// program image, a library it loaded, its own mapping) may have been refused
// for the checker alone: the scan decides. Seen whole with nobody else:
// free; with processes unseen: not verified; anyone else: locked.
TEST(DiscoveryVerdictTest, ARefusalTheCheckerMayHaveCausedItselfIsDecidedByTheScan) {
    const struct {
        const char* label;
        bool ours;        // the checker maps the file
        bool other;       // another process holds it
        bool unreadable;  // a process could not be inspected
        Verdict verdict;
    } cases[] = {
        {"only ours, all seen", true, false, false, Verdict::unlocked},
        {"only ours, a process unseen", true, false, true, Verdict::not_verified},
        {"ours and another's", true, true, false, Verdict::locked},
        {"refused, nobody seen, not ours", false, false, false, Verdict::locked},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir tmp;
        const std::string file = tmp.file("quorvel-check");
        auto kernel32 = std::make_shared<testing::FakeKernel32>();
        kernel32->open_succeeds = false;  // a sharing violation, witnessed
        auto procs = std::make_shared<testing::FakeProcesses>();
        if (c.ours)
            procs->procs[procs->self].files =
                std::vector<testing::OpenFile>{{file, {}, platform::HoldKind::executable}};
        if (c.other) procs->procs[5].files = std::vector<testing::OpenFile>{{file, {}}};
        if (c.unreadable) procs->procs[6].files = std::nullopt;
        AnalysisServices services;
        services.kernel32 = kernel32;
        services.processes = procs;
        services.runner = std::make_shared<testing::FakeRunner>();
        const ProbeResult r = is_file_locked(services, file);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.holders.size(), c.other ? 1u : 0u);
        for (const auto& h : r.holders) EXPECT_NE(h.pid, procs->self);
        // Where only the checker stood in the way, the witness settled nothing.
        if (c.ours && !c.other) {
            EXPECT_FALSE(r.witnessed);
        }
        EXPECT_EQ(r.incomplete(), c.unreadable);
    }
}

// The handle tool names the holders of a file that is locked. A file whose
// exclusive open succeeded is free whatever the tool prints (it is not even
// asked); for a folder the tool's records are discovery like the scan's.
TEST(DiscoveryVerdictTest, TheHandleToolNamesHoldersOnlyOfALockedFileOrOfAFolder) {
    const struct {
        const char* label;
        bool folder;
        bool open_succeeds;
        Verdict verdict;
        bool tool_asked;
    } cases[] = {
        {"file opened", false, true, Verdict::unlocked, false},
        {"file refused", false, false, Verdict::locked, true},
        {"folder opened", true, true, Verdict::locked, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        testing::TempDir tmp;
        const std::string target = c.folder ? tmp.dir("d") : tmp.file("f.txt");
        auto kernel32 = std::make_shared<testing::FakeKernel32>();
        kernel32->open_succeeds = c.open_succeeds;
        kernel32->witnessed = false;  // no kernel witness: the scan and the tool are asked
        auto runner = std::make_shared<testing::FakeRunner>();
        runner->answer = [](const std::string&, const std::vector<std::string>&) {
            return platform::RunResult{0, "editor.exe pid:77 type: File\n", {}};
        };
        AnalysisServices services;
        services.kernel32 = kernel32;
        services.processes = std::make_shared<testing::FakeProcesses>();
        services.runner = runner;
        services.handle_tool = [] { return std::optional<std::string>(kHandleProgram); };
        const ProbeResult r = is_file_locked(services, target);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(runner->calls.size(), c.tool_asked ? 1u : 0u);
        if (c.tool_asked) {
            ASSERT_EQ(r.holders.size(), 1u);
            EXPECT_EQ(r.holders.front().pid, 77);
            EXPECT_EQ(r.holders.front().source, HolderSource::handle_tool);
        } else {
            EXPECT_TRUE(r.holders.empty());
        }
    }
}

// Where the system has no handle tool to run (Linux), nothing is run, whatever
// a program of that name on PATH would print.
TEST(DiscoveryVerdictTest, NoHandleToolIsRunWhereTheSystemHasNone) {
    testing::TempDir tmp;
    auto runner = std::make_shared<testing::FakeRunner>();
    runner->answer = [](const std::string&, const std::vector<std::string>&) {
        return platform::RunResult{0, "victim pid:77 victim\n", {}};
    };
    AnalysisServices services;
    services.kernel32 = std::make_shared<testing::FakeKernel32>();
    services.processes = std::make_shared<testing::FakeProcesses>();
    services.runner = runner;
    services.handle_tool = [] { return std::nullopt; };
    const ProbeResult r = is_file_locked(services, tmp.dir("empty"));
    EXPECT_TRUE(runner->calls.empty());
    EXPECT_TRUE(r.holders.empty());
}

}  // namespace
}  // namespace quorvel
