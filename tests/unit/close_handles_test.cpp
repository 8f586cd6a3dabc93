// Closing the holders' handles while they keep running: the rule that never
// closes a handle value that now names something else, the loop over the
// holders, and the texts around it.
#include <gtest/gtest.h>

#include "fakes.h"
#include "platform/handle_close.h"
#include "release/release.h"

namespace quorvel::release {
namespace {

using platform::FileId;
using platform::HandleClosing;
using platform::HandleFacts;
using testing::FakeProcesses;
using testing::OpenFile;

constexpr std::uint32_t kReadWrite = 0x12019F;
// kSeen holds the handle's object value, access and file id as the scan recorded them. The rows
// below change one field at a time.
const HandleFacts kSeen{0xA000, kReadWrite, FileId{1, 2}};

// same_handle needs equal access. Every part known on both sides must also agree, and an object of
// 0 in the current facts or a missing file id drops that part from the comparison. When neither
// object nor file id is left to compare, as in the last row, the answer is false.
TEST(SameHandle, AsksForTheSameAccessObjectAndFile) {
    struct Case {
        const char* what;
        HandleFacts now;
        bool same;
    };
    const Case cases[] = {
        {"unchanged", kSeen, true},
        {"the object hidden now, the file the same", {0, kReadWrite, FileId{1, 2}}, true},
        {"the file untold, the object the same", {0xA000, kReadWrite, std::nullopt}, true},
        {"another object", {0xB000, kReadWrite, FileId{1, 2}}, false},
        {"another file", {0xA000, kReadWrite, FileId{1, 3}}, false},
        {"other access", {0xA000, 0x120089, FileId{1, 2}}, false},
        {"nothing to compare", {0, kReadWrite, std::nullopt}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::same_handle(kSeen, c.now), c.same) << c.what;
}

// Builds a scan record for a pid. start is the identity the close compares with the live process,
// and nullopt gives it none to compare.
process_info holder_of(platform::Pid pid, std::vector<Hold> holds, std::optional<std::uint64_t> start = 1) {
    process_info p;
    p.pid = pid;
    p.name = "editor";
    p.start_time = start;
    p.holds = std::move(holds);
    return p;
}

// A descriptor hold with the given handle value and the facts seen at scan time, kSeen unless
// others are given.
Hold handle_hold(int value, const HandleFacts& facts = kSeen) {
    return Hold{"C:\\work\\report.docx", platform::HoldKind::descriptor, value, platform::HoldAccess::read_write,
                facts};
}

// A process whose table has handle 4 to the file, as the scan saw it.
FakeProcesses one_holder() {
    // Pid 10 holds handle 4 with exactly kSeen, and the system allows closing, so an untouched
    // table is the case that closes.
    FakeProcesses procs;
    procs.can_close = true;
    OpenFile file("C:\\work\\report.docx", FileId{1, 2});
    file.fd = 4;
    file.handle = kSeen;
    procs.procs[10].files = std::vector<OpenFile>{file};
    return procs;
}

// Each row changes the table between scan and close, and the callback must get exactly one
// outcome. Only closed counts a handle and a process and leaves "close 10 4" as the one action.
// The outcome follows what the table shows after the close, not what the close call said: a close
// that succeeds while the handle stays is refused, and one that fails while the handle is gone is
// closed. A different start time, or none in the record, closes nothing.
TEST(CloseHolderHandles, ClosesOnlyAHandleThatStillNamesWhatTheScanSaw) {
    struct Case {
        const char* what;
        std::function<void(FakeProcesses&)> arrange;
        HandleClosing outcome;
        std::optional<std::uint64_t> start = 1;
    };
    // Makes an arrangement that gives pid 10's first file new facts, as when its handle value was
    // closed and handed out again.
    const auto reopen = [](HandleFacts facts) {
        return [facts](FakeProcesses& p) { (*p.procs[10].files)[0].handle = facts; };
    };
    const Case cases[] = {
        {"unchanged", [](FakeProcesses&) {}, HandleClosing::closed},
        {"its value reused for another file", reopen({0xB000, kReadWrite, FileId{1, 3}}), HandleClosing::changed},
        {"its value reused with other access", reopen({0xA000, 0x120089, FileId{1, 2}}), HandleClosing::changed},
        {"its value reused, nothing to tell it by", reopen({0, kReadWrite, std::nullopt}), HandleClosing::changed},
        {"closed by its process", [](FakeProcesses& p) { p.procs[10].files->clear(); }, HandleClosing::gone},
        {"the pid taken by a later process", [](FakeProcesses& p) { p.procs[10].start = 2; }, HandleClosing::changed},
        {"the process gone", [](FakeProcesses& p) { p.procs.erase(10); }, HandleClosing::gone},
        {"the process refuses us", [](FakeProcesses& p) { p.procs[10].open_fail = FakeProcesses::Fail::denied; },
         HandleClosing::refused},
        {"the system refuses the close", [](FakeProcesses& p) { p.procs[10].refuses_close = true; },
         HandleClosing::refused},
        {"protected: the close succeeds, the handle stays",
         [](FakeProcesses& p) { p.procs[10].protects_handles = true; }, HandleClosing::refused},
        {"the close fails, yet the handle is gone", [](FakeProcesses& p) { p.procs[10].closes_but_says_no = true; },
         HandleClosing::closed},
        {"no identity in the record", [](FakeProcesses&) {}, HandleClosing::changed, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each row gets a fresh table, so the changes of one row do not reach the next.
        FakeProcesses procs = one_holder();
        c.arrange(procs);
        std::vector<HandleClosing> outcomes;
        const ClosedHandles closed =
            close_holder_handles(procs, {holder_of(10, {handle_hold(4)}, c.start)}, {},
                                 [&](const process_info&, const Hold&, HandleClosing o) { outcomes.push_back(o); });
        EXPECT_EQ(outcomes, std::vector<HandleClosing>{c.outcome}) << c.what;
        const bool was_closed = c.outcome == HandleClosing::closed;
        EXPECT_EQ(closed.handles, was_closed ? 1 : 0) << c.what;
        EXPECT_EQ(closed.processes, was_closed ? 1 : 0) << c.what;
        EXPECT_EQ(procs.actions, was_closed ? std::vector<std::string>{"close 10 4"} : std::vector<std::string>{})
            << c.what;
    }
}

// A working directory, a running program or a module is no handle: it is
// reported and left alone, and so are the system's own processes and ours.
TEST(CloseHolderHandles, LeavesWhatNoHandleClosesAndTheProcessesItMustNotTouch) {
    // Pid 1 is a copy of pid 10 marked system-critical, pid 30 is a copy set as self, and pid 20
    // holds only its running program.
    FakeProcesses procs = one_holder();
    procs.procs[20] = {};
    procs.procs[1] = procs.procs[10];
    procs.procs[1].system_critical = true;
    procs.procs[30] = procs.procs[10];
    procs.self = 30;
    const Hold cwd{"C:\\work", platform::HoldKind::working_directory, std::nullopt, std::nullopt};
    const Hold image{"C:\\work\\tool.exe", platform::HoldKind::executable, std::nullopt, std::nullopt};
    std::vector<std::pair<platform::Pid, HandleClosing>> seen;
    std::vector<std::pair<int, int>> progress;
    // Pid 1 gets no report and is left out of the progress total, so progress counts three
    // holders. Pid 30 is reported not_a_handle without a close. Pid 10's reports keep the order of
    // its holds, so its working directory comes first.
    const ClosedHandles closed = close_holder_handles(
        procs,
        {holder_of(1, {handle_hold(4)}), holder_of(10, {cwd, handle_hold(4)}), holder_of(20, {image}),
         holder_of(30, {handle_hold(4)})},
        [&](int done, int total) { progress.emplace_back(done, total); },
        [&](const process_info& p, const Hold&, HandleClosing o) { seen.emplace_back(p.pid, o); });
    EXPECT_EQ(closed.handles, 1);
    EXPECT_EQ(closed.processes, 1);
    EXPECT_EQ(procs.actions, std::vector<std::string>{"close 10 4"});
    EXPECT_EQ(seen, (std::vector<std::pair<platform::Pid, HandleClosing>>{{10, HandleClosing::not_a_handle},
                                                                          {10, HandleClosing::closed},
                                                                          {20, HandleClosing::not_a_handle},
                                                                          {30, HandleClosing::not_a_handle}}));
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
}

// Where the system cannot close another process' handles, the loop claims
// nothing: the failure reaches the caller, and no handle counts as closed.
TEST(CloseHolderHandles, WhereHandlesCannotBeClosedNothingIsClaimed) {
    // With can_close false the call throws PlatformError before any report or close.
    FakeProcesses procs = one_holder();
    procs.can_close = false;
    int told = 0;
    EXPECT_THROW(close_holder_handles(procs, {holder_of(10, {handle_hold(4)})}, {},
                                      [&](const process_info&, const Hold&, HandleClosing) { ++told; }),
                 platform::PlatformError);
    EXPECT_EQ(told, 0);
    EXPECT_TRUE(procs.actions.empty());
}

// closable_handles counts handle holds only: 2 for the editor and 0 for the shell, which holds a
// working directory. The confirmation lists each holder with that count, even when it is 0. A
// second list names system processes left alone and adds a note that they still hold the target.
// closed_still_locked_text adds the Force Release hint when its flag is true. held_beyond_handles
// is true when any holder has a hold that no close ends or has no holds recorded.
TEST(CloseTexts, AreExact) {
    process_info editor = holder_of(12, {handle_hold(4), handle_hold(8)});
    process_info shell = holder_of(345, {Hold{"C:\\work", platform::HoldKind::working_directory, {}, {}}});
    shell.name = "explorer.exe";
    EXPECT_EQ(closable_handles(editor), 2);
    EXPECT_EQ(closable_handles(shell), 0);
    EXPECT_EQ(close_confirmation_text({editor, shell}),
              "Close these handles to the file/folder?\n\n"
              "\u2022 editor (PID: 12): 2 handle(s)\n\u2022 explorer.exe (PID: 345): 0 handle(s)\n\n"
              "A program whose handle is closed may fail or lose unsaved work. Save your work in these programs "
              "first.");
    process_info csrss = holder_of(600, {handle_hold(4)});
    csrss.name = "csrss.exe";
    EXPECT_EQ(close_confirmation_text({editor}, {csrss}),
              "Close these handles to the file/folder?\n\n"
              "\u2022 editor (PID: 12): 2 handle(s)\n\n"
              "These system processes will be left alone:\n\u2022 csrss.exe (PID: 600)\n\n"
              "What is left alone above still holds the file/folder.\n\n"
              "A program whose handle is closed may fail or lose unsaved work. Save your work in these programs "
              "first.");
    EXPECT_EQ(closed_text(3, 2), "Closed 3 handle(s) in 2 process(es). The file/folder is now free.");
    EXPECT_EQ(closed_still_locked_text(1, false), "Closed 1 handle(s), but the file/folder is still locked.");
    EXPECT_EQ(closed_still_locked_text(1, true),
              "Closed 1 handle(s), but the file/folder is still locked.\n\n"
              "Use Force Release to end the processes that still hold it.");
    EXPECT_FALSE(held_beyond_handles({editor}));
    EXPECT_TRUE(held_beyond_handles({editor, shell}));
    EXPECT_TRUE(held_beyond_handles({holder_of(7, {})}));  // what it holds is unknown
}

}  // namespace
}  // namespace quorvel::release
