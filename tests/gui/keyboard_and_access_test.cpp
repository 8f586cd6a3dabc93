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

// Enter (and the keypad's Enter) on a focused button presses it, as Space
// does; the entry is empty, so Analyze and Refresh ask for a path.
TEST_F(KeyboardTest, EnterPressesTheFocusedButton) {
    const struct {
        const char* button;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        shell::DialogRequest::Kind kind;
    } cases[] = {
        {"browse_file_btn", Qt::Key_Return, Qt::NoModifier, shell::DialogRequest::Kind::open_file},
        {"browse_folder_btn", Qt::Key_Enter, Qt::KeypadModifier, shell::DialogRequest::Kind::directory},
        {"check_btn", Qt::Key_Return, Qt::NoModifier, shell::DialogRequest::Kind::error},
        {"refresh_btn", Qt::Key_Enter, Qt::KeypadModifier, shell::DialogRequest::Kind::error},
        {"browse_file_btn", Qt::Key_Space, Qt::NoModifier, shell::DialogRequest::Kind::open_file},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        dialogs.clear();
        widget(c.button)->setFocus();
        ASSERT_TRUE(pump_until([&] { return QApplication::focusWidget() == widget(c.button); }));
        QTest::keyClick(view->window()->windowHandle(), c.key, c.modifiers);
        ASSERT_TRUE(pump_until([&] { return !dialogs.empty(); }));
        ASSERT_EQ(dialogs.size(), 1u);
        EXPECT_EQ(dialogs[0].kind, c.kind);
    }
    // Clear Results empties the report.
    view->append_report("old report\n");
    widget("clear_btn")->setFocus();
    QTest::keyClick(view->window()->windowHandle(), Qt::Key_Return);
    EXPECT_TRUE(pump_until([&] { return view->report_text().empty(); }));
}

TEST_F(GuiTest, AssistiveToolsSeeTheWindowNamedByItsTitle) {
    QAccessibleInterface* top = QAccessible::queryAccessibleInterface(view->window());
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->role(), QAccessible::Window);
    EXPECT_EQ(top->text(QAccessible::Name).toStdString(), "Quorvel Professional - File & Folder Lock Manager");
}

}  // namespace
}  // namespace quorvel::testing
