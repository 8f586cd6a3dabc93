// The window handed a target: at start-up (`quorvel PATH`) and by dropping a
// file or folder on it. And how assistive tools name its controls.
#include <QAccessible>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QUrl>

#include "gui_fixture.h"
#include "shell/arguments.h"
#include "temp_dir.h"

namespace quorvel::testing {
namespace {

class StartAndDropTest : public GuiTest {
protected:
    bool wait_for_report_on(const std::string& path, const std::string& status) {
        return pump_until([&] {
            return text_of("status_label") == status &&
                   view->report_text().find("\nTarget: " + path + "\n") != std::string::npos;
        });
    }

    // Drags `mime` over `target` and drops it there, as a file manager does;
    // returns whether the drag was accepted.
    bool drag_and_drop(QWidget* target, const QMimeData& mime) {
        const QPoint centre = target->rect().center();
        QDragEnterEvent enter(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        if (!enter.isAccepted()) return false;
        QDropEvent drop(QPointF(centre), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
};

TEST_F(StartAndDropTest, APathGivenAtStartUpIsAnalysedAsIfTyped) {
    TempDir dir;
    const std::string file = dir.file("given.txt");
    EXPECT_EQ(shell::start_target({"quorvel"}), "");
    EXPECT_EQ(shell::start_target({"quorvel", "--"}), "");
    EXPECT_EQ(shell::start_target({"quorvel", "--", "-x"}), "-x");
    // What main() does once the window is built.
    const std::string target = shell::start_target({"quorvel", file});
    ASSERT_EQ(target, file);
    view->post([this, target] { app->start_with(target); });
    ASSERT_TRUE(wait_for_report_on(file, report::kStatusUnlocked)) << view->report_text();
    EXPECT_EQ(text_of("file_entry"), file);
    EXPECT_TRUE(dialogs.empty());
}

// Each of Qt's own option names as the target after "--", handed to a real
// QApplication the way the program hands it (the test program started again
// in a mode that does only that): the name stays the target, and Qt does not
// act on it. Before "--" Qt still takes its options.
TEST(StartArguments, EverythingAfterTheDoubleDashIsHiddenFromQt) {
    const struct {
        QStringList args;
        const char* direction;
        const char* target;
    } cases[] = {
        {{"--", "-reverse"}, "ltr", "-reverse"},
        {{"--", "-style", "fusion"}, "ltr", "-style"},
        {{"--", "-platform"}, "ltr", "-platform"},
        {{"--", "-qwindowgeometry", "10x10"}, "ltr", "-qwindowgeometry"},
        {{"--", "--reverse"}, "ltr", "--reverse"},
        {{"--", "-reverse", "--", "x"}, "ltr", "-reverse"},
        {{"-reverse", "--", "-style"}, "rtl", "-style"},
        {{"-reverse", "plain.txt"}, "rtl", "plain.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QUORVEL_ARGUMENTS_PROBE"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        probe.setProcessEnvironment(env);
        probe.start(QCoreApplication::applicationFilePath(), c.args);
        ASSERT_TRUE(probe.waitForFinished(60000));
        EXPECT_EQ(probe.exitCode(), 0);
        EXPECT_EQ(QString::fromUtf8(probe.readAllStandardOutput()).toStdString(),
                  std::string("direction=") + c.direction + "\ntarget=" + c.target + "\n");
    }
}

TEST_F(StartAndDropTest, AMissingPathGivenAtStartUpGetsTheInvalidPathBox) {
    TempDir dir;
    const std::string missing = dir.path() + "/not-there";
    app->start_with(missing);
    EXPECT_EQ(text_of("file_entry"), missing);
    ASSERT_TRUE(pump_until([&] { return !dialogs.empty(); }));
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].text, shell::kInvalidPathText);
    EXPECT_EQ(text_of("status_label"), report::kStatusReady);
}

TEST_F(StartAndDropTest, AFileOrFolderDroppedOnTheWindowIsAnalysed) {
    TempDir dir;
    const std::string file = dir.file("dropped.txt");
    const std::string folder = dir.dir("dropped folder");
    // On the window's background, on the entry (which would otherwise take
    // the URL as text) and on the report.
    const struct {
        const char* where;
        std::string path;
        QWidget* target;
    } cases[] = {
        {"window", file, view->window()},
        {"entry", folder, widget<QLineEdit>("file_entry")},
        {"report", file, widget<QPlainTextEdit>("results_text")->viewport()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        widget<QLineEdit>("file_entry")->clear();
        widget<QPushButton>("clear_btn")->click();
        ASSERT_EQ(view->report_text(), "");
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(c.path))});
        ASSERT_TRUE(drag_and_drop(c.target, mime));
        EXPECT_EQ(text_of("file_entry"), c.path);
        ASSERT_TRUE(wait_for_report_on(c.path, report::kStatusUnlocked)) << view->report_text();
        EXPECT_TRUE(dialogs.empty());
    }
}

TEST_F(StartAndDropTest, DragsWithoutALocalFileAreLeftAlone) {
    QMimeData text;
    text.setText(QStringLiteral("just words"));
    EXPECT_FALSE(drag_and_drop(view->window(), text));
    QMimeData remote;
    remote.setUrls({QUrl(QStringLiteral("https://example.org/file.txt"))});
    EXPECT_FALSE(drag_and_drop(view->window(), remote));
    EXPECT_EQ(text_of("file_entry"), "");
    EXPECT_EQ(text_of("status_label"), report::kStatusReady);
}

TEST_F(StartAndDropTest, AssistiveToolsNameTheEntryAndTheReportByTheirLabels) {
    const struct {
        QWidget* widget;
        std::string name;
    } cases[] = {
        {widget<QLineEdit>("file_entry"), shell::kPathLabelText},
        {widget<QPlainTextEdit>("results_text"), shell::kResultsTitle},
    };
    for (const auto& c : cases) {
        QAccessibleInterface* node = QAccessible::queryAccessibleInterface(c.widget);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->text(QAccessible::Name).toStdString(), c.name);
    }
}

}  // namespace
}  // namespace quorvel::testing
