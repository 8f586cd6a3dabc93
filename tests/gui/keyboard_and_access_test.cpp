// The window for a keyboard and for assistive tools: Tab leaves the report
// and reaches every button, and the window is what assistive tools see
// first.
#include <QAccessible>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <string>
#include <vector>

#include "gui_fixture.h"

namespace quorvel::testing {
namespace {

class KeyboardTest : public GuiTest {
protected:
    void SetUp() override {
        view->set_release_enabled(true);
        view->window()->show();
        view->window()->activateWindow();
        QApplication::setActiveWindow(view->window());
        ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == view->window(); }));
    }
    void TearDown() override { view->window()->hide(); }

    // Presses `key` in the widget with focus and names the one that has it next.
    std::string press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        if (focus == nullptr) return "<none>";
        // Through the window system's queue, as a real key press arrives.
        QTest::keyClick(view->window()->windowHandle(), static_cast<Qt::Key>(key), modifiers);
        QWidget* now = QApplication::focusWidget();
        return now != nullptr ? now->objectName().toStdString() : "<none>";
    }
};

TEST_F(KeyboardTest, TabAndShiftTabLeaveTheReportAndTabReachesEveryButton) {
    widget("file_entry")->setFocus();
    ASSERT_TRUE(pump_until([&] { return QApplication::focusWidget() == widget("file_entry"); }));
    view->append_report("Status: LOCKED\n");
    std::vector<std::string> order;
    for (int i = 0; i < 12 && (order.empty() || order.back() != "file_entry"); ++i) order.push_back(press(Qt::Key_Tab));
    const std::vector<std::string> want = {"browse_file_btn", "browse_folder_btn", "check_btn", "results_text",
                                           "release_btn",     "refresh_btn",       "clear_btn", "file_entry"};
    EXPECT_EQ(order, want);
    widget("results_text")->setFocus();
    EXPECT_EQ(press(Qt::Key_Backtab, Qt::ShiftModifier), "check_btn");
    // No tab character went into the report, and it can still be edited.
    EXPECT_EQ(view->report_text(), "Status: LOCKED\n");
    EXPECT_FALSE(widget<QPlainTextEdit>("results_text")->isReadOnly());
}

TEST_F(GuiTest, AssistiveToolsSeeTheWindowNamedByItsTitle) {
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(view->window());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->role(), QAccessible::Window);
    EXPECT_EQ(top->text(QAccessible::Name).toStdString(), "Quorvel Professional - File & Folder Lock Manager");
}

}  // namespace
}  // namespace quorvel::testing
