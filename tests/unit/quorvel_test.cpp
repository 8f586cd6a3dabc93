// Quorvel's commands against a recording view and fake platform services.
#include "quorvel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <future>

#include "fake_view.h"
#include "fakes.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "report/reports.h"
#include "shell/texts.h"
#include "temp_dir.h"

namespace quorvel {
namespace {

using testing::Box;
using testing::FakeProcesses;

// Fixture for every test below: a fresh temp directory, a recording view, a fake kernel32 and a
// fake process table. SetUp builds a Quorvel over them, and a test drives it through
// view.commands, then pumps the callbacks it posts.
struct QuorvelTest : ::testing::Test {
    testing::TempDir tmp;
    testing::FakeView view;
    // Shared so the lambda given to bind_kernel32 and the test hold the same fake. Settings made
    // after construction (open_succeeds, throw_message, on_call) therefore reach every later
    // probe, and the calls it records stay readable here.
    std::shared_ptr<testing::FakeKernel32> kernel32 = std::make_shared<testing::FakeKernel32>();
    std::shared_ptr<FakeProcesses> procs = std::make_shared<FakeProcesses>();
    // Held by pointer so a test can reset it and close the window while a worker still runs. It is
    // declared after view, so it is destroyed before the view it refers to.
    std::unique_ptr<Quorvel> app;
    // Workers that have run to their end (counted once they let go of
    // everything the test shares with them).
    std::shared_ptr<std::atomic<int>> workers_done = std::make_shared<std::atomic<int>>(0);

    // can_close in the subclass is set before this runs, so every service the Quorvel sees is
    // final when it is constructed at the end.
    void SetUp() override {
        QuorvelServices s;
        // Returns the same fake on every bind, never a new one, so state a test sets between
        // commands is what the next worker probes.
        s.bind_kernel32 = [k = kernel32] { return k; };
        s.processes = procs;
        s.runner = std::make_shared<testing::FakeRunner>();
        // Each work item runs on its own detached thread, so the test can only learn that a worker
        // has ended through workers_done.
        s.start_thread = [done = workers_done](std::function<void()> work) {
            std::thread([done, work = std::move(work)]() mutable {
                work();
                // Destroying the function here frees whatever the work captured before the count
                // rises. Without it, a test that sees the count could still race with the
                // closure's destructor.
                work = nullptr;
                // The release increment pairs with the acquire load in workers_ended, so
                // everything the worker did is visible once its end is counted.
                done->fetch_add(1, std::memory_order_release);
            }).detach();
        };
        app = std::make_unique<Quorvel>(view, s);
    }

    // Waits until `n` workers in all have run to their end.
    bool workers_ended(int n) {
        // The count is cumulative since SetUp, so a caller passes a baseline plus the workers it
        // expects. Posted callbacks keep running while it waits.
        return view.pump_until([&] { return workers_done->load(std::memory_order_acquire) >= n; });
    }

    // Runs posted callbacks until the analysis in flight has reported.
    void finish() {
        // An analysis in flight shows a timestamp starting "Started: ", and its end replaces that
        // prefix ("Completed: " or "Error: "), so its absence means the verdict has arrived. A
        // fatal failure here returns only from finish, and the test carries on.
        ASSERT_TRUE(view.pump_until([&] { return view.timestamp.rfind("Started: ", 0) != 0; }));
    }

    // Turns every open by the fake kernel32 into a failure, for all paths and not just this one,
    // so probes see the target locked. It also records pid as having path open under name.
    void hold(const std::string& path, platform::Pid pid, const std::string& name) {
        kernel32->open_succeeds = false;
        // Replaces the pid's whole file list, so a second hold for the same pid drops its earlier
        // path, while holds for different pids add holders side by side.
        procs->procs[pid].files = std::vector<testing::OpenFile>{{path, {}}};
        procs->procs[pid].attrs.name = name;
    }

    // A window state that commands which must not touch the window should leave as it is. release
    // is true so that a wrongly disabled Force Release shows up.
    void show_previous_state() {
        view.report = "earlier report";
        view.lock_status = "earlier status";
        view.timestamp = "Completed: 01:02:03";
        view.release = true;
    }
};

TEST_F(QuorvelTest, ConstructionSetsUpTheWindowAndItsInitialState) {
    EXPECT_EQ(view.title, "Quorvel Professional - File & Folder Lock Manager");
    EXPECT_EQ(view.width, 900);
    EXPECT_EQ(view.height, 700);
    EXPECT_EQ(view.background, "#f0f0f0");
    // The styles are applied exactly once during construction.
    EXPECT_EQ(view.styles_calls, 1);
    EXPECT_EQ(view.lock_status, report::kStatusReady);
    EXPECT_EQ(view.timestamp, "");
    EXPECT_EQ(view.report, "");
    EXPECT_FALSE(view.release);
    // static_cast<bool> on each std::function checks that the command was bound, not empty.
    for (const auto* c : {&view.commands.browse_file, &view.commands.browse_folder, &view.commands.check_file_lock,
                          &view.commands.release_lock, &view.commands.clear_results})
        EXPECT_TRUE(static_cast<bool>(*c));
}

// Two rejected inputs: the empty entry and a path under tmp that was never created.
TEST_F(QuorvelTest, AnalyzeRejectsAnEmptyOrMissingPathAndChangesNothingElse) {
    for (const std::string& path : {std::string(), tmp.path() + "/nothing-here"}) {
        // Cleared each round so that the size check counts only this round's box.
        view.boxes.clear();
        show_previous_state();
        view.file_path = path;
        view.commands.check_file_lock();
        // Whether the path names anything is decided off the UI thread.
        ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); })) << path;
        ASSERT_EQ(view.boxes.size(), 1u) << path;
        EXPECT_EQ(view.boxes[0].kind, "error");
        EXPECT_EQ(view.boxes[0].title, "Quorvel Error");
        EXPECT_EQ(view.boxes[0].text, "Please select a valid file or folder to analyze.");
        EXPECT_EQ(view.report, "earlier report");
        EXPECT_EQ(view.lock_status, "earlier status");
        EXPECT_EQ(view.timestamp, "Completed: 01:02:03");
        EXPECT_TRUE(view.release);
        // Nothing is left posted after the rejection, so no later callback can still change the
        // window.
        EXPECT_EQ(view.pending(), 0u);
    }
    // The fake kernel32 is never called, so the rejection happens before any probe.
    EXPECT_TRUE(kernel32->calls.empty());
}

TEST_F(QuorvelTest, AnalyzeShowsProgressAtOnceThenTheVerdict) {
    const std::string file = tmp.file("free.txt");
    show_previous_state();
    view.file_path = file;
    view.commands.check_file_lock();
    // Checked before any pumping: the command itself clears the report, shows Analyzing and a
    // Started stamp, and disables Force Release.
    EXPECT_EQ(view.report, "");
    EXPECT_EQ(view.lock_status, report::kStatusAnalyzing);
    EXPECT_EQ(view.timestamp.rfind("Started: ", 0), 0u);
    EXPECT_FALSE(view.release);
    finish();
    EXPECT_EQ(view.timestamp.rfind("Completed: ", 0), 0u);
    EXPECT_EQ(view.lock_status, report::kStatusUnlocked);
    EXPECT_FALSE(view.release);
    // The report's first lines come in this order, with the absolute target first.
    EXPECT_NE(view.report.find("Target: " + file + "\nType: File\nStatus: UNLOCKED"), std::string::npos);
}

TEST_F(QuorvelTest, LockedReportNamesHoldersAndEnablesForceRelease) {
    const std::string dir = tmp.dir("held");
    // The holder has a path inside the folder open, and that alone makes the folder report LOCKED.
    hold(dir + "/inner", 31, "editor");
    view.file_path = dir;
    view.commands.check_file_lock();
    finish();
    EXPECT_EQ(view.lock_status, report::kStatusLocked);
    EXPECT_TRUE(view.release);
    EXPECT_NE(view.report.find("Type: Folder\nStatus: LOCKED"), std::string::npos);
    // Holders are numbered from [1], each followed by indented PID and Name lines.
    EXPECT_NE(view.report.find("[1] Process Information:\n    PID: 31\n    Name: editor\n"), std::string::npos);
}

TEST_F(QuorvelTest, RelativePathIsReportedInItsAbsoluteForm) {
    tmp.file("rel.txt");
    const auto old = std::filesystem::current_path();
    // The working directory moves into tmp so that the relative entry resolves there. It is
    // restored before the checks.
    std::filesystem::current_path(tmp.path());
    // Created so that every component of "./x/../rel.txt" exists.
    tmp.dir("x");
    view.file_path = "./x/../rel.txt";
    view.commands.check_file_lock();
    finish();
    std::filesystem::current_path(old);
    // The expectation passes the already absolute tmp path through make_absolute, so it no longer
    // depends on the working directory.
    EXPECT_NE(view.report.find("Target: " + paths::make_absolute(tmp.path() + "/rel.txt") + "\n"), std::string::npos);
}

TEST_F(QuorvelTest, ProbeFailureGivesTheErrorReportAndBox) {
    const std::string file = tmp.file("f");
    // Makes the fake probe throw with this message.
    kernel32->throw_message = "boom";
    view.file_path = file;
    view.commands.check_file_lock();
    // Set after the command has disabled it, to show that the error path leaves Force Release off.
    view.release = true;
    finish();
    // Three nested prefixes: the command's "Error checking file lock: ", the probe's "Failed to
    // check file lock: ", then the thrown "boom".
    const std::string message = "Error checking file lock: Failed to check file lock: boom";
    EXPECT_EQ(view.lock_status, report::kStatusFailed);
    EXPECT_EQ(view.timestamp.rfind("Error: ", 0), 0u);
    // The error report starts at offset 0 with a rule of 80 '=' characters.
    EXPECT_EQ(view.report.find(std::string(80, '=') + "\nQUORVEL ERROR REPORT\n"), 0u);
    EXPECT_NE(view.report.find("\nError: " + message + "\nTime: "), std::string::npos);
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].title, "Quorvel Error");
    EXPECT_EQ(view.boxes[0].text, message);
    // Force Release stands only over a LOCKED report.
    EXPECT_FALSE(view.release);
}

// Only the latest analysis speaks: one that finishes after a newer analysis
// was started, or after Clear Results, changes nothing, and stops before
// its scan.
TEST_F(QuorvelTest, ALateAnalysisAfterANewerOneOrAfterClearChangesNothing) {
    const std::string slow = tmp.file("slow.txt");
    const std::string fast = tmp.file("fast.txt");
    // The same race is run twice: once with a newer analysis overtaking the slow one, once with
    // Clear Results.
    for (const bool clear_between : {false, true}) {
        SCOPED_TRACE(clear_between ? "after Clear Results" : "after a newer analysis");
        std::promise<void> release_slow;
        std::shared_future<void> slow_may_finish = release_slow.get_future().share();
        // Loop-local counters, updated from worker threads, hence atomic.
        std::atomic<int> slow_probes{0}, scans{0};
        procs->on_scan = [&] { ++scans; };
        // The baseline for workers_ended, since earlier rounds' workers are already counted.
        const int ended_before = workers_done->load(std::memory_order_acquire);
        hold(slow, 5, "h");  // the slow target is held: its report would enable Force Release
        procs->procs[5].files = std::vector<testing::OpenFile>{{slow, {}}};
        // Blocks a worker inside its probe of the slow path until release_slow is set, and lets
        // every other path through. The future is captured by value so the hook owns its copy.
        kernel32->on_call = [&, slow_may_finish](const std::u16string& name) {
            if (platform::to_utf8(name) == slow) {
                ++slow_probes;
                slow_may_finish.wait();
            }
        };
        view.report.clear();
        view.file_path = slow;
        view.commands.check_file_lock();
        // Waits until the slow worker is actually inside its probe, so the newer action happens
        // strictly while it is in flight.
        ASSERT_TRUE(view.pump_until([&] { return slow_probes == 1; }));
        if (clear_between) {
            view.commands.clear_results();
        } else {
            // The fast target is free, so its analysis finishes without scanning processes and
            // reports UNLOCKED.
            kernel32->open_succeeds = true;
            procs->procs[5].files = std::vector<testing::OpenFile>{};
            view.file_path = fast;
            view.commands.check_file_lock();
            // The fast report must be shown before the slow worker is let go, so that the slow one
            // is the later finisher.
            ASSERT_TRUE(view.pump_until([&] { return view.report.find("Target: " + fast) != std::string::npos; }));
        }
        // A snapshot of the window that the late analysis must leave untouched.
        const std::string report_before = view.report, status_before = view.lock_status,
                          timestamp_before = view.timestamp;
        // posted() is compared to this afterwards: the late worker must post nothing at all, not
        // merely post callbacks that do nothing.
        const std::size_t posted_before = view.posted();
        release_slow.set_value();
        // The slow analysis' worker ends (and the fast one's).
        ASSERT_TRUE(workers_ended(ended_before + (clear_between ? 1 : 2)));
        view.pump_until([&] { return view.pending() == 0; });
        EXPECT_EQ(view.posted(), posted_before);
        // Zero scans shows the late analysis stopped before its scan, and that the free fast
        // target needed none.
        EXPECT_EQ(scans, 0);
        EXPECT_EQ(view.report, report_before);
        EXPECT_EQ(view.lock_status, status_before);
        EXPECT_EQ(view.timestamp, timestamp_before);
        // The slow target was held, so any report from it would have turned Force Release on.
        EXPECT_FALSE(view.release);
        EXPECT_EQ(view.report.find("Target: " + slow), std::string::npos);
    }
}

TEST_F(QuorvelTest, BrowseCancelChangesNothingAndAPickStartsAnAnalysis) {
    show_previous_state();
    view.file_path = "typed";
    // With no next_file or next_directory set, both dialogs are cancelled.
    view.commands.browse_file();
    view.commands.browse_folder();
    EXPECT_EQ(view.file_dialogs, 1);
    EXPECT_EQ(view.directory_dialogs, 1);
    EXPECT_EQ(view.file_dialog_title, "Quorvel: Select File to Analyze");
    EXPECT_EQ(view.directory_dialog_title, "Quorvel: Select Folder to Analyze");
    ASSERT_EQ(view.file_dialog_filters.size(), 4u);
    EXPECT_EQ(view.file_dialog_filters[0].name, "All Files");
    EXPECT_EQ(view.file_dialog_filters[0].patterns, "*.*");
    // Filters are checked by index, so their order is part of what is expected.
    EXPECT_EQ(view.file_dialog_filters[1].patterns, "*.doc;*.docx;*.pdf;*.txt");
    EXPECT_EQ(view.file_dialog_filters[2].patterns, "*.jpg;*.jpeg;*.png;*.gif;*.bmp");
    EXPECT_EQ(view.file_dialog_filters[3].name, "Videos");
    EXPECT_EQ(view.file_dialog_filters[3].patterns, "*.mp4;*.avi;*.mkv;*.mov");
    EXPECT_EQ(view.file_path, "typed");
    EXPECT_EQ(view.report, "earlier report");
    EXPECT_EQ(view.lock_status, "earlier status");
    EXPECT_TRUE(view.release);
    // A cancelled pick starts no probe.
    EXPECT_TRUE(kernel32->calls.empty());

    const std::string picked_dir = tmp.dir("picked");
    view.next_directory = picked_dir;
    // A pick writes the entry and starts an analysis within the command, so Analyzing shows before
    // any pumping.
    view.commands.browse_folder();
    EXPECT_EQ(view.file_path, picked_dir);
    EXPECT_EQ(view.lock_status, report::kStatusAnalyzing);
    finish();
    EXPECT_NE(view.report.find("Target: " + picked_dir + "\nType: Folder\n"), std::string::npos);

    const std::string picked_file = tmp.file("picked.txt");
    view.next_file = picked_file;
    view.commands.browse_file();
    EXPECT_EQ(view.file_path, picked_file);
    finish();
    EXPECT_NE(view.report.find("Target: " + picked_file + "\nType: File\n"), std::string::npos);
}

TEST_F(QuorvelTest, ForceReleaseWithEmptyEntryDoesNothing) {
    view.file_path = "";
    // Unlike Analyze with an empty entry, Force Release shows no box, probes nothing and posts
    // nothing.
    view.commands.release_lock();
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(kernel32->calls.empty());
    EXPECT_EQ(view.pending(), 0u);
}

TEST_F(QuorvelTest, ForceReleaseOfAFreeOrMissingTargetOnlyInforms) {
    for (const std::string& path : {tmp.file("free"), tmp.path() + "/missing"}) {
        // The two rounds are told apart by the path's name: a missing target gets an error box, a
        // free one an info box.
        const bool missing = path.find("missing") != std::string::npos;
        view.boxes.clear();
        view.file_path = path;
        view.commands.release_lock();
        ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); })) << path;
        ASSERT_EQ(view.boxes.size(), 1u) << path;
        EXPECT_EQ(view.boxes[0].kind, missing ? "error" : "info");
        EXPECT_EQ(view.boxes[0].title, missing ? "Quorvel Error" : "Quorvel Info");
        EXPECT_EQ(view.boxes[0].text, missing ? shell::kInvalidPathText : release::kNotLockedText);
        // Neither case ends, waits on or kills any process.
        EXPECT_TRUE(procs->actions.empty());
        // Commands disabled during the probe are enabled again once the box is shown.
        EXPECT_TRUE(view.commands_on);
    }
}

// While the probe runs on a worker the window says so and offers nothing that
// would start another analysis or release; "No" puts it back as it was.
TEST_F(QuorvelTest, ForceReleaseShowsProgressAndAskedNoRestoresTheWindow) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    view.file_path = file;
    show_previous_state();
    std::promise<void> go;
    std::shared_future<void> go_future = go.get_future().share();
    // Every probe blocks until go is set, which holds the release in its probing phase.
    kernel32->on_call = [go_future](const std::u16string&) { go_future.wait(); };
    view.commands.release_lock();
    // While blocked, the status shows progress and Force Release and every other command are off,
    // with no box yet.
    EXPECT_EQ(view.lock_status, "\u23F3 Releasing lock...");
    EXPECT_FALSE(view.release);
    EXPECT_FALSE(view.commands_on);
    EXPECT_TRUE(view.boxes.empty());
    go.set_value();
    ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
    ASSERT_EQ(view.boxes.size(), 1u);
    // answer_yes is unset here, so the question is answered "No".
    EXPECT_EQ(view.boxes[0].kind, "question");
    EXPECT_EQ(view.boxes[0].title, "Quorvel: Confirm Force Release");
    // Holders are listed as "• name (PID: n)" between blank lines.
    EXPECT_NE(view.boxes[0].text.find("\n\n\u2022 editor (PID: 12)\n\n"), std::string::npos);
    EXPECT_TRUE(procs->actions.empty());
    // After "No", report, status, timestamp, Force Release and commands are all back as they were
    // before the release.
    EXPECT_EQ(view.report, "earlier report");
    EXPECT_EQ(view.lock_status, "earlier status");
    EXPECT_EQ(view.timestamp, "Completed: 01:02:03");
    EXPECT_TRUE(view.release);
    EXPECT_TRUE(view.commands_on);
    EXPECT_EQ(view.pending(), 0u);
}

// Whatever a user does while a release probes (Clear Results, Analyze, a
// dropped path), the window ends where the release found it: a LOCKED status
// over its report and Force Release enabled over it, the entry unchanged.
TEST_F(QuorvelTest, NothingDoneDuringAReleaseLeavesTheWindowContradictingItself) {
    const std::string file = tmp.file("f");
    const std::string other = tmp.file("other");
    // Each case is a user action attempted while the release is blocked in its probe.
    const struct {
        const char* what;
        std::function<void(Quorvel&, testing::FakeView&)> act;
    } cases[] = {
        {"clear", [](Quorvel&, testing::FakeView& v) { v.commands.clear_results(); }},
        {"analyze", [](Quorvel&, testing::FakeView& v) { v.commands.check_file_lock(); }},
        {"drop", [&](Quorvel&, testing::FakeView& v) { v.commands.open_target(other); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hold(file, 12, "editor");
        view.boxes.clear();
        view.file_path = file;
        // Each round first shows a LOCKED report so that the release starts from it.
        view.commands.check_file_lock();
        finish();
        ASSERT_EQ(view.lock_status, report::kStatusLocked);
        const std::string locked_report = view.report;
        std::promise<void> go;
        std::shared_future<void> go_future = go.get_future().share();
        kernel32->on_call = [go_future](const std::u16string&) { go_future.wait(); };
        view.commands.release_lock();
        // Runs while the probe is blocked and commands are off.
        c.act(*app, view);
        go.set_value();
        ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
        // Cleared so that any later probe in this round no longer goes through this round's hook.
        kernel32->on_call = nullptr;
        view.pump_until([&] { return view.pending() == 0; });
        // answer_yes is unset, so the last box is the question, answered "No".
        EXPECT_EQ(view.boxes.back().kind, "question");  // answered "No"
        // Checks that the dropped path did not replace the entry.
        EXPECT_EQ(view.file_path, file);
        EXPECT_EQ(view.report, locked_report);
        EXPECT_EQ(view.lock_status, report::kStatusLocked);
        EXPECT_TRUE(view.release);
        EXPECT_TRUE(view.commands_on);
    }
}

TEST_F(QuorvelTest, AWorkerThatCannotStartLeavesTheWindowAsItWas) {
    testing::FakeView v;
    QuorvelServices s;
    s.bind_kernel32 = [k = kernel32] { return k; };
    s.processes = procs;
    s.runner = std::make_shared<testing::FakeRunner>();
    // Throws as std::thread does when no thread can be made, so neither command gets a worker.
    s.start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    Quorvel q(v, s);
    for (const bool release : {false, true}) {
        v.boxes.clear();
        v.report = "earlier report";
        v.lock_status = "earlier status";
        v.timestamp = "Completed: 01:02:03";
        v.release = true;
        v.file_path = tmp.file("f");
        if (release) v.commands.release_lock();
        else v.commands.check_file_lock();
        // Checked without pumping: with no worker, the command shows the box itself and puts the
        // window back.
        ASSERT_EQ(v.boxes.size(), 1u);
        EXPECT_EQ(v.boxes[0].title, "Quorvel Error");
        EXPECT_EQ(v.boxes[0].text, shell::kNoWorkerText);
        EXPECT_EQ(v.report, "earlier report");
        EXPECT_EQ(v.lock_status, "earlier status");
        EXPECT_EQ(v.timestamp, "Completed: 01:02:03");
        EXPECT_TRUE(v.release);
        EXPECT_TRUE(v.commands_on);
    }
}

TEST_F(QuorvelTest, ForceReleaseAskedYesEndsHoldersReportsAndAnalysesAgain) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    // A second holder with the same open file. Because it does not exit on terminate, its release
    // escalates to a kill.
    procs->procs[13] = procs->procs[12];
    procs->procs[13].exits_on_terminate = false;
    view.file_path = file;
    view.answer_yes = true;
    // The second probe, after the loop, finds the target free.
    kernel32->on_call = [&](const std::u16string&) {
        if (procs->actions.size() >= 6) kernel32->open_succeeds = true;
    };
    view.commands.release_lock();
    // Two boxes: the question, answered "Yes", then the result.
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(procs->actions,
              (std::vector<std::string>{"term 12", "wait 12", "term 13", "wait 13", "kill 13", "wait 13"}));
    EXPECT_EQ(view.boxes[1].title, "Quorvel Success");
    EXPECT_EQ(view.boxes[1].text, release::success_text(2));
    // Progress shows "(i of n)" for each of the 2 holders, and the two entries are consecutive in
    // the status log.
    const auto first = std::find(view.status_log.begin(), view.status_log.end(), "\u23F3 Releasing lock... (1 of 2)");
    // Guards the range before it is copied below.
    ASSERT_LE(first + 2, view.status_log.end());
    EXPECT_EQ(std::vector<std::string>(first, first + 2),
              (std::vector<std::string>{"\u23F3 Releasing lock... (1 of 2)", "\u23F3 Releasing lock... (2 of 2)"}));
    EXPECT_TRUE(view.commands_on);
    // Dismissing the box started a new analysis (its report may already be in).
    finish();
    EXPECT_EQ(view.lock_status, report::kStatusUnlocked);
    // Three probes: the one before the question, the one after the loop, and the new analysis
    // started on dismissal.
    EXPECT_EQ(kernel32->calls.size(), 3u);
}

// A target held only by processes whose end stops the system: no question,
// no release, a warning; the window is put back as it was.
TEST_F(QuorvelTest, ForceReleaseOfATargetHeldOnlyBySystemProcessesWarnsAndEndsNothing) {
    const std::string file = tmp.file("f");
    // Two holds for different pids, so both hold the same file.
    hold(file, 1, "init");
    hold(file, 2, "kthreadd");
    procs->procs[1].system_critical = true;
    procs->procs[2].system_critical = true;
    view.file_path = file;
    // "Yes" is ready, but no question is asked when every holder is system-critical.
    view.answer_yes = true;
    show_previous_state();
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, "warning");
    EXPECT_EQ(view.boxes[0].title, "Quorvel Warning");
    EXPECT_EQ(view.boxes[0].text, "The file/folder is held only by system processes, which Quorvel does not end.");
    EXPECT_TRUE(procs->actions.empty());
    // The status was never replaced, or it was put back, since the release ended nothing.
    EXPECT_EQ(view.lock_status, "earlier status");
    EXPECT_TRUE(view.release);
    EXPECT_TRUE(view.commands_on);
    EXPECT_EQ(view.pending(), 0u);
}

// With an ordinary holder beside them, the question names the system
// processes apart, and only the ordinary holder is ended and counted.
TEST_F(QuorvelTest, ForceReleaseEndsTheOthersAndLeavesTheSystemProcesses) {
    const std::string file = tmp.file("f");
    hold(file, 1, "init");
    hold(file, 12, "editor");
    procs->procs[1].system_critical = true;
    view.file_path = file;
    view.answer_yes = true;
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(view.boxes[0].kind, "question");
    // Ordinary holders are listed under the locking text, and the system processes follow in their
    // own list that is not ended.
    EXPECT_NE(view.boxes[0].text.find("locking the target:\n\n\u2022 editor (PID: 12)\n\n"
                                      "These system processes will not be ended:\n\u2022 init (PID: 1)\n\n"),
              std::string::npos)
        << view.boxes[0].text;
    // Only pid 12 is terminated and waited for; init gets no action.
    EXPECT_EQ(procs->actions, (std::vector<std::string>{"term 12", "wait 12"}));
    EXPECT_NE(std::find(view.status_log.begin(), view.status_log.end(), "\u23F3 Releasing lock... (1 of 1)"),
              view.status_log.end());
    // The count is 1, the ordinary holder only, and the target is still locked because opens still
    // fail.
    EXPECT_EQ(view.boxes[1].text, "Ended 1 process(es), but the file/folder is still locked.");
    // Drains the follow-up analysis before the fixture is torn down.
    finish();
}

// Ended is not released: when the target is still locked after the loop,
// the warning says so and the new analysis shows who holds it now.
TEST_F(QuorvelTest, ForceReleaseThatLeavesTheTargetLockedWarnsAndAnalysesAgain) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    view.file_path = file;
    view.answer_yes = true;
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(view.boxes[1].kind, "warning");
    EXPECT_EQ(view.boxes[1].title, "Quorvel Warning");
    EXPECT_EQ(view.boxes[1].text, "Ended 1 process(es), but the file/folder is still locked.");
    // Analyzing right after the warning shows that dismissing it started a new analysis.
    EXPECT_EQ(view.lock_status, report::kStatusAnalyzing);
    finish();
    EXPECT_EQ(view.lock_status, report::kStatusLocked);
}

TEST_F(QuorvelTest, ForceReleaseThatEndsNothingWarnsAndDoesNotAnalyse) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    // The holder is gone by the time it is opened, so the loop ends no process.
    procs->procs[12].open_fail = FakeProcesses::Fail::gone;
    view.file_path = file;
    view.answer_yes = true;
    view.lock_status = "before";
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(view.boxes[1].kind, "warning");
    EXPECT_EQ(view.boxes[1].title, "Quorvel Warning");
    // With nothing ended there is no follow-up analysis: the status stays, commands return,
    // nothing is pending.
    EXPECT_EQ(view.boxes[1].text, release::kNothingEndedText);
    EXPECT_EQ(view.lock_status, "before");
    EXPECT_TRUE(view.commands_on);
    EXPECT_EQ(view.pending(), 0u);
}

TEST_F(QuorvelTest, ForceReleaseProbeFailureIsShownAsAReleaseError) {
    const std::string file = tmp.file("f");
    // The release's first probe throws before any question.
    kernel32->throw_message = "boom";
    view.file_path = file;
    view.release = true;
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
    EXPECT_EQ(view.boxes[0].title, "Quorvel Error");
    // The same probe message as Analyze's, but wrapped with "Error releasing lock: ".
    EXPECT_EQ(view.boxes[0].text, "Error releasing lock: Failed to check file lock: boom");
    EXPECT_EQ(view.lock_status, report::kStatusFailed);
    EXPECT_NE(view.report.find("Error: Error releasing lock: Failed to check file lock: boom\n"), std::string::npos);
    // The error report leaves Force Release off, even though it was on before.
    EXPECT_FALSE(view.release);
}

TEST_F(QuorvelTest, ForceReleaseLoopFailureAbandonsAndReportsAnError) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    // An unexpected terminate failure abandons the loop, and the second box is an error instead of
    // a result.
    procs->procs[12].terminate_fail = FakeProcesses::Fail::other;
    view.file_path = file;
    view.answer_yes = true;
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(view.boxes[1].text, "Error releasing lock: unexpected failure");
}

TEST_F(QuorvelTest, ACommandThatThrowsDoesNotEscapeTheEventLoop) {
    struct ThrowingView : testing::FakeView {
        // The file dialog throws, so browse_file raises from inside the command.
        std::string ask_open_file(const std::string&, const std::vector<shell::FileFilter>&) override {
            throw std::runtime_error("dialog broke");
        }
    } throwing;
    QuorvelServices s;
    s.bind_kernel32 = [k = kernel32] { return k; };
    s.processes = procs;
    s.runner = std::make_shared<testing::FakeRunner>();
    // No start_thread is set; browse_file throws before any worker would be started.
    Quorvel local(throwing, s);
    ::testing::internal::CaptureStderr();
    throwing.commands.browse_file();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The exception's message reaches stderr, and the test itself does not see it thrown.
    EXPECT_NE(err.find("dialog broke"), std::string::npos);
}

TEST_F(QuorvelTest, CallbacksOfAnAnalysisFinishingAfterTheWindowIsGoneAreDropped) {
    const std::string file = tmp.file("f");
    std::promise<void> go;
    std::shared_future<void> go_future = go.get_future().share();
    // The single probe blocks until go, so the window can close mid-analysis.
    kernel32->on_call = [go_future](const std::u16string&) { go_future.wait(); };
    view.file_path = file;
    view.commands.check_file_lock();
    app.reset();  // the window closes while the worker runs
    go.set_value();
    // The worker has finished before the window is pumped: whatever it
    // posted is there to be dropped.
    ASSERT_TRUE(workers_ended(1));
    // Exactly one probe ran.
    EXPECT_EQ(kernel32->call_count(), 1u);
    view.pump();
    // Still the state set by the command: the callbacks posted after the reset changed nothing.
    EXPECT_EQ(view.lock_status, report::kStatusAnalyzing);
    EXPECT_EQ(view.report, "");
}

// Inspect as Administrator: offered only where this account may have
// missed a holder; its answer becomes the report, marked as such; a refused
// prompt changes nothing; an elevated window that takes over closes this one.
struct FakeElevation : platform::Elevation {
    // Whether available() says elevation can be used.
    bool offered = true;
    // Returned as is by each inspect call.
    platform::ElevatedInspection answer;
    // Every path inspect was called with, in order.
    std::vector<std::string> asked;
    bool available() override { return offered; }
    platform::ElevatedInspection inspect(const std::string& path) override {
        asked.push_back(path);
        return answer;
    }
};

TEST_F(QuorvelTest, InspectAsAdministratorIsOfferedWhereItMayHelpAndItsAnswerIsTheReport) {
    testing::FakeView v;
    auto elevation = std::make_shared<FakeElevation>();
    bool closed = false;
    QuorvelServices s;
    s.bind_kernel32 = [k = kernel32] { return k; };
    s.processes = procs;
    s.runner = std::make_shared<testing::FakeRunner>();
    s.elevation = elevation;
    // Records that the window was asked to close.
    s.close_window = [&] { closed = true; };
    Quorvel q(v, s);
    const std::string dir = tmp.dir("shared");
    const auto analyse = [&](const std::string& path) {
        v.file_path = path;
        v.commands.check_file_lock();
        // Waits for the verdict, as finish does, but on this local view.
        ASSERT_TRUE(v.pump_until([&] { return v.timestamp.rfind("Started: ", 0) != 0; }));
    };

    // With nothing held and every process readable, Inspect as Administrator stays off.
    analyse(dir);  // everything seen: nothing to offer
    EXPECT_EQ(v.lock_status, report::kStatusUnlocked);
    EXPECT_FALSE(v.inspect);
    // nullopt files: pid 40's open files cannot be read, so the analysis cannot rule it out and
    // reports NOT VERIFIED.
    procs->procs[40].files = std::nullopt;  // a process that refuses us
    // Even then it is not offered while elevation is unavailable.
    elevation->offered = false;
    analyse(dir);
    EXPECT_EQ(v.lock_status, report::kStatusNotVerified);
    EXPECT_FALSE(v.inspect);
    elevation->offered = true;
    analyse(dir);
    EXPECT_TRUE(v.inspect);

    const std::string before = v.report;
    // A declined prompt gives an info box and changes neither report nor status, and Inspect stays
    // on.
    elevation->answer.outcome = platform::ElevatedInspection::Outcome::declined;
    v.commands.inspect_as_admin();
    ASSERT_TRUE(v.pump_until([&] { return !v.boxes.empty(); }));
    EXPECT_EQ(v.boxes.back().title, "Quorvel Info");
    EXPECT_EQ(v.boxes.back().text, shell::kNotElevatedText);
    EXPECT_EQ(v.report, before);
    EXPECT_EQ(v.lock_status, report::kStatusNotVerified);
    EXPECT_TRUE(v.inspect);

    elevation->answer = {platform::ElevatedInspection::Outcome::report, 1,
                         "Target: " + dir + "\nType: Folder\nStatus: LOCKED ❌\nAnalysis Time: t\n\nLOCKING\n", ""};
    v.commands.inspect_as_admin();
    ASSERT_TRUE(v.pump_until([&] { return v.report != before; }));
    // The marker line goes after the Analysis Time line and before the blank line that ends the
    // header.
    EXPECT_EQ(v.report, "Target: " + dir +
                            "\nType: Folder\nStatus: LOCKED ❌\nAnalysis Time: t\nInspected with administrator "
                            "rights\n\nLOCKING\n");
    // Status and Force Release follow the elevated report's LOCKED, and Inspect turns off.
    EXPECT_EQ(v.lock_status, report::kStatusLocked);
    EXPECT_TRUE(v.release);
    EXPECT_FALSE(v.inspect);
    // Two calls: the declined prompt and the report.
    EXPECT_EQ(elevation->asked, (std::vector<std::string>{dir, dir}));

    // A taken-over inspection closes this window through close_window.
    elevation->answer.outcome = platform::ElevatedInspection::Outcome::taken_over;
    v.commands.inspect_as_admin();
    ASSERT_TRUE(v.pump_until([&] { return closed; }));
}

// --- Close Handles -------------------------------------------------------------

// A system whose facility can close another process's handles.
struct QuorvelCloseTest : QuorvelTest {
    void SetUp() override {
        // Set before the base SetUp so that the Quorvel constructed there sees a facility that can
        // close handles.
        procs->can_close = true;
        QuorvelTest::SetUp();
    }

    // `pid` holds `path` through handle `value`, as a scan describes it.
    void hold_handle(const std::string& path, platform::Pid pid, const std::string& name, int value) {
        hold(path, pid, name);
        // Index 0 is the single entry hold has just written for this pid.
        testing::OpenFile& f = (*procs->procs[pid].files)[0];
        f.fd = value;
        // The handle's object is 0x1000 plus the value. For 0x1A4 that is 0x15A4, which a later
        // check may compare against.
        f.handle = platform::HandleFacts{0x1000u + static_cast<std::uint64_t>(value), 0x12019F, std::nullopt};
    }

    bool closed_any() const {
        // Any action beginning "close " counts, for any process or handle.
        return std::any_of(procs->actions.begin(), procs->actions.end(),
                           [](const std::string& a) { return a.rfind("close ", 0) == 0; });
    }
};

TEST_F(QuorvelTest, CloseHandlesIsNotOfferedWhereTheSystemCannotCloseHandles) {
    // Without can_close the command is never bound.
    EXPECT_FALSE(view.commands.close_handles);
}

// Enabled exactly when Force Release is; it closes the handle, the holder
// keeps running, and a new analysis follows the success box.
TEST_F(QuorvelCloseTest, ClosesTheHandlesAndLeavesTheHolderRunning) {
    ASSERT_TRUE(view.commands.close_handles);
    // The button stays off until an analysis reports LOCKED, alongside Force Release.
    EXPECT_FALSE(view.close_handles);
    const std::string file = tmp.file("f");
    hold_handle(file, 12, "editor", 0x1A4);
    view.file_path = file;
    view.commands.check_file_lock();
    finish();
    EXPECT_TRUE(view.release);
    EXPECT_TRUE(view.close_handles);

    view.answer_yes = true;
    std::promise<void> go;
    std::shared_future<void> go_future = go.get_future().share();
    // Each probe waits for go. Once any handle has been closed, later opens succeed, so the target
    // reads as free.
    kernel32->on_call = [&, go_future](const std::u16string&) {
        go_future.wait();
        if (closed_any()) kernel32->open_succeeds = true;
    };
    view.commands.close_handles();
    EXPECT_EQ(view.lock_status, "\u23F3 Releasing lock...");
    EXPECT_FALSE(view.release);
    EXPECT_FALSE(view.close_handles);
    EXPECT_FALSE(view.commands_on);
    go.set_value();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(view.boxes[0].kind, "question");
    EXPECT_EQ(view.boxes[0].title, "Quorvel: Confirm Close Handles");
    EXPECT_EQ(view.boxes[0].text,
              "Close these handles to the file/folder?\n\n\u2022 editor (PID: 12): 1 handle(s)\n\n"
              "A program whose handle is closed may fail or lose unsaved work. Save your work in these programs "
              "first.");
    // 0x1A4 is 420 in decimal: pid 12, handle 420, closed once.
    EXPECT_EQ(procs->actions, std::vector<std::string>{"close 12 420"});
    // The holder is not killed; only its handle is closed.
    EXPECT_FALSE(procs->procs.at(12).killed);
    EXPECT_EQ(view.boxes[1].kind, "info");
    EXPECT_EQ(view.boxes[1].title, "Quorvel Success");
    EXPECT_EQ(view.boxes[1].text, "Closed 1 handle(s) in 1 process(es). The file/folder is now free.");
    EXPECT_NE(std::find(view.status_log.begin(), view.status_log.end(), "\u23F3 Releasing lock... (1 of 1)"),
              view.status_log.end());
    EXPECT_TRUE(view.commands_on);
    finish();
    EXPECT_EQ(view.lock_status, report::kStatusUnlocked);
}

// A folder held by a handle to a file in it and as a working directory:
// the handle is closed, the working directory stays, and the warning sends
// the user to Force Release. Held only as a working directory, nothing is
// asked or closed.
TEST_F(QuorvelCloseTest, WhatNoHandleClosesIsLeftAndTheWarningSaysSo) {
    const std::string folder = tmp.dir("work");
    const std::string inside = tmp.file("work/notes.txt");
    // The handle is to a file inside the folder, and the folder is also the holder's working
    // directory.
    hold_handle(inside, 12, "editor", 8);
    procs->procs[12].cwd = folder;
    view.file_path = folder;
    view.answer_yes = true;
    view.commands.close_handles();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    // Only handle 8 is closed; the working directory has no handle to close.
    EXPECT_EQ(procs->actions, std::vector<std::string>{"close 12 8"});
    EXPECT_EQ(view.boxes[1].kind, "warning");
    EXPECT_EQ(view.boxes[1].title, "Quorvel Warning");
    EXPECT_EQ(view.boxes[1].text,
              "Closed 1 handle(s), but the file/folder is still locked.\n\n"
              "Use Force Release to end the processes that still hold it.");
    finish();
    // The working directory keeps the folder LOCKED in the follow-up analysis.
    EXPECT_EQ(view.lock_status, report::kStatusLocked);

    // Now only its working directory holds the folder.
    view.boxes.clear();
    procs->actions.clear();
    show_previous_state();
    view.commands.close_handles();
    ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, "warning");
    EXPECT_EQ(view.boxes[0].text,
              "None of these processes holds the file/folder through a handle that can be closed.\n\n"
              "Use Force Release to end the processes that still hold it.");
    EXPECT_TRUE(procs->actions.empty());
    // Nothing was asked or closed, so the window is put back as show_previous_state left it.
    EXPECT_EQ(view.lock_status, "earlier status");
    EXPECT_TRUE(view.release);
    EXPECT_TRUE(view.close_handles);
    EXPECT_TRUE(view.commands_on);
}

// A handle value that its process closed and reused for another file
// between the question and the answer is not closed.
TEST_F(QuorvelCloseTest, AHandleValueReusedBeforeTheAnswerIsNotClosed) {
    const std::string file = tmp.file("f");
    hold_handle(file, 12, "editor", 0x1A4);
    view.file_path = file;
    // Runs while the question is shown and changes the object behind handle 0x1A4, as a reused
    // handle value would.
    view.on_ask = [&] { (*procs->procs[12].files)[0].handle->object = 0x9999; };
    view.answer_yes = true;
    view.commands.close_handles();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    // The changed object means no close action is taken at all.
    EXPECT_FALSE(closed_any());
    // "Closed 0 handle(s)" is still reported as a warning, because the target stays locked.
    EXPECT_EQ(view.boxes[1].text, "Closed 0 handle(s), but the file/folder is still locked.");
    finish();
}

}  // namespace
}  // namespace quorvel
