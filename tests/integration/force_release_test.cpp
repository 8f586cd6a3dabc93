// Force Release from the application object down to real processes: what it
// claims is what a second probe shows.
#include <gtest/gtest.h>

#include "children.h"
#include "fake_view.h"
#include "real_services.h"
#include "release/release.h"
#include "report/reports.h"
#include "window/quorvel.h"

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;

// The holder hands the file to a child of its own as it is asked to end:
// one process was ended, but the file is still held, and the window says so.
TEST(ForceReleaseTest, AHolderThatLeavesAnHeirGivesTheWarningNotSuccess) {
    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--hold", file, "--heir", file});
    FakeView view;
    QuorvelServices services = QuorvelServices::system();
    services.analysis.runner = std::make_shared<NoHandleTool>();
    services.grace_period = 5000ms;
    Quorvel app(view, services);

    view.file_path = file;
    view.answer_yes = true;
    view.commands.release_lock();
    ASSERT_TRUE(view.pump_until([&] { return view.boxes.size() == 2; }));
    EXPECT_EQ(view.boxes[0].title, "Quorvel: Confirm Force Release");
    EXPECT_EQ(view.boxes[1].kind, "warning");
    EXPECT_EQ(view.boxes[1].title, "Quorvel Warning");
    EXPECT_EQ(view.boxes[1].text, "Ended 1 process(es), but the file/folder is still locked.");
    EXPECT_TRUE(holder.wait_exit(10s));
    // The analysis that follows shows who holds it now.
    ASSERT_TRUE(view.pump_until([&] { return view.timestamp.rfind("Completed: ", 0) == 0; }));
    EXPECT_EQ(view.lock_status, report::kStatusLocked);
    EXPECT_EQ(view.report.find("    PID: " + std::to_string(holder.pid()) + "\n"), std::string::npos);
}

}  // namespace
}  // namespace quorvel::testing
