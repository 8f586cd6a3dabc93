// Close Handles in the real window on Linux, on the system's own services:
// the button beside Force Release, its question, and a holder that keeps
// running while the analysis after it reports the file free.
#include <QLineEdit>
#include <QPushButton>

#include "children.h"
#include "gui_fixture.h"
#include "platform/linux/descriptor_swap.h"
#include "release/release.h"

namespace quorvel::testing {
namespace {

TEST(CloseHandlesFlow, CloseHandlesFreesTheFileAndTheHolderKeepsRunning) {
    if (!platform::linux_swap::available()) GTEST_SKIP() << platform::linux_swap::kNotAvailableText;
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
    Quorvel app(view, services);

    TempDir dir;
    const std::string file = dir.file("held.txt");
    Child holder({"--hold", file});
    QWidget* window = view.window();
    auto* close = window->findChild<QPushButton*>("close_btn");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->text().toStdString(), shell::kCloseHandlesText);
    EXPECT_FALSE(close->isEnabled());
    window->findChild<QLineEdit*>("file_entry")->setText(QString::fromStdString(file));
    window->findChild<QPushButton*>("check_btn")->click();
    // Enabled with Force Release.
    ASSERT_TRUE(pump_until([&] { return view.release_enabled(); }));
    EXPECT_TRUE(close->isEnabled());

    close->click();
    ASSERT_TRUE(pump_until([&] { return dialogs.size() >= 2; }));
    EXPECT_EQ(dialogs[0].title, shell::kConfirmCloseTitle);
    EXPECT_NE(dialogs[0].text.find("(PID: " + std::to_string(holder.pid()) + "): 1 handle(s)"), std::string::npos)
        << dialogs[0].text;
    EXPECT_EQ(dialogs[1].text, release::closed_text(1, 1));
    ASSERT_TRUE(pump_until([&] { return view.get_text(shell::TextVar::lock_status) == report::kStatusUnlocked; }));
    EXPECT_FALSE(holder.exited());
}

}  // namespace
}  // namespace quorvel::testing
