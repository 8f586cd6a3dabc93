// Layout of the shown window: what stretches, what keeps its size, the
// report's scrollbar, and placing the window.
#include <QAccessible>
#include <QGroupBox>
#include <QLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>

#include "gui_fixture.h"
#include "report/reports.h"
#include "shell/texts.h"
#include "shell/window.h"

namespace quorvel::testing {
namespace {

class LayoutTest : public GuiTest {
protected:
    void SetUp() override {
        view->window()->show();
        settle();
    }
    // Waits until the window has its requested size and its layout is done.
    void resize_to(int w, int h) {
        view->window()->resize(w, h);
        settle();
        ASSERT_TRUE(pump_until([&] { return view->window()->size() == QSize(w, h); }));
    }
    void settle() {
        view->finish_layout();
        QCoreApplication::processEvents();
    }
    QRect in_window(const char* name) {
        QWidget* w = widget(name);
        return QRect(w->mapTo(view->window(), QPoint(0, 0)), w->size());
    }
};

TEST_F(LayoutTest, ReportShowsTwelveLinesOfEightyCharacters) {
    auto* report = widget<QPlainTextEdit>("results_text");
    const QFontMetrics fm(report->font());
    const int inner = report->viewport()->height() - 2 * static_cast<int>(report->document()->documentMargin());
    EXPECT_GE(inner, 12 * fm.height());
    EXPECT_LT(inner, 13 * fm.height());
    EXPECT_GE(report->viewport()->width(), 80 * fm.averageCharWidth());
    // A double rule of 80 "=" fits on one line at the window's start size.
    view->append_report(std::string(80, '=') + "\n");
    settle();
    EXPECT_EQ(report->document()->firstBlock().layout()->lineCount(), 1);
}

TEST_F(LayoutTest, TallerWindowKeepsTheReportHeightAndCentresTheActionRow) {
    const int report_h = widget("results_text")->height();
    const int buttons_h = widget("release_btn")->height();
    const int gap_before = in_window("action_frame").top() - in_window("text_frame").bottom();
    resize_to(900, 1000);
    EXPECT_EQ(widget("results_text")->height(), report_h);
    EXPECT_EQ(widget("release_btn")->height(), buttons_h);
    const int gap_after = in_window("action_frame").top() - in_window("text_frame").bottom();
    // Half of the 300 extra pixels opens above the buttons, half below them.
    EXPECT_NEAR(gap_after - gap_before, 150, 1);
    // Centred in its row: as much room above the frame as below it.
    QWidget* results = widget("results_frame");
    const QRect row_area = results->layout()->contentsRect();
    const QRect action = widget("action_frame")->geometry();
    const int row_top = widget("text_frame")->geometry().bottom() + 1 + 10;
    EXPECT_NEAR(action.top() - row_top, row_area.bottom() - action.bottom(), 1);
    // The cards stay 20 pixels in from the window's sides.
    EXPECT_EQ(in_window("selection_card").left(), 20);
    EXPECT_EQ(in_window("results_frame").right(), 900 - 20 - 1);
}

TEST_F(LayoutTest, WiderWindowWidensCardsAndEntry) {
    const int entry_w = widget("file_entry")->width();
    const int selection_w = widget("selection_card")->width();
    const int results_w = widget("results_frame")->width();
    const int report_w = widget("results_text")->width();
    resize_to(1300, 700);
    EXPECT_EQ(widget("file_entry")->width(), entry_w + 400);
    EXPECT_EQ(widget("selection_card")->width(), selection_w + 400);
    EXPECT_EQ(widget("results_frame")->width(), results_w + 400);
    EXPECT_EQ(widget("results_text")->width(), report_w + 400);
    // Buttons keep their size and stay at the left, in order.
    EXPECT_LT(in_window("browse_file_btn").right(), in_window("browse_folder_btn").left());
    EXPECT_LT(in_window("browse_folder_btn").right(), in_window("check_btn").left());
    EXPECT_LT(in_window("check_btn").right(), 650);
    EXPECT_LT(in_window("release_btn").right(), in_window("refresh_btn").left());
    EXPECT_LT(in_window("refresh_btn").right(), in_window("clear_btn").left());
    // The header spans the full width, the timestamp sits at the right end.
    EXPECT_EQ(widget("header_frame")->width(), 1300);
    EXPECT_GT(in_window("timestamp_label").right(), 1300 - 60);
}

TEST_F(LayoutTest, ScrollbarAndReportFollowEachOther) {
    auto* report = widget<QPlainTextEdit>("results_text");
    auto* bar = widget<QScrollBar>("scrollbar");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->orientation(), Qt::Vertical);
    std::string lines;
    for (int i = 0; i < 200; ++i) lines += "line " + std::to_string(i) + "\n";
    view->append_report(lines);
    ASSERT_TRUE(pump_until([&] { return bar->maximum() > 100; }));
    EXPECT_EQ(bar->maximum(), report->verticalScrollBar()->maximum());
    EXPECT_EQ(bar->pageStep(), report->verticalScrollBar()->pageStep());
    // Appending does not scroll to the new text.
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(report->cursorForPosition(QPoint(0, 0)).blockNumber(), 0);

    bar->setValue(120);
    EXPECT_EQ(report->verticalScrollBar()->value(), 120);
    EXPECT_EQ(report->cursorForPosition(QPoint(0, 0)).blockNumber(), 120);

    report->verticalScrollBar()->setValue(7);
    EXPECT_EQ(bar->value(), 7);

    view->clear_report();
    ASSERT_TRUE(pump_until([&] { return bar->maximum() == 0; }));
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(LayoutTest, AssistiveToolsSeeOneScrollBar) {
    // The report area's own bar stays hidden behind the visible one: walking
    // the accessibility tree finds only the visible bar.
    int visible_bars = 0;
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        if (node == nullptr) return;
        if (node->role() == QAccessible::ScrollBar && !node->state().invisible) ++visible_bars;
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i));
    };
    walk(QAccessible::queryAccessibleInterface(view->window()));
    EXPECT_EQ(visible_bars, 1);
}

TEST_F(LayoutTest, ALongStatusAtTheMinimumWidthNeitherOverlapsNorWidensTheWindow) {
    const int narrowest = view->window()->minimumSizeHint().width();
    const std::string status = report::kStatusNotVerified;
    view->set_text(shell::TextVar::lock_status, status);
    view->set_text(shell::TextVar::timestamp, "Completed: 19:48:51");
    settle();
    EXPECT_EQ(view->window()->minimumSizeHint().width(), narrowest);
    resize_to(narrowest, 700);
    const QRect status_box = in_window("status_label"), time_box = in_window("timestamp_label");
    EXPECT_LE(status_box.right(), time_box.left());
    // Too long for its room here: shortened on screen, whole for assistive tools.
    const QFontMetrics fm(widget("status_label")->font());
    EXPECT_GT(fm.horizontalAdvance(QString::fromStdString(status)), status_box.width());
    EXPECT_EQ(view->get_text(shell::TextVar::lock_status), status);
    QAccessibleInterface* label = QAccessible::queryAccessibleInterface(widget("status_label"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(QAccessible::Name).toStdString(), status);
}

TEST_F(GuiTest, PlaceWindowPlacesAndSizesTheWindowAcceptingNegativeOffsets) {
    view->place_window({-12, -7, 640, 480});
    EXPECT_EQ(view->window()->size(), QSize(640, 480));
    EXPECT_EQ(view->window()->pos(), QPoint(-12, -7));
    view->place_window({30, 40, 900, 700});
    EXPECT_EQ(view->window()->pos(), QPoint(30, 40));
}

// On a screen smaller than the window (the offscreen platform's is 800x600;
// a scaled screen is as small) the window starts at the work area's corner,
// no larger than it, and may be made that small.
TEST_F(GuiTest, StartUpKeepsTheWindowOnASmallScreen) {
    view->finish_layout();
    const shell::Geometry work = view->work_area();
    ASSERT_GT(work.width, 0);
    view->place_window(shell::placed_geometry(view->window_size(), view->screen_size(), work));
    const QRect area(work.x, work.y, work.width, work.height);
    const QRect placed(view->window()->pos(), view->window()->size());
    if (area.width() >= 900 && area.height() >= 700) GTEST_SKIP() << "the screen is large enough here";
    EXPECT_TRUE(area.contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                       << placed.height();
    EXPECT_LE(view->window()->minimumWidth(), area.width());
    EXPECT_LE(view->window()->minimumHeight(), area.height());
}

TEST_F(GuiTest, StartUpCentresTheWindowOnThePrimaryScreen) {
    // The steps main() takes, on whatever screen the platform reports.
    view->finish_layout();
    const shell::Size size = view->window_size();
    const shell::Size screen = view->screen_size();
    ASSERT_EQ(size.width, 900);
    ASSERT_EQ(size.height, 700);
    ASSERT_GT(screen.width, 0);
    view->place_window(shell::centred_geometry(size, screen));
    EXPECT_EQ(view->window()->pos(), QPoint(screen.width / 2 - 450, screen.height / 2 - 350));
    EXPECT_EQ(view->window()->size(), QSize(900, 700));
}

}  // namespace
}  // namespace quorvel::testing
