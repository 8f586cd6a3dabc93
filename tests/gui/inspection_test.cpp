// Inspect as Administrator in the real window, through a stand-in pkexec: the window says it waits while the prompt is
// open, a refused or unanswered prompt leaves the report as it was and the keyboard on the offer, and pkexec's own
// failure is a failure told in its own lines.
#include <QLineEdit>
#include <QPushButton>
#include <fstream>

#include "../integration/tool_dir.h"
#include "gui_fixture.h"
#include "platform/linux/elevation.h"

namespace quorvel::testing {
namespace {

// A process table with one process that refuses us: no holder is seen, the
// answer is NOT VERIFIED, and administrator rights could add to it.
class OneProcessRefuses : public NoProcesses {
public:
    platform::HolderScan scan_holders(const platform::Target&, const platform::ScanControl&) override {
        platform::HolderScan scan;
        scan.denied = 1;
        return scan;
    }
};

constexpr auto kPromptBound = std::chrono::seconds(2);

class InspectionTest : public GuiTest {
protected:
    void SetUp() override {
        QuorvelServices s = test_services();
        s.analysis.processes = std::make_shared<OneProcessRefuses>();
        // The check pkexec is asked to run: never reached by these stand-ins.
        s.elevation = platform::pkexec_elevation(tools.scratch() + "/bin/pkexec", "/bin/sh", kPromptBound);
        start_over(s);
        tools.install("pkexec", "exit 126\n");
        view->window()->show();
    }
    void TearDown() override { view->window()->hide(); }

    // Analyses `file` (a folder: no kernel witness settles it) and waits for
    // the offer.
    void analyse(const std::string& file) {
        widget<QLineEdit>("file_entry")->setText(QString::fromStdString(file));
        widget<QPushButton>("check_btn")->click();
        ASSERT_TRUE(pump_until([&] { return view->inspect_visible(); }));
        ASSERT_EQ(text_of("status_label"), report::kStatusNotVerified);
    }

    ToolDir tools;
    TempDir dir;
};

TEST_F(InspectionTest, ARefusedOrUnansweredPromptKeepsTheReportAndTheOffer) {
    const std::string file = dir.dir("shared");
    const std::string gate = tools.scratch() + "/answer";
    // Each stand-in waits until the test has seen the window waiting.
    const std::string wait_for_gate = "while [ ! -e " + gate + " ]; do sleep 0.02; done\n";
    const struct {
        const char* what;
        std::string script;
        std::string box;
    } cases[] = {
        {"prompt dismissed", wait_for_gate + "exit 126\n", shell::kNotElevatedText},
        {"not authorized",
         wait_for_gate + "printf 'Error executing command as another user: Not authorized\\n\\nThis incident has been "
                         "reported.\\n' >&2\nexit 127\n",
         shell::kNotElevatedText},
        {"never answered", "exec sleep 600\n",
         shell::kNotElevatedText + "\n\nThe prompt for administrator rights was not answered within 2 seconds."},
    };
    analyse(file);
    const std::string report = view->report_text();
    const std::string timestamp = text_of("timestamp_label");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(gate.c_str());
        tools.install("pkexec", c.script);
        dialogs.clear();
        ASSERT_TRUE(view->inspect_visible());
        widget<QPushButton>("inspect_btn")->click();
        EXPECT_EQ(text_of("status_label"), shell::kWaitingForAdminText);
        EXPECT_FALSE(view->inspect_visible());
        // Still waiting while the prompt is open.
        QCoreApplication::processEvents();
        EXPECT_EQ(text_of("status_label"), shell::kWaitingForAdminText);
        EXPECT_TRUE(dialogs.empty());
        std::ofstream{gate};
        ASSERT_TRUE(pump_until([&] { return !dialogs.empty(); }, std::chrono::seconds(30)));
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].title, shell::kInfoTitle);
        EXPECT_EQ(dialogs[0].text, c.box);
        EXPECT_EQ(view->report_text(), report);
        EXPECT_EQ(text_of("status_label"), report::kStatusNotVerified);
        EXPECT_EQ(text_of("timestamp_label"), timestamp);
        EXPECT_TRUE(view->inspect_visible());
        ASSERT_NE(view->window()->focusWidget(), nullptr);
        EXPECT_EQ(view->window()->focusWidget()->objectName().toStdString(), "inspect_btn");
    }
}

// pkexec's other failures, and a check that says nothing: the analysis failed,
// its report shows the program's own lines as lines.
TEST_F(InspectionTest, AnyOtherEndOfPkexecIsAFailureInItsOwnLines) {
    const std::string file = dir.dir("shared");
    const struct {
        const char* what;
        std::string script;
        std::string error_lines;
    } cases[] = {
        {"cannot run, several lines", "printf 'Cannot run program x: No such file\\n\\ntry again\\n' >&2\nexit 127\n",
         "Error: The check with administrator rights ended with status 127.\n  Cannot run program x: No such "
         "file\n\n  try again\nTime: "},
        {"127 without a word", "exit 127\n",
         "Error: The check with administrator rights ended with status 127.\nTime: "},
        {"empty answer", "exit 0\n",
         "Error: The check with administrator rights ended with status 0 but gave no report of " + file + ".\nTime: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        analyse(file);
        tools.install("pkexec", c.script);
        dialogs.clear();
        widget<QPushButton>("inspect_btn")->click();
        ASSERT_TRUE(pump_until([&] { return !dialogs.empty(); }, std::chrono::seconds(30)));
        EXPECT_EQ(dialogs[0].title, shell::kErrorTitle);
        EXPECT_EQ(text_of("status_label"), report::kStatusFailed);
        const std::string report = view->report_text();
        EXPECT_NE(report.find(c.error_lines), std::string::npos) << report;
        EXPECT_EQ(report.find("\\n"), std::string::npos) << report;
    }
}

}  // namespace
}  // namespace quorvel::testing
