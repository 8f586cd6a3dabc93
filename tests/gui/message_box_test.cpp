// The window's own message boxes, shown for real: what Enter and Escape
// answer, how they are drawn under a dark desktop, and a list too long for
// the screen.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>

#include "gui_fixture.h"
#include "shell/look.h"

namespace quorvel::testing {
namespace {

// Runs `act` on the first modal box shown while `show` runs.
template <typename Show>
auto answering(const std::function<void(QMessageBox*)>& act, Show show) {
    // The timer lives on this stack frame and fires inside the nested event loop that a modal box
    // runs, polling every 5 ms until a QMessageBox becomes the active modal widget.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            // Stopped before acting, so act runs only once even if the box stays modal while act
            // works.
            poll.stop();
            act(box);
        }
    });
    poll.start();
    // show blocks in the box's own loop and returns only after act has closed the box, so its
    // result is the answer act gave.
    return show();
}

void press(QMessageBox* box, int key) {
    QWidget* target = QApplication::focusWidget();
    // Keys go to the focused widget only when it sits inside the box, and otherwise to the box
    // itself, so a key never lands in the main window.
    if (target == nullptr || target->window() != box) target = box;
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
}

TEST_F(GuiTest, AQuestionAnswersNoToEnterAndEscape) {
    // An empty answerer lets real modal boxes appear instead of going to the recorder.
    view->set_dialog_answerer({});
    const struct {
        const char* what;
        std::function<void(QMessageBox*)> act;
        bool yes;
    } cases[] = {
        {"Enter", [](QMessageBox* b) { press(b, Qt::Key_Return); }, false},
        {"keypad Enter", [](QMessageBox* b) { press(b, Qt::Key_Enter); }, false},
        {"Escape", [](QMessageBox* b) { press(b, Qt::Key_Escape); }, false},
        {"Yes clicked", [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMessageBox* seen = nullptr;
        const bool yes = answering(
            [&](QMessageBox* b) {
                seen = b;
                // No is the default button, which is why Enter and keypad Enter answer no, just as
                // Escape does.
                EXPECT_EQ(b->defaultButton(), b->button(QMessageBox::No));
                c.act(b);
            },
            [&] { return view->ask_yes_no("Quorvel: Confirm Force Release", "End editor (PID 4242)?"); });
        EXPECT_NE(seen, nullptr);
        EXPECT_EQ(yes, c.yes);
    }
}

TEST_F(GuiTest, ABoxUnderADarkDesktopStyleKeepsTheWindowsScheme) {
    const QPalette saved_palette = QApplication::palette();
    const QString saved_style = QApplication::style()->name();
    const QStringList styles = QStyleFactory::keys();
    // Falls back to the Windows style where no Adwaita-Dark style is installed.
    QApplication::setStyle(styles.contains("Adwaita-Dark", Qt::CaseInsensitive) ? "Adwaita-Dark" : "Windows");
    QPalette dark(QColor("#3c3c3c"), QColor("#2b2b2b"));
    dark.setColor(QPalette::WindowText, QColor("#dddddd"));
    QApplication::setPalette(dark);
    // The window is rebuilt after the dark style and palette are set, so its boxes are created
    // under them.
    start_over(test_services());
    view->set_dialog_answerer({});
    shell::Rgb background{}, text{};
    answering(
        [&](QMessageBox* b) {
            const QImage image = b->grab().toImage();
            // Pixel (2, 2), near the corner and away from the label, is taken as the box
            // background.
            const QColor corner(image.pixel(2, 2));
            background = {static_cast<std::uint8_t>(corner.red()), static_cast<std::uint8_t>(corner.green()),
                          static_cast<std::uint8_t>(corner.blue())};
            const QColor t = b->findChild<QLabel*>("qt_msgbox_label")->palette().color(QPalette::WindowText);
            text = {static_cast<std::uint8_t>(t.red()), static_cast<std::uint8_t>(t.green()),
                    static_cast<std::uint8_t>(t.blue())};
            b->button(QMessageBox::Ok)->click();
        },
        [&] {
            view->show_error("Error", "Could not analyse the target.");
            return 0;
        });
    // Style and palette are restored before the checks, so a failing expectation does not leave
    // the dark look on later tests.
    QApplication::setStyle(saved_style);
    QApplication::setPalette(saved_palette);
    EXPECT_EQ(shell::hex(background), shell::hex(shell::kLightScheme.window));
    EXPECT_EQ(shell::hex(text), shell::hex(shell::kLightScheme.text));
    // 4.5 to 1 is the WCAG minimum contrast for normal text.
    EXPECT_GE(shell::contrast_ratio(text, background), 4.5);
}

TEST_F(GuiTest, AConfirmationOfManyHoldersFitsTheScreenAndScrolls) {
    std::string text = "The following processes will be terminated:\n\n";
    // Forty holder lines make the text tall enough to need the scroll area.
    for (int i = 1; i <= 40; ++i) text += "  • worker (PID " + std::to_string(1000 + i) + ")\n";
    text += "\nContinue?";
    view->set_dialog_answerer({});
    bool fits = false, scrolls = false, last_line_reached = false;
    const bool yes = answering(
        [&](QMessageBox* b) {
            const QRect screen = b->screen()->availableGeometry();
            fits = b->frameGeometry().height() <= screen.height();
            if (auto* scroll = b->findChild<QScrollArea*>("message_scroll")) {
                QScrollBar* bar = scroll->verticalScrollBar();
                scrolls = bar->maximum() > 0;
                // After scrolling to the bottom, the label's bottom must lie inside the viewport,
                // showing that the last line can be reached.
                bar->setValue(bar->maximum());
                const QWidget* label = b->findChild<QLabel*>("qt_msgbox_label");
                last_line_reached = label != nullptr && label->parentWidget() == scroll->viewport() &&
                                    label->geometry().bottom() < scroll->viewport()->height();
            }
            // Escape answers no, so the test expects the confirmation to be refused.
            press(b, Qt::Key_Escape);
        },
        [&] { return view->ask_yes_no("Quorvel: Confirm Force Release", text); });
    EXPECT_FALSE(yes);
    EXPECT_TRUE(fits);
    EXPECT_TRUE(scrolls);
    EXPECT_TRUE(last_line_reached);
}

}  // namespace
}  // namespace quorvel::testing
