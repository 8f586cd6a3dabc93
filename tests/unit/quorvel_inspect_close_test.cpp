// Inspect as Administrator and Close Handles in the window.
#include "quorvel_fixture.h"

namespace quorvel {
namespace {

// Inspect as Administrator: offered only where this account may have
// missed a holder; its answer becomes the report, marked as such; a refused
// prompt changes nothing; an elevated window that takes over closes this one.
TEST_F(QuorvelTest, InspectAsAdministratorIsOfferedWhereItMayHelpAndItsAnswerIsTheReport) {
    testing::FakeView v;
    auto elevation = std::make_shared<FakeElevation>();
    bool closed = false;
    QuorvelServices s;
    s.bind_kernel32 = [k = kernel32] { return k; };
    s.analysis.processes = procs;
    s.analysis.runner = std::make_shared<testing::FakeRunner>();
    s.elevation = elevation;
    s.close_window = [&] { closed = true; };
    Quorvel q(v, s);
    const std::string dir = tmp.dir("shared");
    const auto analyse = [&](const std::string& path) {
        v.file_path = path;
        v.commands.check_file_lock();
        ASSERT_TRUE(v.pump_until([&] { return v.timestamp.rfind("Started: ", 0) != 0; }));
    };

    analyse(dir);  // everything seen: nothing to offer
    EXPECT_EQ(v.lock_status, report::kStatusUnlocked);
    EXPECT_FALSE(v.inspect);
    procs->procs[40].files = std::nullopt;  // a process that refuses us
    elevation->offered = false;
    analyse(dir);
    EXPECT_EQ(v.lock_status, report::kStatusNotVerified);
    EXPECT_FALSE(v.inspect);
    elevation->offered = true;
    analyse(dir);
    EXPECT_TRUE(v.inspect);

    const std::string before = v.report;
    elevation->answer.outcome = platform::ElevatedInspection::Outcome::declined;
    v.commands.inspect_as_admin();
    ASSERT_TRUE(v.pump_until([&] { return !v.boxes.empty(); }));
    EXPECT_EQ(v.boxes.back().title, "Quorvel Info");
    EXPECT_EQ(v.boxes.back().text, shell::kNotElevatedText);
    EXPECT_EQ(v.report, before);
    EXPECT_EQ(v.lock_status, report::kStatusNotVerified);
    EXPECT_TRUE(v.inspect);
    // Once the box is read, the keyboard is back on the offer.
    ASSERT_FALSE(v.focused.empty());
    EXPECT_EQ(v.focused.back(), shell::View::Control::inspect);

    const std::string head = std::string(80, '=') + "\nQUORVEL ANALYSIS REPORT\n" + std::string(80, '=') + "\n\n";
    elevation->answer = {platform::ElevatedInspection::Outcome::report, 1,
                         head + "Target: " + dir + "\nType: Folder\nStatus: LOCKED ❌\nAnalysis Time: t\n\nLOCKING\n",
                         ""};
    v.commands.inspect_as_admin();
    ASSERT_TRUE(v.pump_until([&] { return v.report != before; }));
    EXPECT_EQ(v.report, head + "Target: " + dir +
                            "\nType: Folder\nStatus: LOCKED ❌\nAnalysis Time: t\nInspected with administrator "
                            "rights\n\nLOCKING\n");
    EXPECT_EQ(v.lock_status, report::kStatusLocked);
    EXPECT_TRUE(v.release);
    EXPECT_FALSE(v.inspect);
    EXPECT_EQ(elevation->asked, (std::vector<std::string>{dir, dir}));

    elevation->answer.outcome = platform::ElevatedInspection::Outcome::taken_over;
    v.commands.inspect_as_admin();
    ASSERT_TRUE(v.pump_until([&] { return closed; }));
}

// The elevated check looks at the target the window analysed, by the path
// its links led to (a link changed since leads it nowhere else), whatever
// the entry says now; a check that failed or was ended is a failed analysis
// with its status and its own error text, and so is one whose status has no
// whole report of that path behind it: never an answer.
TEST_F(QuorvelTest, InspectAsAdministratorLooksAtTheAnalysedTargetAndNeverReadsAFailureAsAnAnswer) {
    testing::FakeView v;
    auto elevation = std::make_shared<FakeElevation>();
    QuorvelServices s = services();
    s.elevation = elevation;
    Quorvel q(v, s);
    const std::string dir = tmp.dir("shared");
    // Reached through a link where the system makes one (wine does not).
    std::string link = tmp.path() + "/link";
    std::error_code no_link;
    std::filesystem::create_directory_symlink(dir, link, no_link);
    if (no_link) link = dir;
    procs->procs[40].files = std::nullopt;  // a process that refuses us
    using Outcome = platform::ElevatedInspection::Outcome;
    const std::string head = std::string(80, '=') + "\nQUORVEL ANALYSIS REPORT\n" + std::string(80, '=') + "\n\n";
    const std::string unlocked =
        "Type: Folder\nStatus: UNLOCKED ✅\nAnalysis Time: t\n\nThe file/folder is accessible\n";
    const std::string no_report = "status 0 but gave no report of " + dir + ".";
    const struct {
        int status;
        std::string report, errors, shown;
    } cases[] = {
        {0, "", "", no_report},
        {0, head + "Target: " + tmp.path() + "/other\n" + unlocked, "", no_report},
        {0, head + "Target: " + dir + "\nType: Folder\nStatus: UNLOCKED ✅\nAnalysis Ti", "", no_report},
        {0, "Target: " + dir + "\n" + unlocked, "", no_report},
        {1, head + "Target: " + dir + "\n" + unlocked, "", "status 1 but gave no report of " + dir + "."},
        {0, head + "Target: " + dir + "\\nStatus: UNLOCKED ✅\n" + unlocked, "", no_report},
        {2, "", "Please select a valid file or folder to analyze.\n",
         "status 2. Please select a valid file or folder to analyze."},
        {2, "====\nQUORVEL ERROR REPORT\n====\nError: Failed to check file lock: boom\nTime: t\n", "",
         "status 2. Failed to check file lock: boom"},
        {127, "", "", "status 127."},
        {137, "Target: " + dir + "\n", "", "status 137."},
        {0, head + "Target: " + dir + "\nStatus: LOCKED ❌\nAnalysis Time: t\n", "", no_report},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        v.boxes.clear();
        v.file_path = link;
        v.commands.check_file_lock();
        ASSERT_TRUE(v.pump_until([&] { return v.timestamp.rfind("Completed: ", 0) == 0; }));
        ASSERT_TRUE(v.inspect);
        v.file_path = "edited.txt";
        elevation->answer = {Outcome::report, c.status, c.report, c.errors};
        v.commands.inspect_as_admin();
        ASSERT_TRUE(v.pump_until([&] { return !v.boxes.empty(); }));
        EXPECT_EQ(elevation->asked.back(), dir);
        EXPECT_EQ(v.lock_status, report::kStatusFailed);
        EXPECT_FALSE(v.release);
        const std::string message = "The check with administrator rights ended with " + c.shown;
        EXPECT_EQ(v.boxes.back().text, message);
        EXPECT_NE(v.report.find("QUORVEL ERROR REPORT"), std::string::npos);
        EXPECT_NE(v.report.find("Error: " + message), std::string::npos) << v.report;
    }
}

// A whole report of `path` (of `type`, "File" or "Folder") as the elevated
// check writes it: LOCKED.
std::string locked_report(const std::string& path, const std::string& type) {
    return std::string(80, '=') + "\nQUORVEL ANALYSIS REPORT\n" + std::string(80, '=') + "\n\nTarget: " + path +
           "\nType: " + type + "\nStatus: LOCKED ❌\nAnalysis Time: t\n\nLOCKING\n";
}

// An elevation whose answer waits until the test opens `gate` (the user
// still at the password prompt).
struct GatedElevation : FakeElevation {
    std::shared_future<void> gate;
    platform::ElevatedInspection inspect(const std::string& path) override {
        gate.wait();
        return FakeElevation::inspect(path);
    }
};

// A release that ends nothing because the user answered No leaves an
// inspection waiting at its prompt free to answer, whether its answer comes
// while the question is open or after it.
TEST_F(QuorvelTest, AReleaseAnsweredNoWhileAnInspectionWaitsLetsItsAnswerLand) {
    for (const bool during_question : {false, true}) {
        SCOPED_TRACE(during_question ? "answer while the question is open" : "answer after No");
        testing::FakeView v;
        auto elevation = std::make_shared<GatedElevation>();
        std::promise<void> answer;
        elevation->gate = answer.get_future().share();
        const std::string file = tmp.file("f");
        elevation->answer = {platform::ElevatedInspection::Outcome::report, 1, locked_report(file, "File"), ""};
        QuorvelServices s = services();
        s.elevation = elevation;
        auto ended = std::make_shared<std::atomic<int>>(0);
        s.start_thread = [ended](std::function<void()> work) {
            std::thread([ended, work = std::move(work)] {
                work();
                ended->fetch_add(1);
            }).detach();
        };
        Quorvel q(v, s);
        hold(file, 12, "editor");
        procs->procs[40].files = std::nullopt;  // a process that refuses us
        v.file_path = file;
        v.commands.check_file_lock();
        ASSERT_TRUE(v.pump_until([&] { return v.inspect && v.release; }));
        v.commands.inspect_as_admin();
        v.answer_yes = false;
        if (during_question) {
            v.on_ask = [&] {
                answer.set_value();
                // The analysis, the release's plan and the inspection have
                // ended; the inspection's answer is delivered now.
                ASSERT_TRUE(v.pump_until([&] { return ended->load() == 3; }));
                v.pump();
            };
        }
        v.commands.release_lock();
        ASSERT_TRUE(v.pump_until([&] { return v.commands_on && !v.boxes.empty(); }));
        EXPECT_EQ(v.boxes.back().kind, "question");
        if (!during_question) answer.set_value();
        ASSERT_TRUE(v.pump_until([&] { return v.report.find(report::kElevatedLine) != std::string::npos; }));
        EXPECT_EQ(v.lock_status, report::kStatusLocked);
        EXPECT_TRUE(procs->actions.empty()) << "nothing may be ended after No";
    }
}

// An elevated answer that arrives while a newer click's target is still
// being looked up is shown as an earlier analysis's answer would be: kept
// when that click names nothing, replaced by "Analyzing" once its target is
// known; a refused prompt then offers nothing while "Analyzing" shows.
TEST_F(QuorvelTest, AnElevatedAnswerArrivingWhileANewerTargetIsLookedUpIsTreatedAsAnEarlierAnswer) {
    const std::string dir = tmp.dir("shared");
    const std::string next = tmp.file("next.txt");
    const std::string missing = (std::filesystem::path(tmp.path()) / "missing.txt").string();
    using Outcome = platform::ElevatedInspection::Outcome;
    const platform::ElevatedInspection elevated{Outcome::report, 1, locked_report(dir, "Folder"), ""};
    const struct {
        const char* what;
        platform::ElevatedInspection answer;
        std::string second;
    } cases[] = {
        {"answer, then a path that names nothing", elevated, missing},
        {"answer, then a target that is found", elevated, next},
        {"refused, then a target that is found", {Outcome::declined, 126, "", ""}, next},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::FakeView v;
        auto elevation = std::make_shared<GatedElevation>();
        std::promise<void> answer, found, scanned;
        elevation->gate = answer.get_future().share();
        elevation->answer = c.answer;
        QuorvelServices s = services();
        s.elevation = elevation;
        std::atomic<bool> looking{false};
        s.analysis.resolve = [&, gate = found.get_future().share()](const std::string& path) {
            if (path == c.second) {
                looking = true;
                gate.wait();
            }
            return platform::resolve_target(path);
        };
        Quorvel q(v, s);
        procs->procs[40].files = std::nullopt;  // a process that refuses us
        v.file_path = dir;
        v.commands.check_file_lock();
        ASSERT_TRUE(v.pump_until([&] { return v.inspect; }));
        v.commands.inspect_as_admin();
        v.file_path = c.second;
        v.commands.check_file_lock();
        ASSERT_TRUE(v.pump_until([&] { return looking.load(); }));
        answer.set_value();
        if (c.answer.outcome == Outcome::report) {
            ASSERT_TRUE(v.pump_until([&] { return v.report.find(report::kElevatedLine) != std::string::npos; }));
        } else {
            ASSERT_TRUE(v.pump_until([&] { return !v.boxes.empty(); }));
            EXPECT_EQ(v.lock_status, report::kStatusAnalyzing);
            EXPECT_FALSE(v.inspect) << "the offer would inspect the earlier target";
        }
        std::shared_future<void> scan_gate = scanned.get_future().share();
        kernel32->on_call = [&, scan_gate](const std::u16string& name) {
            if (platform::to_utf8(name) == next) scan_gate.wait();
        };
        found.set_value();
        if (c.second == missing) {
            ASSERT_TRUE(v.pump_until([&] { return !v.boxes.empty(); }));
            EXPECT_EQ(v.boxes.back().text, shell::kInvalidPathText);
            EXPECT_NE(v.report.find(report::kElevatedLine), std::string::npos) << "the elevated answer was lost";
            EXPECT_EQ(v.lock_status, report::kStatusLocked);
        } else {
            ASSERT_TRUE(v.pump_until([&] { return v.lock_status == report::kStatusAnalyzing && v.report.empty(); }));
            EXPECT_FALSE(v.release);
            EXPECT_FALSE(v.inspect);
        }
        scanned.set_value();
        if (c.second == next) {
            ASSERT_TRUE(v.pump_until([&] { return v.report.find("Target: " + next) != std::string::npos; }));
        }
        kernel32->on_call = nullptr;
        procs->procs.erase(40);
    }
}

// Run with administrator rights already, nothing more could be seen with
// them: the offer is not made and the report does not advise it.
TEST_F(QuorvelTest, AWindowWithAdministratorRightsNeverOffersToGetThem) {
    testing::FakeView v;
    QuorvelServices s = services();
    s.elevation = std::make_shared<FakeElevation>();
    s.analysis.admin_rights = true;
    Quorvel q(v, s);
    procs->procs[40].files = std::nullopt;  // a process that refuses even us
    v.file_path = tmp.dir("shared");
    v.commands.check_file_lock();
    ASSERT_TRUE(v.pump_until([&] { return v.timestamp.rfind("Completed: ", 0) == 0; }));
    EXPECT_EQ(v.lock_status, report::kStatusNotVerified);
    EXPECT_FALSE(v.inspect);
    EXPECT_NE(v.report.find("Some processes cannot be inspected even with administrator rights."), std::string::npos);
}

TEST_F(QuorvelTest, CloseHandlesIsNotOfferedWhereTheSystemCannotCloseHandles) {
    EXPECT_FALSE(view.commands.close_handles);
}

// Enabled exactly when Force Release is; it closes the handle, the holder
// keeps running, and a new analysis follows the success box.
TEST_F(QuorvelCloseTest, ClosesTheHandlesAndLeavesTheHolderRunning) {
    ASSERT_TRUE(view.commands.close_handles);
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
    kernel32->on_call = [&, go_future](const std::u16string&) {
        go_future.wait();
        if (closed_any()) kernel32->open_succeeds = true;
    };
    view.commands.close_handles();
    EXPECT_EQ(view.lock_status, shell::kCheckingHoldersText);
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
    EXPECT_EQ(procs->actions, std::vector<std::string>{"close 12 420"});
    EXPECT_FALSE(procs->procs.at(12).killed);
    EXPECT_EQ(view.boxes[1].kind, "info");
    EXPECT_EQ(view.boxes[1].title, "Quorvel Success");
    EXPECT_EQ(view.boxes[1].text, "Closed 1 handle(s) in 1 process(es). The file/folder is now free.");
    EXPECT_NE(std::find(view.status_log.begin(), view.status_log.end(), "\u23F3 Releasing lock... (1 of 1)"),
              view.status_log.end());
    EXPECT_TRUE(view.commands_on);
    EXPECT_EQ(view.lock_status, report::kStatusUnlocked);
}

// A folder held by a handle to a file in it and as a working directory:
// the handle is closed, the working directory stays, and the warning sends
// the user to Force Release. Held only as a working directory, nothing is
// asked or closed.
TEST_F(QuorvelCloseTest, WhatNoHandleClosesIsLeftAndTheWarningSaysSo) {
    const std::string folder = tmp.dir("work");
    const std::string inside = tmp.file("work/notes.txt");
    hold_handle(inside, 12, "editor", 8);
    procs->procs[12].cwd = folder;
    view.file_path = folder;
    view.answer_yes = true;
    view.commands.close_handles();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(procs->actions, std::vector<std::string>{"close 12 8"});
    EXPECT_EQ(view.boxes[1].kind, "warning");
    EXPECT_EQ(view.boxes[1].title, "Quorvel Warning");
    EXPECT_EQ(view.boxes[1].text,
              "Closed 1 handle(s), but the file/folder is still locked.\n\n"
              "Use Force Release to end the processes that still hold it.");
    finish();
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
    view.on_ask = [&] { (*procs->procs[12].files)[0].handle->object = 0x9999; };
    view.answer_yes = true;
    view.commands.close_handles();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_FALSE(closed_any());
    EXPECT_EQ(view.boxes[1].text, "Closed 0 handle(s), but the file/folder is still locked.");
    finish();
}

}  // namespace
}  // namespace quorvel
