// The window at work: analyses started from the buttons, boxes and dialogs
// through the view's dialog seam, clearing, and posting from other threads.
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "children.h"
#include "gui_fixture.h"
#include "stalling_fs.h"

namespace quorvel::testing {
namespace {

// The 80-character rule of equals signs that frames the report heading; the first test expects the
// report to open with rule, title, rule, a blank line, then the Target and Type lines.
const std::string kRule(80, '=');
const std::string kReady = report::kStatusReady;
const std::string kAnalyzing = report::kStatusAnalyzing;
const std::string kUnlocked = report::kStatusUnlocked;
const std::string kLocked = report::kStatusLocked;

// Drives the window the way a user would, reaching widgets by object name; the dialog seam records
// each request in `dialogs` and answers with `answer`.
class FlowTest : public GuiTest {
protected:
    // setText fills the entry without any key events, so Enter handling plays no part in how a
    // path gets there.
    void type_path(const std::string& path) { widget<QLineEdit>("file_entry")->setText(QString::fromStdString(path)); }
    void press(const char* button) { widget<QPushButton>(button)->click(); }
    bool wait_for_status(const std::string& status) {
        // Pumps events until the status label reads `status`; false means pump_until gave up
        // first.
        return pump_until([&] { return text_of("status_label") == status; });
    }
};

TEST_F(FlowTest, AnalyzeAFreeFileReportsUnlocked) {
    TempDir dir;
    const std::string file = dir.file("free.txt");
    type_path(file);
    press("check_btn");
    // Checked before any event is pumped, so the click itself sets Analyzing and the Started
    // timestamp; only the report comes later.
    EXPECT_EQ(text_of("status_label"), kAnalyzing);
    // rfind(prefix, 0) == 0 is a starts-with test: it can only match at position 0.
    EXPECT_EQ(text_of("timestamp_label").rfind("Started: ", 0), 0u);
    ASSERT_TRUE(wait_for_status(kUnlocked)) << text_of("status_label");
    const std::string report = view->report_text();
    EXPECT_EQ(report.rfind(kRule + "\nQUORVEL ANALYSIS REPORT\n" + kRule + "\n\nTarget: " + file + "\nType: File\n", 0),
              0u)
        << report;
    EXPECT_NE(report.find("Status: UNLOCKED \u2705\n"), std::string::npos);
    // The widget shows exactly the text the view reports, not a copy that could drift.
    EXPECT_EQ(text_of("results_text"), report);
    EXPECT_EQ(text_of("timestamp_label").rfind("Completed: ", 0), 0u);
    EXPECT_FALSE(view->release_enabled());
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(FlowTest, AHeldFileEnablesForceReleaseWhichProbesAgainAndClearResetsThePanel) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    // The test relies on the child started with --hold keeping the file busy while `holder` lives,
    // so the probe sees it as locked.
    Child holder({"--hold", file});
    type_path(file);
    // Refresh starts an analysis of the typed path just as Analyze does.
    press("refresh_btn");
    ASSERT_TRUE(wait_for_status(kLocked)) << text_of("status_label");
    EXPECT_TRUE(view->release_enabled());
    EXPECT_TRUE(widget("release_btn")->isEnabled());
    // The fake facility lists no processes, so no holder can be named.
    EXPECT_NE(view->report_text().find("Status: LOCKED \u274C\n"), std::string::npos);
    EXPECT_NE(view->report_text().find("No specific process information available.\n"), std::string::npos);

    // Force Release probes again; with no holder it can name, it says so.
    press("release_btn");
    // The Force Release answer reaches the seam only after events run, so the test pumps until a
    // box shows.
    ASSERT_TRUE(pump_until([&] { return !dialogs.empty(); }));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, shell::DialogRequest::Kind::info);
    EXPECT_EQ(dialogs[0].title, "Quorvel Info");
    EXPECT_EQ(dialogs[0].text, release::kNotLockedText);

    // Clear empties the report, status, timestamp and Force Release state but leaves the typed
    // path in the entry.
    press("clear_btn");
    EXPECT_EQ(view->report_text(), "");
    EXPECT_EQ(text_of("status_label"), kReady);
    EXPECT_EQ(text_of("timestamp_label"), "");
    EXPECT_FALSE(view->release_enabled());
    EXPECT_EQ(text_of("file_entry"), file);
}

TEST_F(FlowTest, AnalyzeWithAnEmptyOrMissingPathShowsTheErrorBoxAndChangesNothing) {
    TempDir dir;
    for (const std::string& path : {std::string(), dir.path() + "/nothing-here"}) {
        SCOPED_TRACE(path);
        // `dialogs` would otherwise carry the first path's box into the second round and break the
        // size check.
        dialogs.clear();
        type_path(path);
        press("check_btn");
        // Whether the path names anything is decided off the UI thread.
        ASSERT_TRUE(pump_until([&] { return !dialogs.empty(); }));
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].kind, shell::DialogRequest::Kind::error);
        EXPECT_EQ(dialogs[0].title, "Quorvel Error");
        EXPECT_EQ(dialogs[0].text, "Please select a valid file or folder to analyze.");
        EXPECT_EQ(text_of("status_label"), kReady);
        EXPECT_EQ(text_of("timestamp_label"), "");
        EXPECT_EQ(view->report_text(), "");
    }
}

TEST_F(FlowTest, EnterInTheEntryStartsNothing) {
    TempDir dir;
    type_path(dir.file("a.txt"));
    // Return is sent as a press and a release straight to the entry; processEvents then lets any
    // queued reaction run before the status is checked.
    QKeyEvent press_event(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QKeyEvent release_event(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
    QCoreApplication::sendEvent(widget("file_entry"), &press_event);
    QCoreApplication::sendEvent(widget("file_entry"), &release_event);
    QCoreApplication::processEvents();
    EXPECT_EQ(text_of("status_label"), kReady);
    EXPECT_TRUE(dialogs.empty());
}

TEST_F(FlowTest, BrowseFileAsksWithTitleAndFiltersThenAnalysesThePick) {
    TempDir dir;
    const std::string file = dir.file("picked.pdf");
    answer.path = file;
    press("browse_file_btn");
    // No pumping is needed here: the dialog seam is called synchronously from the click.
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, shell::DialogRequest::Kind::open_file);
    EXPECT_EQ(dialogs[0].title, "Quorvel: Select File to Analyze");
    // qt_name_filters joins the filter entries with ";;", the separator Qt's file dialog expects.
    EXPECT_EQ(shell::qt::qt_name_filters(dialogs[0].filters).toStdString(),
              "All Files (*);;Documents (*.doc *.docx *.pdf *.txt);;Images (*.jpg *.jpeg *.png *.gif *.bmp);;"
              "Videos (*.mp4 *.avi *.mkv *.mov)");
    EXPECT_EQ(text_of("file_entry"), file);
    // The pick is analysed at once, with no further click.
    EXPECT_EQ(text_of("status_label"), kAnalyzing);
    ASSERT_TRUE(wait_for_status(kUnlocked));
}

TEST_F(FlowTest, CancelledDialogsChangeNothing) {
    type_path("typed");
    // An empty answer path stands for a cancelled dialog.
    answer.path.clear();
    press("browse_file_btn");
    press("browse_folder_btn");
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].kind, shell::DialogRequest::Kind::directory);
    EXPECT_EQ(dialogs[1].title, "Quorvel: Select Folder to Analyze");
    EXPECT_EQ(text_of("file_entry"), "typed");
    EXPECT_EQ(text_of("status_label"), kReady);
    EXPECT_EQ(view->report_text(), "");
}

TEST_F(FlowTest, BrowseFolderAnalysesTheFolder) {
    TempDir dir;
    answer.path = dir.dir("sub");
    press("browse_folder_btn");
    EXPECT_EQ(text_of("file_entry"), answer.path);
    // Only the Type line is checked, so any outcome other than Analyzing will do.
    ASSERT_TRUE(pump_until([&] { return text_of("status_label") != kAnalyzing; }));
    EXPECT_NE(view->report_text().find("Target: " + answer.path + "\nType: Folder\n"), std::string::npos)
        << view->report_text();
}

// A file interface whose open waits until the test lets it go, so that an
// analysis is surely still running when the window closes.
class GatedOpen final : public platform::Kernel32 {
public:
    // Every open blocks on the condition variable until release() sets open_, then fails with a
    // sharing violation; the predicate form also covers a release() that comes before the wait.
    platform::HANDLE CreateFileW(platform::LPCWSTR, platform::DWORD, platform::DWORD, platform::LPSECURITY_ATTRIBUTES,
                                 platform::DWORD, platform::DWORD, platform::HANDLE) override {
        std::unique_lock lock(mutex_);
        released_.wait(lock, [this] { return open_; });
        return platform::INVALID_HANDLE_VALUE;
    }
    platform::BOOL CloseHandle(platform::HANDLE) override { return 1; }
    platform::DWORD last_error() const override { return platform::ERROR_SHARING_VIOLATION; }
    // open_ is set under the mutex so a waiter cannot miss it; the notify comes after the lock is
    // dropped and wakes every blocked open.
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        released_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool open_ = false;
};

TEST_F(FlowTest, RunReturnsWhenTheWindowClosesEvenWithAnAnalysisInFlight) {
    TempDir dir;
    const auto gate = std::make_shared<GatedOpen>();
    QuorvelServices services = test_services();
    services.bind_kernel32 = [gate] { return gate; };
    // The old app goes first so that no app refers to the view being replaced; the new app then
    // binds the gated kernel interface.
    app.reset();
    view = std::make_unique<shell::qt::QtView>();
    app = std::make_unique<Quorvel>(*view, std::move(services));
    type_path(dir.file("a.txt"));
    // Close from inside the event loop, right after starting an analysis
    // whose report has not arrived yet.
    view->post([this] {
        press("check_btn");
        view->window()->close();
    });
    // run() blocks in the event loop; the posted callback runs inside it, and the test continues
    // only once run() returns after the close.
    view->run();
    EXPECT_FALSE(view->window()->isVisible());
    // The gated open has not returned, so the status still shows the analysis started by the
    // click.
    EXPECT_EQ(text_of("status_label"), kAnalyzing);
    gate->release();  // the late answer finds the window closed and is dropped
}

TEST_F(GuiTest, PostedCallbacksRunOnTheUiThreadInOrder) {
    const auto ui_thread = std::this_thread::get_id();
    std::vector<int> ran;
    std::atomic<bool> off_thread{false};
    // All 200 callbacks are queued from another thread before the UI thread pumps once, so order
    // and thread are checked under real cross-thread posting.
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            view->post([&, i] {
                if (std::this_thread::get_id() != ui_thread) off_thread = true;
                ran.push_back(i);
            });
    });
    poster.join();
    ASSERT_TRUE(pump_until([&] { return ran.size() == 200; }));
    for (int i = 0; i < 200; ++i) ASSERT_EQ(ran[static_cast<size_t>(i)], i);
    EXPECT_FALSE(off_thread);
}

TEST_F(GuiTest, AThrowingCallbackIsReportedAndTheNextOneStillRuns) {
    bool second = false;
    ::testing::internal::CaptureStderr();
    view->post([] { throw std::runtime_error("boom"); });
    view->post([&] { second = true; });
    const bool ran = pump_until([&] { return second; });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ran);
    EXPECT_NE(err.find("boom"), std::string::npos) << err;
}

TEST(QtViewLifetime, CallbacksPendingWhenTheViewGoesNeverRun) {
    auto view = std::make_unique<shell::qt::QtView>();
    std::atomic<int> ran{0};
    std::thread poster([&] {
        // Nothing pumps events between these posts and the reset, so all 50 callbacks are still
        // pending when the view is destroyed.
        for (int i = 0; i < 50; ++i) view->post([&] { ++ran; });
    });
    poster.join();
    view.reset();
    // Both calls deliver anything still queued; `ran` staying 0 shows nothing pending outlived the
    // view.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(ran, 0);
}

TEST(StartupFailure, BoxCarriesTheMessageAfterThePrefixEvenWhenEmpty) {
    for (const auto& [what, text] : std::vector<std::pair<std::string, std::string>>{
             {"", "Failed to start Quorvel application: "},
             {"not implemented", "Failed to start Quorvel application: not implemented"}}) {
        std::vector<shell::DialogRequest> shown;
        // The lambda stands in for showing the box: it records the request and returns a default
        // answer.
        shell::qt::show_startup_failure(what, [&](const shell::DialogRequest& r) {
            shown.push_back(r);
            return shell::DialogAnswer{};
        });
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, shell::DialogRequest::Kind::error);
        EXPECT_EQ(shown[0].title, "Quorvel Fatal Error");
        EXPECT_EQ(shown[0].text, text);
    }
}

// A path on a mount that does not answer: the window keeps answering (a
// posted callback runs at once all along) and shows the error within
// seconds.
TEST_F(FlowTest, ATargetOnAStalledFileSystemNeverFreezesTheWindow) {
    TempDir dir;
    const std::string mountpoint = dir.dir("mnt");
    // Skips rather than fails where FUSE mounts cannot be made.
    if (!fuse_mount_permitted(mountpoint)) GTEST_SKIP() << "FUSE not available: /dev/fuse missing or mount denied";
    StallingServer server(mountpoint, dir.path() + "/stalled");
    ASSERT_TRUE(server.stall());
    type_path(mountpoint + "/file");
    const auto started = std::chrono::steady_clock::now();
    press("check_btn");
    std::chrono::steady_clock::duration slowest{};
    // Until the box arrives or 10 s pass, each round posts a probe callback and times how long it
    // takes to run; the slowest round must stay under 100 ms, so the UI thread never blocks on the
    // stalled mount.
    while (dialogs.empty() && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
        const auto posted = std::chrono::steady_clock::now();
        bool ran = false;
        view->post([&] { ran = true; });
        // Each probe gets at most 5 s; a probe that never runs fails the test at once instead of
        // hanging the loop.
        ASSERT_TRUE(pump_until([&] { return ran; }, std::chrono::seconds(5)));
        slowest = std::max(slowest, std::chrono::steady_clock::now() - posted);
    }
    EXPECT_LT(slowest, std::chrono::milliseconds(100));
    ASSERT_EQ(dialogs.size(), 1u);
    // The error must arrive within 5 s of the click, well inside the loop's 10 s limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(dialogs[0].title, "Quorvel Error");
    EXPECT_EQ(dialogs[0].text, "The file system holding this path does not answer.");
    EXPECT_EQ(text_of("status_label"), report::kStatusFailed);
    EXPECT_NE(view->report_text().find("Error: The file system holding this path does not answer.\n"),
              std::string::npos);
}

// The scan waits until the test lets it go: an analysis kept in flight.
class HeldBackProcesses : public NoProcesses {
public:
    // Each scan is counted, then waits on the shared future; setting `go` releases this and any
    // later scan at once.
    platform::HolderScan scan_holders(const platform::Target& target, const platform::ScanControl& control) override {
        ++scans;
        may_go.wait();
        return NoProcesses::scan_holders(target, control);
    }
    std::promise<void> go;
    // Members are initialised in declaration order, so `go` exists before get_future is called on
    // it; the shared future lets every scan wait on the same promise.
    std::shared_future<void> may_go = go.get_future().share();
    std::atomic<int> scans{0};
};

// Analyze on a path that names nothing while an earlier analysis still
// runs: the box, the window as it was just before the click, and then the
// earlier analysis' answer.
TEST_F(FlowTest, AMissingPathAnalysedWhileAnEarlierAnalysisRunsLetsTheEarlierAnswerLand) {
    auto held = std::make_shared<HeldBackProcesses>();
    QuorvelServices services = test_services();
    services.analysis.processes = held;
    start_over(services);
    TempDir dir;
    const std::string folder = dir.dir("work");
    type_path(folder);
    press("check_btn");
    // Waiting for the first scan makes sure the earlier analysis is really in flight before the
    // second click.
    ASSERT_TRUE(pump_until([&] { return held->scans > 0; }));
    const std::string started = text_of("timestamp_label");
    type_path(dir.path() + "/nothing-here");
    press("check_btn");
    ASSERT_TRUE(pump_until([&] { return !dialogs.empty(); }));
    EXPECT_EQ(dialogs[0].text, "Please select a valid file or folder to analyze.");
    // The rejected click leaves the status and the Started timestamp as the running analysis set
    // them.
    EXPECT_EQ(text_of("status_label"), kAnalyzing);
    EXPECT_EQ(text_of("timestamp_label"), started);
    // Releasing the scan lets the earlier answer land: Unlocked for the folder, with no second
    // box.
    held->go.set_value();
    ASSERT_TRUE(wait_for_status(kUnlocked));
    EXPECT_NE(view->report_text().find("Target: " + folder + "\n"), std::string::npos);
    EXPECT_EQ(dialogs.size(), 1u);
}

}  // namespace
}  // namespace quorvel::testing
