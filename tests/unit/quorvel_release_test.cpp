// Force Release in the window: the question, the work, and how it went.
#include "quorvel_fixture.h"

namespace quorvel {
namespace {

TEST_F(QuorvelTest, ForceReleaseWithEmptyEntryDoesNothing) {
    view.file_path = "";
    view.commands.release_lock();
    EXPECT_TRUE(view.boxes.empty());
    EXPECT_TRUE(kernel32->calls.empty());
    EXPECT_EQ(view.pending(), 0u);
}

TEST_F(QuorvelTest, ForceReleaseOfAFreeOrMissingTargetOnlyInforms) {
    for (const std::string& path : {tmp.file("free"), tmp.path() + "/missing"}) {
        const bool missing = path.find("missing") != std::string::npos;
        view.boxes.clear();
        view.file_path = path;
        view.commands.release_lock();
        ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); })) << path;
        ASSERT_EQ(view.boxes.size(), 1u) << path;
        EXPECT_EQ(view.boxes[0].kind, missing ? "error" : "info");
        EXPECT_EQ(view.boxes[0].title, missing ? "Quorvel Error" : "Quorvel Info");
        EXPECT_EQ(view.boxes[0].text, missing ? shell::kInvalidPathText : release::kNotLockedText);
        EXPECT_TRUE(procs->actions.empty());
        EXPECT_TRUE(view.commands_on);
    }
}

// While the probe runs on a worker the window offers nothing that would start
// another analysis or release, and its status says that it checks the
// holders again; while the question is asked it shows the verdict: nothing
// is being released until the question is answered. "No" puts it back as it
// was.
TEST_F(QuorvelTest, ForceReleaseKeepsTheVerdictUntilYesAndAskedNoRestoresTheWindow) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    view.file_path = file;
    show_previous_state();
    std::promise<void> go;
    std::shared_future<void> go_future = go.get_future().share();
    kernel32->on_call = [go_future](const std::u16string&) { go_future.wait(); };
    std::string status_while_asked;
    view.on_ask = [&] { status_while_asked = view.lock_status; };
    view.commands.release_lock();
    EXPECT_EQ(view.lock_status, shell::kCheckingHoldersText);
    EXPECT_FALSE(view.release);
    EXPECT_FALSE(view.commands_on);
    EXPECT_TRUE(view.boxes.empty());
    go.set_value();
    ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, "question");
    EXPECT_EQ(view.boxes[0].title, "Quorvel: Confirm Force Release");
    EXPECT_NE(view.boxes[0].text.find("\n\n\u2022 editor (PID: 12)\n\n"), std::string::npos);
    EXPECT_EQ(status_while_asked, "earlier status");
    EXPECT_TRUE(procs->actions.empty());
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
        view.commands.check_file_lock();
        finish();
        ASSERT_EQ(view.lock_status, report::kStatusLocked);
        const std::string locked_report = view.report;
        std::promise<void> go;
        std::shared_future<void> go_future = go.get_future().share();
        kernel32->on_call = [go_future](const std::u16string&) { go_future.wait(); };
        view.commands.release_lock();
        c.act(*app, view);
        go.set_value();
        ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
        kernel32->on_call = nullptr;
        view.pump_until([&] { return view.pending() == 0; });
        EXPECT_EQ(view.boxes.back().kind, "question");  // answered "No"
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
    s.analysis.processes = procs;
    s.analysis.runner = std::make_shared<testing::FakeRunner>();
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

// A holder that ignores the terminate request is waited for with a
// countdown, then ended by force, and the outcome names it.
TEST_F(QuorvelTest, ForceReleaseAskedYesEndsHoldersReportsAndAnalysesAgain) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    procs->procs[13] = procs->procs[12];
    procs->procs[13].exits_on_terminate = false;
    procs->procs[13].attrs.name = "stubborn\x1b[2J";
    view.file_path = file;
    view.answer_yes = true;
    // The second probe, after the loop, finds the target free.
    kernel32->on_call = [&](const std::u16string&) {
        if (procs->actions.size() >= 10) kernel32->open_succeeds = true;
    };
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    // Waited for a second at a time through the 5 s grace period.
    EXPECT_EQ(procs->actions, (std::vector<std::string>{"term 12", "wait 12", "term 13", "wait 13", "wait 13",
                                                        "wait 13", "wait 13", "wait 13", "kill 13", "wait 13"}));
    EXPECT_EQ(view.boxes[1].title, "Quorvel Success");
    EXPECT_EQ(view.boxes[1].text, release::success_text(2) +
                                      "\n\nEnded by force after 5 seconds (unsaved work is lost): "
                                      "stubborn\\x1b[2J (PID 13)");
    const auto first = std::find(view.status_log.begin(), view.status_log.end(), "\u23F3 Releasing lock... (1 of 2)");
    ASSERT_LE(first + 6, view.status_log.end());
    const std::string waiting =
        "\u23F3 Releasing lock... (2 of 2) \u2014 waiting for stubborn\\x1b[2J (PID 13), ending it in ";
    EXPECT_EQ(std::vector<std::string>(first, first + 6),
              (std::vector<std::string>{"\u23F3 Releasing lock... (1 of 2)", waiting + "4 s", waiting + "3 s",
                                        waiting + "2 s", waiting + "1 s", "\u23F3 Releasing lock... (2 of 2)"}));
    EXPECT_TRUE(view.commands_on);
    // Once the box is dismissed, the analysis made after the work is the
    // window's answer: no second lookup or analysis, nothing left in flight.
    EXPECT_EQ(view.lock_status, report::kStatusUnlocked);
    EXPECT_NE(view.timestamp.rfind("Completed: ", 0), std::string::npos);
    EXPECT_NE(view.report.find("Status: UNLOCKED"), std::string::npos);
    EXPECT_EQ(kernel32->calls.size(), 2u);
    EXPECT_EQ(view.pending(), 0u);
    // Force Release is disabled now: the focus goes to Analyze.
    EXPECT_EQ(view.focused, std::vector<shell::View::Control>{shell::View::Control::analyze});
}

// A release that ends without freeing the target (answered No, refused,
// failed) gives the focus back to the button that started it.
TEST_F(QuorvelTest, AReleaseThatLeavesTheTargetHeldGivesTheFocusBackToItsButton) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    view.file_path = file;
    show_previous_state();
    view.answer_yes = false;
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return !view.focused.empty(); }));
    procs->procs[12].system_critical = true;  // refused this time
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return view.focused.size() == 2; }));
    EXPECT_EQ(view.focused, std::vector<shell::View::Control>(2, shell::View::Control::release));
}

// A target held only by processes whose end stops the system: no question,
// no release, a warning; the window is put back as it was.
TEST_F(QuorvelTest, ForceReleaseOfATargetHeldOnlyBySystemProcessesWarnsAndEndsNothing) {
    const std::string file = tmp.file("f");
    hold(file, 1, "init");
    hold(file, 2, "kthreadd");
    procs->procs[1].system_critical = true;
    procs->procs[2].system_critical = true;
    view.file_path = file;
    view.answer_yes = true;
    show_previous_state();
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_EQ(view.boxes[0].kind, "warning");
    EXPECT_EQ(view.boxes[0].title, "Quorvel Warning");
    EXPECT_EQ(view.boxes[0].text, "The file/folder is held only by system processes, which Quorvel does not end.");
    EXPECT_TRUE(procs->actions.empty());
    EXPECT_EQ(view.lock_status, "earlier status");
    EXPECT_TRUE(view.release);
    EXPECT_TRUE(view.commands_on);
    EXPECT_EQ(view.pending(), 0u);
}

// Users of other machines are named in the window's report and question,
// and never ended: held only by them, Force Release says so and ends nothing.
TEST_F(QuorvelTest, ForceReleaseLeavesOtherMachinesUsersAlone) {
    platform::Remote alice;
    alice.protocol = "smb";
    alice.user = "alice";
    alice.machine = "WS-7";
    remote->answer.remote = {alice};
    const std::string file = tmp.file("f");
    kernel32->witnessed = false;
    view.file_path = file;
    view.commands.check_file_lock();
    finish();
    EXPECT_EQ(view.lock_status, report::kStatusLocked);
    EXPECT_NE(view.report.find("  Remote 1:\n    User: alice\n    Machine: \\\\WS-7\n    Protocol: SMB\n"),
              std::string::npos)
        << view.report;
    view.answer_yes = true;
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
    EXPECT_EQ(view.boxes[0].text, release::kOnlyNetworkText);
    EXPECT_TRUE(procs->actions.empty());

    // A local server's process that serves her: ended only on Yes, the
    // question saying whom it disconnects.
    view.boxes.clear();
    remote->answer = {};
    remote->answer.served[5] = {alice};
    hold(file, 5, "smbd");
    view.answer_yes = false;
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
    EXPECT_EQ(view.boxes[0].kind, "question");
    EXPECT_NE(view.boxes[0].text.find("• smbd (PID: 5) — serves alice from WS-7 over the network; ending it "
                                      "disconnects that client"),
              std::string::npos)
        << view.boxes[0].text;
    EXPECT_TRUE(procs->actions.empty());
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
    EXPECT_NE(view.boxes[0].text.find("locking the target:\n\n\u2022 editor (PID: 12)\n\n"
                                      "These system processes will not be ended:\n\u2022 init (PID: 1)\n\n"),
              std::string::npos)
        << view.boxes[0].text;
    EXPECT_EQ(procs->actions, (std::vector<std::string>{"term 12", "wait 12"}));
    EXPECT_NE(std::find(view.status_log.begin(), view.status_log.end(), "\u23F3 Releasing lock... (1 of 1)"),
              view.status_log.end());
    EXPECT_EQ(view.boxes[1].text, "Ended 1 process(es), but the file/folder is still locked.");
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
    EXPECT_EQ(view.lock_status, report::kStatusLocked);
    EXPECT_NE(view.report.find("editor"), std::string::npos);
    EXPECT_TRUE(view.release);
}

// A holder that leaves by itself while the question is open: nothing is
// ended, the warning says so, and the window analyses again instead of
// keeping the answer that named the holder.
TEST_F(QuorvelTest, ForceReleaseThatEndsNothingWarnsAndAnalysesAgain) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    view.file_path = file;
    view.answer_yes = true;
    view.on_ask = [&] {
        procs->procs.erase(12);
        kernel32->open_succeeds = true;
    };
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(view.boxes[1].kind, "warning");
    EXPECT_EQ(view.boxes[1].title, "Quorvel Warning");
    EXPECT_EQ(view.boxes[1].text, release::kNothingEndedText);
    EXPECT_EQ(view.lock_status, report::kStatusUnlocked);
    EXPECT_EQ(view.report.find("editor"), std::string::npos) << view.report;
    EXPECT_FALSE(view.release);
    EXPECT_TRUE(view.commands_on);
    EXPECT_EQ(view.pending(), 0u);
}

TEST_F(QuorvelTest, ForceReleaseProbeFailureIsShownAsAReleaseError) {
    const std::string file = tmp.file("f");
    kernel32->throw_message = "boom";
    view.file_path = file;
    view.release = true;
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return !view.boxes.empty(); }));
    EXPECT_EQ(view.boxes[0].title, "Quorvel Error");
    EXPECT_EQ(view.boxes[0].text, "Error releasing lock: Failed to check file lock: boom");
    EXPECT_EQ(view.lock_status, report::kStatusFailed);
    EXPECT_NE(view.report.find("Error: Error releasing lock: Failed to check file lock: boom\n"), std::string::npos);
    EXPECT_FALSE(view.release);
}

// Ended is not freed unless seen so: a target that afterwards cannot be
// verified free (a process refuses us, no witness) gets the warning naming
// that, and the window shows that analysis.
TEST_F(QuorvelTest, ForceReleaseThatCannotVerifyTheTargetFreeWarns) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    view.file_path = file;
    view.answer_yes = true;
    kernel32->on_call = [&](const std::u16string&) {
        if (procs->actions.empty()) return;
        kernel32->open_succeeds = true;
        kernel32->witnessed = false;
        procs->procs[12].files = std::vector<testing::OpenFile>{};
        procs->procs[40].files = std::nullopt;  // a process that refuses us
    };
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(view.boxes[1].title, "Quorvel Warning");
    EXPECT_EQ(view.boxes[1].text,
              "Ended 1 process(es), but the file/folder could not be verified free: not every process could be "
              "inspected.");
    EXPECT_EQ(view.lock_status, report::kStatusNotVerified);
    kernel32->on_call = nullptr;
}

}  // namespace
}  // namespace quorvel
