// Force Release in the window when it fails: what the error says, and what
// it says of the holders already ended.
#include "quorvel_fixture.h"

namespace quorvel {
namespace {

TEST_F(QuorvelTest, ForceReleaseLoopFailureAbandonsAndReportsAnError) {
    const std::string file = tmp.file("f");
    hold(file, 12, "editor");
    procs->procs[12].terminate_fail = FakeProcesses::Fail::other;
    view.file_path = file;
    view.answer_yes = true;
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(view.boxes[1].text, "Error releasing lock: unexpected failure");
}

// A failure after some holders were ended says so: in the loop (the second
// holder's end fails) or in the analysis after it (its file system stops
// answering).
TEST_F(QuorvelTest, AReleaseThatFailsAfterEndingSomeSaysWhatItEnded) {
    for (const bool in_loop : {true, false}) {
        SCOPED_TRACE(in_loop ? "in the loop" : "in the analysis after it");
        testing::FakeView v;
        QuorvelServices s = services();
        const std::string file = tmp.file(in_loop ? "loop" : "after");
        s.analysis.resolve = [&, calls = std::make_shared<int>(0)](const std::string& path) {
            if (!in_loop && ++*calls > 1) throw platform::FileSystemNotAnswering();
            return platform::resolve_target(path);
        };
        Quorvel q(v, s);
        hold(file, 12, "editor");
        hold(file, 13, "viewer");
        if (in_loop) procs->procs[13].terminate_fail = FakeProcesses::Fail::other;
        v.file_path = file;
        v.answer_yes = true;
        v.commands.release_lock();
        ASSERT_TRUE(v.pump_until([&] { return v.boxes.size() == 2; }));
        // The loop failed: an error. The work was done and only the check
        // after it failed: a warning that says both.
        const std::string expected =
            in_loop
                ? "Error releasing lock: unexpected failure. Ended 1 process(es) before this failure."
                : "Ended 2 process(es), but the file/folder could not be checked again: " + platform::kNotAnsweringText;
        EXPECT_EQ(v.boxes[1].kind, in_loop ? "error" : "warning");
        EXPECT_EQ(v.boxes[1].text, expected);
        if (in_loop) {
            EXPECT_NE(v.report.find("Error: " + expected), std::string::npos) << v.report;
        }
        EXPECT_TRUE(v.commands_on);
        procs->procs.clear();
        procs->actions.clear();
    }
}

}  // namespace
}  // namespace quorvel
