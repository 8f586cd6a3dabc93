// The window's analysis: Analyze, Browse, Clear, reports, and which answer lands.
#include "quorvel_fixture.h"

namespace quorvel {
namespace {

// The constructor configures the window: title, size and background, one call to set up styles,
// the Ready status, an empty timestamp and report, Force Release off, and each of the five
// commands bound to a callable.
TEST_F(QuorvelTest, ConstructionSetsUpTheWindowAndItsInitialState) {
    EXPECT_EQ(view.title, "Quorvel Professional - File & Folder Lock Manager");
    EXPECT_EQ(view.width, 900);
    EXPECT_EQ(view.height, 700);
    EXPECT_EQ(view.background, "#f0f0f0");
    EXPECT_EQ(view.styles_calls, 1);
    EXPECT_EQ(view.lock_status, report::kStatusReady);
    EXPECT_EQ(view.timestamp, "");
    EXPECT_EQ(view.report, "");
    EXPECT_FALSE(view.release);
    for (const auto* c : {&view.commands.browse_file, &view.commands.browse_folder, &view.commands.check_file_lock,
                          &view.commands.release_lock, &view.commands.clear_results})
        EXPECT_TRUE(static_cast<bool>(*c));
}

// An empty path and a path that names nothing must both give the same single error box, and leave
// the report, status, timestamp and Force Release exactly as show_previous_state set them.
TEST_F(QuorvelTest, AnalyzeRejectsAnEmptyOrMissingPathAndChangesNothingElse) {
    for (const std::string& path : {std::string(), tmp.path() + "/nothing-here"}) {
        view.boxes.clear();
        show_previous_state();
        view.file_path = path;
        view.commands.check_file_lock();
        // Whether the path names anything is decided off the UI thread.
        ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); })) << path;
        // Exactly one box, and nothing left pending on the UI thread, so no later callback can
        // overwrite the preserved state.
        ASSERT_EQ(view.boxes.size(), 1u) << path;
        EXPECT_EQ(view.boxes[0].kind, "error");
        EXPECT_EQ(view.boxes[0].title, "Quorvel Error");
        EXPECT_EQ(view.boxes[0].text, "Please select a valid file or folder to analyze.");
        EXPECT_EQ(view.report, "earlier report");
        EXPECT_EQ(view.lock_status, "earlier status");
        EXPECT_EQ(view.timestamp, "Completed: 01:02:03");
        EXPECT_TRUE(view.release);
        EXPECT_EQ(view.pending(), 0u);
    }
    // Neither path reached the probe, since the lookup fails before the file interface is used.
    EXPECT_TRUE(kernel32->calls.empty());
}

TEST_F(QuorvelTest, AnalyzeShowsProgressAtOnceThenTheVerdict) {
    const std::string file = tmp.file("free.txt");
    show_previous_state();
    view.file_path = file;
    view.commands.check_file_lock();
    // The click itself sets the progress state before any worker result: the report is cleared,
    // the status is Analyzing, the timestamp starts with "Started: ", and Force Release turns off
    // even though show_previous_state had turned it on.
    EXPECT_EQ(view.report, "");
    EXPECT_EQ(view.lock_status, report::kStatusAnalyzing);
    EXPECT_EQ(view.timestamp.rfind("Started: ", 0), 0u);
    EXPECT_FALSE(view.release);
    // finish() lets the worker complete and delivers its result, after which the timestamp starts
    // with "Completed: ".
    finish();
    EXPECT_EQ(view.timestamp.rfind("Completed: ", 0), 0u);
    EXPECT_EQ(view.lock_status, report::kStatusUnlocked);
    EXPECT_FALSE(view.release);
    // Target, type and status are searched as one string, so this also checks that they are
    // consecutive lines in that order.
    EXPECT_NE(view.report.find("Target: " + file + "\nType: File\nStatus: UNLOCKED"), std::string::npos);
}

// A file held inside the folder makes the folder locked; the report numbers each holder from [1],
// with indented PID and Name lines, and Force Release is enabled.
TEST_F(QuorvelTest, LockedReportNamesHoldersAndEnablesForceRelease) {
    const std::string dir = tmp.dir("held");
    hold(dir + "/inner", 31, "editor");
    view.file_path = dir;
    view.commands.check_file_lock();
    finish();
    EXPECT_EQ(view.lock_status, report::kStatusLocked);
    EXPECT_TRUE(view.release);
    EXPECT_NE(view.report.find("Type: Folder\nStatus: LOCKED"), std::string::npos);
    EXPECT_NE(view.report.find("[1] Process Information:\n    PID: 31\n    Name: editor\n"), std::string::npos);
}

TEST_F(QuorvelTest, RelativePathIsReportedInItsAbsoluteForm) {
    tmp.file("rel.txt");
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    // The folder x is created so that the typed "./x/../rel.txt" also reaches rel.txt through the
    // kernel, which can only pass through x if it exists.
    tmp.dir("x");
    view.file_path = "./x/../rel.txt";
    view.commands.check_file_lock();
    finish();
    // The working directory is restored only after finish(), because the relative path is resolved
    // while the analysis runs.
    std::filesystem::current_path(old);
    // The expected target also goes through make_absolute, so both sides are folded the same way.
    EXPECT_NE(view.report.find("Target: " + paths::make_absolute(tmp.path() + "/rel.txt") + "\n"), std::string::npos);
}

TEST_F(QuorvelTest, ProbeFailureGivesTheErrorReportAndBox) {
    const std::string file = tmp.file("f");
    kernel32->throw_message = "boom";
    view.file_path = file;
    view.commands.check_file_lock();
    // Force Release is switched on by hand after the click, so the check at the end shows that the
    // error result turns it off.
    view.release = true;
    finish();
    // The message stacks the window's prefix on top of the ProbeError text, so "boom" ends up
    // behind two prefixes.
    const std::string message = "Error checking file lock: Failed to check file lock: boom";
    EXPECT_EQ(view.lock_status, report::kStatusFailed);
    EXPECT_EQ(view.timestamp.rfind("Error: ", 0), 0u);
    // The error report starts at offset 0 with a line of 80 '=' characters, followed by its
    // heading.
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
    // The body runs twice: in one round a newer analysis makes the slow one stale, in the other
    // Clear Results does.
    const std::string slow = tmp.file("slow.txt");
    const std::string fast = tmp.file("fast.txt");
    for (const bool clear_between : {false, true}) {
        SCOPED_TRACE(clear_between ? "after Clear Results" : "after a newer analysis");
        std::promise<void> release_slow;
        std::shared_future<void> slow_may_finish = release_slow.get_future().share();
        std::atomic<int> slow_probes{0}, scans{0};
        procs->on_scan = [&] { ++scans; };
        // workers_done counts worker threads that have ended; reading it first lets the wait below
        // count only the workers of this round.
        const int ended_before = workers_done->load(std::memory_order_acquire);
        hold(slow, 5, "h");  // the slow target is held: its report would enable Force Release
        // pid 5's files are set again each round, because the newer-analysis round empties them.
        procs->procs[5].files = std::vector<testing::OpenFile>{{slow, {}}};
        // The probe of the slow file blocks inside the fake open until release_slow is set,
        // keeping that analysis in flight; the shared future is captured by value.
        kernel32->on_call = [&, slow_may_finish](const std::u16string& name) {
            if (platform::to_utf8(name) == slow) {
                ++slow_probes;
                slow_may_finish.wait();
            }
        };
        view.report.clear();
        view.file_path = slow;
        view.commands.check_file_lock();
        // Waiting for the probe count makes sure the slow worker is already blocked in its open
        // before the second action.
        ASSERT_TRUE(view.pump_until([&] { return slow_probes == 1; }));
        if (clear_between) {
            view.commands.clear_results();
        } else {
            // The fast analysis must run through to its report, so the open succeeds again and pid
            // 5 holds nothing.
            kernel32->open_succeeds = true;
            procs->procs[5].files = std::vector<testing::OpenFile>{};
            view.file_path = fast;
            view.commands.check_file_lock();
            ASSERT_TRUE(view.pump_until([&] { return view.report.find("Target: " + fast) != std::string::npos; }));
        }
        // A snapshot of what the window shows after the newer action; the stale answer must leave
        // all of it unchanged.
        const std::string report_before = view.report, status_before = view.lock_status,
                          timestamp_before = view.timestamp;
        const std::size_t posted_before = view.posted();
        release_slow.set_value();
        // The slow analysis' worker ends (and the fast one's).
        ASSERT_TRUE(workers_ended(ended_before + (clear_between ? 1 : 2)));
        view.pump_until([&] { return view.pending() == 0; });
        // No new posting shows that the stale worker posted nothing to the UI thread, and scans
        // stays 0 because it stopped before its holder scan.
        EXPECT_EQ(view.posted(), posted_before);
        EXPECT_EQ(scans, 0);
        EXPECT_EQ(view.report, report_before);
        EXPECT_EQ(view.lock_status, status_before);
        EXPECT_EQ(view.timestamp, timestamp_before);
        // Force Release stays off, so the LOCKED report the held slow target would give never
        // landed.
        EXPECT_FALSE(view.release);
        EXPECT_EQ(view.report.find("Target: " + slow), std::string::npos);
    }
}

// With no pick set, each dialog returns nothing, which counts as cancel: the typed path and the
// earlier state remain and no probe is made.
TEST_F(QuorvelTest, BrowseCancelChangesNothingAndAPickStartsAnAnalysis) {
    show_previous_state();
    view.file_path = "typed";
    view.commands.browse_file();
    view.commands.browse_folder();
    EXPECT_EQ(view.file_dialogs, 1);
    EXPECT_EQ(view.directory_dialogs, 1);
    EXPECT_EQ(view.file_dialog_title, "Quorvel: Select File to Analyze");
    EXPECT_EQ(view.directory_dialog_title, "Quorvel: Select Folder to Analyze");
    ASSERT_EQ(view.file_dialog_filters.size(), 4u);
    EXPECT_EQ(view.file_dialog_filters[0].name, "All Files");
    EXPECT_EQ(view.file_dialog_filters[0].patterns, "*.*");
    EXPECT_EQ(view.file_dialog_filters[1].patterns, "*.doc;*.docx;*.pdf;*.txt");
    EXPECT_EQ(view.file_dialog_filters[2].patterns, "*.jpg;*.jpeg;*.png;*.gif;*.bmp");
    EXPECT_EQ(view.file_dialog_filters[3].name, "Videos");
    EXPECT_EQ(view.file_dialog_filters[3].patterns, "*.mp4;*.avi;*.mkv;*.mov");
    EXPECT_EQ(view.file_path, "typed");
    EXPECT_EQ(view.report, "earlier report");
    EXPECT_EQ(view.lock_status, "earlier status");
    EXPECT_TRUE(view.release);
    EXPECT_TRUE(kernel32->calls.empty());

    const std::string picked_dir = tmp.dir("picked");
    // A picked folder is written into the path field and starts an analysis at once, so the status
    // is Analyzing before finish().
    view.next_directory = picked_dir;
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

// The file dialog of this local view throws; the browse command must catch the exception and write
// its text to stderr instead of letting it propagate out of the command.
TEST_F(QuorvelTest, ACommandThatThrowsDoesNotEscapeTheEventLoop) {
    struct ThrowingView : testing::FakeView {
        std::string ask_open_file(const std::string&, const std::vector<shell::FileFilter>&) override {
            throw std::runtime_error("dialog broke");
        }
    } throwing;
    QuorvelServices s;
    // bind_kernel32 returns the fixture's shared fake, so this window uses the same instance the
    // fixture inspects.
    s.bind_kernel32 = [k = kernel32] { return k; };
    s.analysis.processes = procs;
    s.analysis.runner = std::make_shared<testing::FakeRunner>();
    Quorvel local(throwing, s);
    ::testing::internal::CaptureStderr();
    throwing.commands.browse_file();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("dialog broke"), std::string::npos);
}

TEST_F(QuorvelTest, CallbacksOfAnAnalysisFinishingAfterTheWindowIsGoneAreDropped) {
    const std::string file = tmp.file("f");
    std::promise<void> go;
    std::shared_future<void> go_future = go.get_future().share();
    // Every probe blocks until go is set, so the window can be destroyed while its worker is still
    // running.
    kernel32->on_call = [go_future](const std::u16string&) { go_future.wait(); };
    view.file_path = file;
    view.commands.check_file_lock();
    app.reset();  // the window closes while the worker runs
    go.set_value();
    // The worker has finished before the window is pumped: whatever it
    // posted is there to be dropped.
    ASSERT_TRUE(workers_ended(1));
    // One probe call confirms that the worker ran its probe before ending.
    EXPECT_EQ(kernel32->call_count(), 1u);
    // Pumping delivers whatever the worker posted; because the window is gone, the view keeps the
    // Analyzing status and the empty report from the click.
    view.pump();
    EXPECT_EQ(view.lock_status, report::kStatusAnalyzing);
    EXPECT_EQ(view.report, "");
}

// Analyze on a path that fails to resolve while an earlier analysis still
// runs: the box, then the window as it was before the click, and the earlier
// analysis is current again, so its answer lands.
TEST_F(QuorvelTest, AFailedLookupWhileAnEarlierAnalysisRunsLetsTheEarlierAnswerLand) {
    const std::string slow = tmp.file("slow.txt");
    const std::string stalled = tmp.file("stalled.txt");
    const struct {
        const char* what;
        std::string path;
        std::string box;
    } cases[] = {
        {"a path that names nothing", (std::filesystem::path(tmp.path()) / "missing.txt").string(),
         shell::kInvalidPathText},
        {"a file system that does not answer", stalled, "The file system holding this path does not answer."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FakeView v;
        QuorvelServices s = services();
        // The resolve hook throws FileSystemNotAnswering only for the stalled path; every other
        // path goes to the real resolver.
        s.analysis.resolve = [stalled](const std::string& path) {
            if (path == stalled) throw platform::FileSystemNotAnswering();
            return platform::resolve_target(path);
        };
        Quorvel q(v, s);
        std::promise<void> go;
        std::shared_future<void> go_future = go.get_future().share();
        std::atomic<int> probes{0};
        // Every probe blocks on go, so the slow analysis is still running when the second click is
        // handled.
        kernel32->on_call = [&, go_future](const std::u16string&) {
            ++probes;
            go_future.wait();
        };
        v.file_path = slow;
        v.commands.check_file_lock();
        ASSERT_TRUE(v.pump_until([&] { return probes == 1; }));
        // The Started timestamp of the slow analysis is kept, so the test can show the failed
        // click put it back.
        const std::string started = v.timestamp;
        v.file_path = c.path;
        v.commands.check_file_lock();
        ASSERT_TRUE(v.pump_until([&] { return !v.boxes.empty(); }));
        EXPECT_EQ(v.boxes[0].title, "Quorvel Error");
        EXPECT_EQ(v.boxes[0].text, c.box);
        // After the box, the window shows the slow analysis in progress again instead of being
        // cleared by the failed click.
        EXPECT_EQ(v.lock_status, report::kStatusAnalyzing);
        EXPECT_EQ(v.timestamp, started);
        go.set_value();
        // Releasing the probe lets the slow analysis, current again, post its Completed report.
        ASSERT_TRUE(v.pump_until([&] { return v.timestamp.rfind("Completed: ", 0) == 0; }));
        EXPECT_EQ(v.lock_status, report::kStatusUnlocked);
        EXPECT_NE(v.report.find("Target: " + slow), std::string::npos);
        // Still a single box: the slow answer adds no error.
        EXPECT_EQ(v.boxes.size(), 1u);
        // Cleared because the hook refers to this round's probes counter by reference, and that
        // counter goes out of scope when the round ends.
        kernel32->on_call = nullptr;
    }
}

// The newer click makes the earlier analysis stale only once its own target
// is known: an earlier answer that arrives meanwhile is shown, and then the
// newer one takes over.
TEST_F(QuorvelTest, AnEarlierAnswerThatArrivesWhileANewerTargetIsLookedUpIsShownUntilItIsKnown) {
    const std::string first = tmp.file("first.txt");
    const std::string second = tmp.file("second.txt");
    testing::FakeView v;
    QuorvelServices s = services();
    std::promise<void> found;
    std::shared_future<void> found_future = found.get_future().share();
    std::atomic<bool> looking{false};
    // Resolving the second path sets looking and then blocks until found is set, so the second
    // click stays in its lookup.
    s.analysis.resolve = [&, found_future](const std::string& path) {
        if (path == second) {
            looking = true;
            found_future.wait();
        }
        return platform::resolve_target(path);
    };
    Quorvel q(v, s);
    std::promise<void> go;
    std::shared_future<void> go_future = go.get_future().share();
    // Only the probe of the first file blocks, waiting on go.
    kernel32->on_call = [&, go_future](const std::u16string& name) {
        if (platform::to_utf8(name) == first) go_future.wait();
    };
    v.file_path = first;
    v.commands.check_file_lock();
    v.file_path = second;
    v.commands.check_file_lock();
    // Once the lookup of the second path is waiting, the first probe is released while its target
    // is not yet known.
    ASSERT_TRUE(v.pump_until([&] { return looking.load(); }));
    go.set_value();
    // The first answer lands while the second path is still being resolved.
    ASSERT_TRUE(v.pump_until([&] { return v.report.find("Target: " + first) != std::string::npos; }));
    EXPECT_EQ(v.lock_status, report::kStatusUnlocked);
    // When the second path resolves, its analysis takes over and its report replaces the first.
    found.set_value();
    ASSERT_TRUE(v.pump_until([&] { return v.report.find("Target: " + second) != std::string::npos; }));
    EXPECT_EQ(v.lock_status, report::kStatusUnlocked);
    EXPECT_TRUE(v.boxes.empty());
    // Cleared because the hook refers to the local first path by reference.
    kernel32->on_call = nullptr;
}

}  // namespace
}  // namespace quorvel
