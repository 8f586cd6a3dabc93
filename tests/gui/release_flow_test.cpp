// End to end in the real window, on the system's own services: a file held
// by a real process is analysed, released through Force Release, and the
// analysis that follows reports it free. The program runner finds no
// program, so no handle tool on the machine's PATH takes part.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "children.h"
#include "gui_fixture.h"
#include "shell/look.h"

namespace quorvel::testing {
namespace {

TEST(ReleaseFlow, AnalyseReleaseAndSeeUnlocked) {
    shell::qt::QtView view;
    std::vector<shell::DialogRequest> dialogs;
    view.set_dialog_answerer([&](const shell::DialogRequest& r) {
        dialogs.push_back(r);
        shell::DialogAnswer a;
        a.yes = true;
        return a;
    });
    QuorvelServices services = QuorvelServices::system();
    services.analysis.runner = std::make_shared<NoPrograms>();
    services.grace_period = std::chrono::milliseconds(2000);
    Quorvel app(view, services);

    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--hold", file});
    QWidget* window = view.window();
    window->findChild<QLineEdit*>("file_entry")->setText(QString::fromStdString(file));
    window->findChild<QPushButton*>("check_btn")->click();
    ASSERT_TRUE(pump_until([&] { return view.release_enabled(); }));
    const std::string report = view.report_text();
    EXPECT_NE(report.find("    PID: " + std::to_string(holder.pid()) + "\n"), std::string::npos) << report;

    window->findChild<QPushButton*>("release_btn")->click();
    ASSERT_TRUE(pump_until([&] { return !dialogs.empty(); }));
    EXPECT_EQ(dialogs[0].title, "Quorvel: Confirm Force Release");
    EXPECT_NE(dialogs[0].text.find("(PID: " + std::to_string(holder.pid()) + ")"), std::string::npos);
    EXPECT_TRUE(holder.wait_exit(std::chrono::seconds(10)));
    ASSERT_TRUE(pump_until([&] { return view.get_text(shell::TextVar::lock_status) == report::kStatusUnlocked; }));
    ASSERT_EQ(dialogs.size(), 2u);
    EXPECT_EQ(dialogs[1].title, "Quorvel Success");
    EXPECT_EQ(dialogs[1].text, release::success_text(1));
    EXPECT_FALSE(view.release_enabled());
    EXPECT_NE(view.report_text().find("Status: UNLOCKED \u2705\n"), std::string::npos);
    // Force Release is disabled now: the keyboard goes on from Analyze.
    ASSERT_NE(window->focusWidget(), nullptr);
    EXPECT_EQ(window->focusWidget()->objectName().toStdString(), "check_btn");
}

// While the release waits out the grace period for a holder that ignores
// the terminate request, the window answers at once and offers nothing that
// would start another analysis.
TEST(ReleaseFlow, TheWindowAnswersWhileAReleaseWaitsOutTheGracePeriod) {
    shell::qt::QtView view;
    bool confirmed = false;
    std::vector<shell::DialogRequest> dialogs;
    view.set_dialog_answerer([&](const shell::DialogRequest& r) {
        dialogs.push_back(r);
        confirmed = true;
        shell::DialogAnswer a;
        a.yes = true;
        return a;
    });
    QuorvelServices services = QuorvelServices::system();
    services.analysis.runner = std::make_shared<NoPrograms>();  // grace_period stays at its 5 s
    Quorvel app(view, services);

    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--ignore-term", "--hold", file});
    QWidget* window = view.window();
    window->findChild<QLineEdit*>("file_entry")->setText(QString::fromStdString(file));
    window->findChild<QPushButton*>("release_btn")->setEnabled(true);
    view.set_text(shell::TextVar::timestamp, "Completed: 12:00:00");
    window->show();
    window->findChild<QPushButton*>("release_btn")->click();
    // Nothing is released before the question is answered: the holders are
    // looked at again first.
    EXPECT_EQ(view.get_text(shell::TextVar::lock_status), shell::kCheckingHoldersText);
    for (const char* name : {"release_btn", "check_btn", "refresh_btn", "browse_file_btn", "browse_folder_btn"})
        EXPECT_FALSE(window->findChild<QPushButton*>(name)->isEnabled()) << name;
    ASSERT_TRUE(pump_until([&] { return confirmed; }));
    EXPECT_EQ(view.get_text(shell::TextVar::lock_status).rfind("\u23F3 Releasing lock...", 0), 0u);

    // The terminate request has gone out; the holder ignores it.
    for (int i = 0; i < 3; ++i) {
        const auto posted = std::chrono::steady_clock::now();
        std::chrono::steady_clock::time_point answered{};
        view.post([&] { answered = std::chrono::steady_clock::now(); });
        ASSERT_TRUE(pump_until([&] { return answered != std::chrono::steady_clock::time_point{}; }));
        EXPECT_LT(answered - posted, std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(holder.exited()) << "the grace period was already over";

    // The status names whom it waits for and when it will end it.
    const std::string waiting = "\u23F3 Releasing lock... (1 of 1) \u2014 waiting for quorvel_test_holder (PID " +
                                std::to_string(holder.pid()) + "), ending it in ";
    ASSERT_TRUE(pump_until([&] { return view.get_text(shell::TextVar::lock_status).rfind(waiting, 0) == 0; }));
    // At the window's default size the whole of it shows: the stale time of
    // the analysis before makes room for it.
    {
        view.finish_layout();
        ASSERT_EQ(view.window_size().width, shell::kWindowSize.width);
        const auto* status = window->findChild<QLabel*>("status_label");
        const QString shown = status->text();
        EXPECT_GE(status->contentsRect().width(), status->fontMetrics().horizontalAdvance(shown))
            << shown.toStdString();
        EXPECT_EQ(view.get_text(shell::TextVar::timestamp), "");
    }

    ASSERT_TRUE(pump_until([&] { return dialogs.size() == 2; }));
    EXPECT_EQ(dialogs[1].title, "Quorvel Success");
    EXPECT_EQ(dialogs[1].text,
              release::success_text(1) +
                  "\n\nEnded by force after 5 seconds (unsaved work is lost): quorvel_test_holder (PID " +
                  std::to_string(holder.pid()) + ")");
    EXPECT_TRUE(holder.wait_exit(std::chrono::seconds(10)));
    EXPECT_TRUE(window->findChild<QPushButton*>("check_btn")->isEnabled());
}

}  // namespace
}  // namespace quorvel::testing
