// The main window as built: widgets, texts, initial state and styles.
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include "gui_fixture.h"
#include "shell/look.h"

namespace quorvel::testing {
namespace {

// One expected widget: its object name, the object name of its direct parent widget, and a Qt
// class name the found widget must inherit.
struct Node {
    const char* name;
    const char* parent;
    const char* kind;
};

// Each table entry must match exactly one widget anywhere under the window, of the listed kind,
// whose direct parent (not just some ancestor) carries the listed name; "root" is the window's own
// name, checked after the loop.
TEST_F(GuiTest, WidgetTreeHasEveryRoleUnderItsParent) {
    const Node tree[] = {
        {"header_frame", "root", "QFrame"},
        {"title_label", "header_frame", "QLabel"},
        {"subtitle_label", "header_frame", "QLabel"},
        {"main_frame", "root", "QFrame"},
        {"selection_card", "main_frame", "QGroupBox"},
        {"path_label", "selection_card", "QLabel"},
        {"file_entry", "selection_card", "QLineEdit"},
        {"browse_frame", "selection_card", "QFrame"},
        {"browse_file_btn", "browse_frame", "QPushButton"},
        {"browse_folder_btn", "browse_frame", "QPushButton"},
        {"check_btn", "browse_frame", "QPushButton"},
        {"results_frame", "main_frame", "QGroupBox"},
        {"status_header_frame", "results_frame", "QFrame"},
        {"status_label", "status_header_frame", "QLabel"},
        {"timestamp_label", "status_header_frame", "QLabel"},
        {"text_frame", "results_frame", "QFrame"},
        {"results_text", "text_frame", "QPlainTextEdit"},
        {"scrollbar", "text_frame", "QScrollBar"},
        {"action_frame", "results_frame", "QFrame"},
        {"release_btn", "action_frame", "QPushButton"},
        {"refresh_btn", "action_frame", "QPushButton"},
        {"clear_btn", "action_frame", "QPushButton"},
        {"inspect_btn", "action_frame", "QPushButton"},
    };
    for (const Node& n : tree) {
        SCOPED_TRACE(n.name);
        // findChildren searches all descendants recursively by default, so a count of exactly one
        // rules out both a missing and a duplicated name anywhere in the tree.
        const auto found = view->window()->findChildren<QWidget*>(QString::fromLatin1(n.name));
        // A fatal assertion returns from the whole test, so entries after a failing one go
        // unchecked; SCOPED_TRACE names the entry that failed.
        ASSERT_EQ(found.size(), 1);
        // inherits also passes for subclasses of the listed class; on failure the widget's actual
        // class name is printed.
        EXPECT_TRUE(found.front()->inherits(n.kind)) << found.front()->metaObject()->className();
        ASSERT_NE(found.front()->parentWidget(), nullptr);
        EXPECT_EQ(found.front()->parentWidget()->objectName().toStdString(), n.parent);
    }
    EXPECT_EQ(view->window()->objectName().toStdString(), "root");
    // The window must have no menu bar at any depth.
    EXPECT_EQ(view->window()->findChild<QMenuBar*>(), nullptr);
    // The report's own scrollbar stays hidden; the separate one stands in for it.
    EXPECT_EQ(widget<QPlainTextEdit>("results_text")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

// The window title is compared as UTF-8 text, byte for byte.
TEST_F(GuiTest, TextsAreExact) {
    EXPECT_EQ(view->window()->windowTitle().toStdString(), "Quorvel Professional - File & Folder Lock Manager");
    // Button texts come from the shell's constants, so the test follows them; the other strings
    // are literal, including the inspect button's leading pictograph.
    const std::pair<const char*, std::string> texts[] = {
        {"title_label", "Quorvel Professional"},
        {"subtitle_label", "Advanced File & Folder Lock Manager"},
        {"selection_card", "Target Selection"},
        {"path_label", "File or Folder Path:"},
        {"results_frame", "Lock Analysis Results"},
        {"browse_file_btn", shell::kBrowseFileText},
        {"browse_folder_btn", shell::kBrowseFolderText},
        {"check_btn", shell::kCheckText},
        {"release_btn", shell::kReleaseText},
        {"refresh_btn", shell::kRefreshText},
        {"clear_btn", shell::kClearText},
        {"inspect_btn", "🛡️ Inspect as Administrator"},
    };
    // The widget name is streamed on failure, so a mismatch shows which entry it was.
    for (const auto& [name, text] : texts) EXPECT_EQ(text_of(name), text) << name;
}

TEST_F(GuiTest, StartsReadyEmptyAndWithForceReleaseDisabled) {
    EXPECT_EQ(text_of("status_label"), report::kStatusReady);
    EXPECT_EQ(text_of("timestamp_label"), "");
    EXPECT_EQ(text_of("results_text"), "");
    // Both the widget's text and the view's own report accessor must be empty.
    EXPECT_EQ(view->report_text(), "");
    EXPECT_EQ(text_of("file_entry"), "");
    EXPECT_FALSE(widget("release_btn")->isEnabled());
    // The widget state and the view's flag are checked separately, so the two must agree.
    EXPECT_FALSE(view->release_enabled());
    // Offered only after an answer that could miss what this account cannot see.
    EXPECT_TRUE(widget("inspect_btn")->isHidden());
    EXPECT_FALSE(view->inspect_visible());
    // Toggling shows the button, then hides it again so the remaining checks see the starting
    // state.
    view->set_inspect_visible(true);
    EXPECT_FALSE(widget("inspect_btn")->isHidden());
    view->set_inspect_visible(false);
    for (const char* name : {"browse_file_btn", "browse_folder_btn", "check_btn", "refresh_btn", "clear_btn",
                             "file_entry", "results_text"})
        EXPECT_TRUE(widget(name)->isEnabled()) << name;
    auto* report = widget<QPlainTextEdit>("results_text");
    // The report must not be read-only and must still allow selecting its text with the mouse.
    EXPECT_FALSE(report->isReadOnly());
    EXPECT_TRUE(report->textInteractionFlags() & Qt::TextSelectableByMouse);
    // 900x700 is the size before the window has ever been shown.
    EXPECT_EQ(view->window()->size(), QSize(900, 700));
    EXPECT_EQ(view->window()->palette().color(QPalette::Window), QColor("#f0f0f0"));
}

// Even the root path, which always exists, leaves the flag off; only the view's flag is checked
// here, not the widget.
TEST_F(GuiTest, ForceReleaseStaysDisabledWhateverIsTyped) {
    widget<QLineEdit>("file_entry")->setText("/");
    EXPECT_FALSE(view->release_enabled());
}

// Expected requested font of one widget: family name, point size and boldness.
struct FontCase {
    const char* widget;
    const char* family;
    int points;
    bool bold;
};

// The family checked is the one requested, which Qt keeps even when it is not installed; QFontInfo
// then checks that the font resolves to some real family.
TEST_F(GuiTest, FontsOfLabelsButtonsEntryAndReport) {
    const FontCase cases[] = {
        {"title_label", "Segoe UI", 16, true},       {"subtitle_label", "Segoe UI", 10, false},
        {"path_label", "Segoe UI", 12, true},        {"status_label", "Segoe UI", 11, true},
        {"timestamp_label", "Segoe UI", 10, false},  {"browse_file_btn", "Segoe UI", 10, true},
        {"browse_folder_btn", "Segoe UI", 10, true}, {"check_btn", "Segoe UI", 10, true},
        {"release_btn", "Segoe UI", 10, true},       {"refresh_btn", "Segoe UI", 10, true},
        {"clear_btn", "Segoe UI", 10, true},         {"file_entry", "Consolas", 10, false},
        {"results_text", "Consolas", 9, false},
    };
    for (const FontCase& c : cases) {
        SCOPED_TRACE(c.widget);
        QWidget* w = widget(c.widget);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->font().family().toStdString(), c.family);
        EXPECT_EQ(w->font().pointSize(), c.points);
        EXPECT_EQ(w->font().bold(), c.bold);
        // Whatever stands in for the family is really installed.
        EXPECT_FALSE(QFontInfo(w->font()).family().isEmpty());
    }
    // fixedPitch is read from the resolved font, so whatever substitutes for the monospaced family
    // must itself be monospaced.
    EXPECT_TRUE(QFontInfo(widget("results_text")->font()).fixedPitch());
    EXPECT_TRUE(QFontInfo(widget("file_entry")->font()).fixedPitch());
}

TEST_F(GuiTest, ColoursOfHeaderTitleSubtitleAndReport) {
    // Returns the palette colour as a lowercase "#rrggbb" name, the form the expected strings use.
    auto colour = [this](const char* name, QPalette::ColorRole role) {
        return widget(name)->palette().color(role).name().toStdString();
    };
    EXPECT_EQ(colour("header_frame", QPalette::Window), "#3498db");
    // A plain frame paints its Window colour only with auto-fill on, so the colour alone would not
    // show.
    EXPECT_TRUE(widget("header_frame")->autoFillBackground());
    // The labels carry the header's colour too, so they match the frame behind them.
    EXPECT_EQ(colour("title_label", QPalette::Window), "#3498db");
    EXPECT_EQ(colour("title_label", QPalette::WindowText), "#ffffff");
    EXPECT_EQ(colour("subtitle_label", QPalette::Window), "#3498db");
    EXPECT_EQ(colour("subtitle_label", QPalette::WindowText), "#ecf0f1");
    EXPECT_EQ(colour("path_label", QPalette::WindowText), "#34495e");
    EXPECT_EQ(colour("results_text", QPalette::Base), "#f8f9fa");
    EXPECT_EQ(colour("results_text", QPalette::Text), "#2c3e50");
    auto* report = widget<QPlainTextEdit>("results_text");
    EXPECT_EQ(report->frameShape(), QFrame::Box);
    EXPECT_EQ(report->frameShadow(), QFrame::Plain);
    EXPECT_EQ(report->lineWidth(), 1);
    // Lines wrap at the widget's width, at word boundaries, and inside a word only when it is
    // longer than a line.
    EXPECT_EQ(report->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    EXPECT_EQ(report->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

// The code points are written as numbers; each is looked up in that widget's own font, so the
// status label and report appear once per symbol.
TEST_F(GuiTest, PictographsHaveAGlyphInTheirWidgetsFont) {
    // Each leading symbol must come from some installed font (the emoji font
    // behind the substitutes), or the button shows an empty box.
    const std::pair<const char*, char32_t> symbols[] = {
        {"browse_file_btn", 0x1F4C1}, {"browse_folder_btn", 0x1F4C2}, {"check_btn", 0x1F50D},
        {"release_btn", 0x26A0},      {"refresh_btn", 0x1F504},       {"clear_btn", 0x1F5D1},
        {"status_label", 0x1F512},    {"status_label", 0x2705},       {"status_label", 0x274C},
        {"results_text", 0x2705},     {"results_text", 0x274C},
    };
    for (const auto& [name, code] : symbols) {
        const QFontMetrics fm(widget(name)->font());
        EXPECT_TRUE(fm.inFontUcs4(code)) << name << " U+" << std::hex << static_cast<unsigned>(code);
    }
    // Substitutes are the families Qt tries when the named family is missing; the names are
    // matched without regard to case.
    EXPECT_TRUE(QFont::substitutes("Segoe UI").contains("DejaVu Sans", Qt::CaseInsensitive));
    EXPECT_TRUE(QFont::substitutes("Segoe UI").contains("Noto Color Emoji", Qt::CaseInsensitive));
    EXPECT_TRUE(QFont::substitutes("Consolas").contains("DejaVu Sans Mono", Qt::CaseInsensitive));
}

// The strongest colour drawn (HSV saturation, 0 to 255): a pictograph in
// colour stands well above the grey button and its text, near 0.
int most_vivid(QWidget* w) {
    // grab renders the widget into a pixmap; every pixel is scanned, and an empty image gives 0.
    const QImage image = w->grab().toImage();
    int most = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) most = std::max(most, QColor(image.pixel(x, y)).hsvSaturation());
    return most;
}

TEST_F(GuiTest, ADisabledButtonIsGreyedWithItsPictographFaded) {
    // Shown and laid out first, so each button is grabbed at its real size.
    view->window()->show();
    view->finish_layout();
    // Buttons whose pictograph comes from the colour emoji font (the warning
    // sign of Force Release may be drawn from a monochrome font).
    for (const char* name : {"check_btn", "refresh_btn", "clear_btn"}) {
        SCOPED_TRACE(name);
        auto* button = widget<QPushButton>(name);
        const std::string text = button->text().toStdString();
        // Enabled explicitly first, so the reference value does not depend on the button's
        // starting state.
        button->setEnabled(true);
        const int enabled = most_vivid(button);
        button->setEnabled(false);
        const int disabled = most_vivid(button);
        EXPECT_GT(enabled, 60);
        // Example: a reading of 200 when enabled requires the disabled one to stay below 100.
        EXPECT_LT(disabled, enabled / 2);
        // The fading must come from how the button is drawn, not from changing its text.
        EXPECT_EQ(button->text().toStdString(), text);
    }
    // The words are greyed, yet read.
    const shell::Scheme& s = shell::kLightScheme;
    EXPECT_NE(s.disabled_text, s.button_text);
    // 4.5:1 is the WCAG contrast minimum for normal-size text.
    EXPECT_GE(shell::contrast_ratio(s.disabled_text, s.button_face), 4.5);
    view->window()->hide();
}

}  // namespace
}  // namespace quorvel::testing
