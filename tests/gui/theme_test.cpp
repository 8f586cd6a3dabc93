// The window under a dark desktop: its colours stay its own, drawn as well
// as set, and every text reads against what is drawn behind it. Under a
// high-contrast desktop the window takes the desktop's colours instead.
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <cstdlib>
#include <map>

#include "gui_fixture.h"
#include "report/reports.h"
#include "shell/look.h"
#include "shell/qt/qt_look.h"
#include "shell/qt/qt_view.h"
#include "shell/texts.h"

namespace quorvel::testing {
namespace {

using shell::contrast_ratio;
using shell::kLightScheme;
using shell::Rgb;

QPalette dark_palette() {
    QPalette p(QColor("#3c3c3c"), QColor("#2b2b2b"));
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        p.setColor(group, QPalette::WindowText, QColor("#dddddd"));
        p.setColor(group, QPalette::Text, QColor("#eeeeee"));
        p.setColor(group, QPalette::ButtonText, QColor("#e0e0e0"));
        p.setColor(group, QPalette::Base, QColor("#1e1e1e"));
        p.setColor(group, QPalette::Highlight, QColor("#264f78"));
        p.setColor(group, QPalette::HighlightedText, QColor("#ffffff"));
    }
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#8a8a8a"));
    return p;
}

// A dark desktop for the window about to be made: its palette and a style
// of its own (the desktop's dark style where one is installed).
struct DarkDesktop {
    explicit DarkDesktop(const char* gtk_theme = nullptr) {
        saved_palette = QApplication::palette();
        saved_style = QApplication::style()->name();
        const QStringList styles = QStyleFactory::keys();
        QApplication::setStyle(styles.contains("Adwaita-Dark", Qt::CaseInsensitive) ? "Adwaita-Dark" : "Windows");
        QApplication::setPalette(dark_palette());
        if (gtk_theme) ::setenv("GTK_THEME", gtk_theme, 1);
        else ::unsetenv("GTK_THEME");
    }
    ~DarkDesktop() {
        ::unsetenv("GTK_THEME");
        QApplication::setStyle(saved_style);
        QApplication::setPalette(saved_palette);
    }
    QPalette saved_palette;
    QString saved_style;
};

Rgb rgb(QColor c) {
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}

// The colour most pixels of `image` have: what is drawn behind the text.
Rgb dominant(const QImage& image) {
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) & 0xffffff];
    QRgb best = 0;
    int most = -1;
    for (const auto& [pixel, n] : counts)
        if (n > most) best = pixel, most = n;
    return rgb(QColor(best));
}

bool has_pixel_near(const QImage& image, Rgb colour, int tolerance = 24) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            if (std::abs(c.red() - colour.r) + std::abs(c.green() - colour.g) + std::abs(c.blue() - colour.b) <=
                tolerance)
                return true;
        }
    return false;
}

class DarkDesktopTest : private DarkDesktop, public GuiTest {
protected:
    void SetUp() override {
        view->set_text(shell::TextVar::lock_status, "LOCKED - File/Folder in use");
        view->set_text(shell::TextVar::timestamp, "Completed: 12:34:56");
        view->set_text(shell::TextVar::file_path, "/home/user/quarterly report.txt");
        view->append_report("Status: LOCKED\nProcess: editor (PID: 4242)\n");
        view->finish_layout();
        view->window()->show();
    }
    void TearDown() override { view->window()->hide(); }

    struct Drawn {
        Rgb text;         // the colour the widget's palette gives its text
        Rgb background;   // what most of its pixels show
        bool text_drawn;  // some pixel shows the text colour
    };
    Drawn drawn(const char* name, QPalette::ColorGroup group, QPalette::ColorRole role, QRect area = {}) const {
        QWidget* w = widget(name);
        const QImage image = w->grab(area.isNull() ? QRect(QPoint(0, 0), w->size()) : area).toImage();
        const Rgb text = rgb(w->palette().color(group, role));
        return {text, dominant(image), has_pixel_near(image, text)};
    }
};

TEST_F(DarkDesktopTest, EveryTextKeepsTheWindowsColoursAndReads) {
    const shell::Scheme& s = kLightScheme;
    QWidget* card = widget("results_frame");
    const QRect card_title(0, 0, card->width(), card->fontMetrics().height() + 2);
    const struct {
        const char* name;
        QPalette::ColorGroup group;
        QPalette::ColorRole role;
        Rgb want;
        QRect area;
    } cases[] = {
        {"status_label", QPalette::Active, QPalette::WindowText, s.text, {}},
        {"timestamp_label", QPalette::Active, QPalette::WindowText, s.text, {}},
        {"path_label", QPalette::Active, QPalette::WindowText, s.section, {}},
        {"results_frame", QPalette::Active, QPalette::WindowText, s.card_title, card_title},
        {"selection_card", QPalette::Active, QPalette::WindowText, s.card_title, card_title},
        {"file_entry", QPalette::Active, QPalette::Text, s.entry_text, {}},
        {"results_text", QPalette::Active, QPalette::Text, s.report_text, {}},
        {"check_btn", QPalette::Active, QPalette::ButtonText, s.button_text, {}},
        {"clear_btn", QPalette::Active, QPalette::ButtonText, s.button_text, {}},
        {"release_btn", QPalette::Disabled, QPalette::ButtonText, s.disabled_text, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Drawn d = drawn(c.name, c.group, c.role, c.area);
        EXPECT_EQ(shell::hex(d.text), shell::hex(c.want));
        EXPECT_TRUE(d.text_drawn);
        EXPECT_GE(contrast_ratio(d.text, d.background), 4.5)
            << shell::hex(d.text) << " on " << shell::hex(d.background);
    }
    // Nothing of the desktop's dark colours shows around the cards.
    EXPECT_EQ(shell::hex(drawn("main_frame", QPalette::Active, QPalette::WindowText, QRect(0, 0, 15, 100)).background),
              "#f0f0f0");
    EXPECT_EQ(shell::hex(drawn("file_entry", QPalette::Active, QPalette::Text).background),
              shell::hex(s.entry_background));
    EXPECT_EQ(shell::hex(drawn("results_text", QPalette::Active, QPalette::Text).background),
              shell::hex(s.report_background));
    // Inactive, the window looks the same.
    EXPECT_EQ(widget("status_label")->palette().color(QPalette::Inactive, QPalette::WindowText),
              shell::qt::qt_colour(s.text));
    EXPECT_EQ(widget("file_entry")->palette().color(QPalette::Inactive, QPalette::Base),
              shell::qt::qt_colour(s.entry_background));
}

// The report's scroll bar reads the right way up: its handle is darker than
// its track, at 3:1 or more, as drawn.
TEST_F(GuiTest, TheScrollBarsHandleIsDarkerThanItsTrack) {
    std::string long_report;
    for (int i = 0; i < 300; ++i) long_report += "line " + std::to_string(i) + "\n";
    view->window()->show();
    view->finish_layout();
    view->append_report(long_report);
    auto* bar = view->window()->findChild<QScrollBar*>("scrollbar");
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(pump_until([&] { return bar->maximum() > 0; }));
    bar->setValue(bar->maximum() / 2);
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.subControls = QStyle::SC_All;
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    ASSERT_TRUE(handle.isValid() && groove.height() > handle.height() + 8);
    const QImage image = bar->grab().toImage();
    const Rgb handle_colour = rgb(image.pixelColor(handle.center()));
    // The track just above the handle.
    const Rgb track_colour = rgb(image.pixelColor(QPoint(groove.center().x(), (groove.top() + handle.top()) / 2)));
    EXPECT_LT(shell::luminance(handle_colour), shell::luminance(track_colour))
        << shell::hex(handle_colour) << " on " << shell::hex(track_colour);
    EXPECT_GE(contrast_ratio(handle_colour, track_colour), 3.0)
        << shell::hex(handle_colour) << " on " << shell::hex(track_colour);
}

struct HighContrastDesktop : DarkDesktop {
    HighContrastDesktop() : DarkDesktop("HighContrastInverse") {}
};

class HighContrastTest : private HighContrastDesktop, public GuiTest {};

// The desktop's high-contrast setting names no colours the toolkit reads:
// the window takes its own inverse scheme (white on black), every text at
// 7:1 or more, every border drawn at 3:1 or more.
TEST_F(HighContrastTest, TheWindowTakesItsOwnInverseScheme) {
    const shell::Scheme& s = shell::kHighContrastInverseScheme;
    EXPECT_EQ(rgb(view->window()->palette().color(QPalette::Window)), s.window);
    const std::pair<Rgb, Rgb> texts[] = {
        {s.text, s.window},
        {s.card_title, s.window},
        {s.section, s.window},
        {s.title, s.header_band},
        {s.subtitle, s.header_band},
        {s.entry_text, s.entry_background},
        {s.report_text, s.report_background},
        {s.button_text, s.button_face},
        {s.disabled_text, s.button_face},
        {s.selection_text, s.selection},
    };
    for (const auto& [ink, paper] : texts)
        EXPECT_GE(contrast_ratio(ink, paper), 7.0) << shell::hex(ink) << " on " << shell::hex(paper);
    EXPECT_EQ(rgb(widget("status_label")->palette().color(QPalette::WindowText)), s.text);
    EXPECT_EQ(rgb(widget("results_text")->palette().color(QPalette::Base)), s.report_background);

    // Drawn: the entry's border, against the window around it.
    view->window()->show();
    view->finish_layout();
    QWidget* entry = widget("file_entry");
    const QImage image = entry->grab().toImage();
    const Rgb border = rgb(image.pixelColor(QPoint(0, entry->height() / 2)));
    EXPECT_GE(contrast_ratio(border, s.window), 3.0) << shell::hex(border);
}

// The high-contrast settings a desktop may have, and the scheme each gives.
struct HighContrastSetting {
    const char* name;
    const char* gtk_theme;  // GTK_THEME, or none
    const char* style;      // the Qt style it asks for, or none
    shell::Scheme scheme;
};
const HighContrastSetting kHighContrastSettings[] = {
    {"GTK_THEME=HighContrast", "HighContrast", nullptr, shell::kHighContrastScheme},
    {"GTK_THEME=HighContrastInverse", "HighContrastInverse", nullptr, shell::kHighContrastInverseScheme},
    {"QT_STYLE_OVERRIDE=Adwaita-HighContrast", nullptr, "Adwaita-HighContrast", shell::kHighContrastScheme},
};

// The desktop of one setting, for the windows and dialogs made meanwhile.
struct SettingDesktop {
    explicit SettingDesktop(const HighContrastSetting& s) {
        saved_style = QApplication::style()->name();
        if (s.gtk_theme) ::setenv("GTK_THEME", s.gtk_theme, 1);
        else ::unsetenv("GTK_THEME");
        if (s.style) QApplication::setStyle(s.style);
    }
    ~SettingDesktop() {
        ::unsetenv("GTK_THEME");
        QApplication::setStyle(saved_style);
    }
    static bool available(const HighContrastSetting& s) {
        return s.style == nullptr || QStyleFactory::keys().contains(s.style, Qt::CaseInsensitive);
    }
    QString saved_style;
};

// Pixels that show `ink` in `after` and did not in `before`.
int pixels_turned(const QImage& before, const QImage& after, Rgb ink) {
    int n = 0;
    const QRgb want = qRgb(ink.r, ink.g, ink.b);
    for (int y = 0; y < std::min(before.height(), after.height()); ++y)
        for (int x = 0; x < std::min(before.width(), after.width()); ++x)
            n += (after.pixel(x, y) & 0xffffff) == (want & 0xffffff) &&
                 (before.pixel(x, y) & 0xffffff) != (want & 0xffffff);
    return n;
}

int pixels_of(const QImage& image, Rgb ink) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += rgb(image.pixelColor(x, y)) == ink;
    return n;
}

// A ring 2 pixels wide around a control of this size, less its corners.
int ring_pixels(QSize size, int inset) { return 2 * 2 * (size.width() + size.height() - 4 * inset - 4); }

class HighContrastSettingsTest : public GuiTest {
protected:
    void TearDown() override {
        if (view) view->window()->hide();
    }
};

// Tab through the window under each setting: every control that takes the
// focus shows a ring of at least 2 pixels in the scheme's text colour.
TEST_F(HighContrastSettingsTest, EveryFocusedControlShowsARingInTheTextColour) {
    for (const auto& setting : kHighContrastSettings) {
        SCOPED_TRACE(setting.name);
        if (!SettingDesktop::available(setting)) continue;
        SettingDesktop desktop(setting);
        start_over(test_services());
        view->set_release_enabled(true);
        view->set_inspect_visible(true);
        view->append_report("Status: LOCKED\n");
        view->finish_layout();
        view->window()->show();
        view->window()->activateWindow();
        QApplication::setActiveWindow(view->window());
        ASSERT_TRUE(pump_until([&] { return QApplication::activeWindow() == view->window(); }));
        ASSERT_EQ(rgb(view->window()->palette().color(QPalette::WindowText)), setting.scheme.text);
        for (const char* name : {"file_entry", "browse_file_btn", "browse_folder_btn", "check_btn", "results_text",
                                 "release_btn", "refresh_btn", "clear_btn", "inspect_btn"}) {
            SCOPED_TRACE(name);
            QWidget* w = widget(name);
            ASSERT_NE(w, nullptr);
            view->window()->setFocus();
            ASSERT_TRUE(pump_until([&] { return !w->hasFocus(); }));
            const QImage before = w->grab().toImage();
            w->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(pump_until([&] { return w->hasFocus(); }));
            const QImage after = w->grab().toImage();
            EXPECT_GE(pixels_turned(before, after, setting.scheme.text), ring_pixels(w->size(), 4))
                << w->width() << "x" << w->height();
        }
        view->window()->hide();
    }
}

// The Force Release question under each setting: the default button (No),
// focused as the box opens, is marked apart from Yes by a wider border and
// the ring; Yes given the focus carries the ring (and becomes the button
// Enter presses, as in any dialog).
TEST_F(HighContrastSettingsTest, TheQuestionMarksItsDefaultAndFocusedButtons) {
    for (const auto& setting : kHighContrastSettings) {
        SCOPED_TRACE(setting.name);
        if (!SettingDesktop::available(setting)) continue;
        SettingDesktop desktop(setting);
        const std::unique_ptr<QStyle> style(shell::qt::make_window_style(setting.scheme, true));
        const auto box = shell::qt::make_message_box(nullptr, shell::DialogRequest::Kind::question,
                                                     shell::kConfirmTitle, "End these processes?",
                                                     {style.get(), shell::qt::window_palette(setting.scheme)});
        box->show();
        ASSERT_TRUE(pump_until([&] { return box->isVisible(); }));
        QWidget* yes = box->button(QMessageBox::Yes);
        QWidget* no = box->button(QMessageBox::No);
        ASSERT_TRUE(yes && no);
        box->activateWindow();
        QApplication::setActiveWindow(box.get());
        ASSERT_TRUE(pump_until([&] { return no->hasFocus(); }));
        const Rgb ink = setting.scheme.text;
        const QImage yes_plain = yes->grab().toImage(), no_marked = no->grab().toImage();
        // A wider border (2 more pixels) and the ring.
        EXPECT_GE(pixels_of(no_marked, ink) - pixels_of(yes_plain, ink), 2 * ring_pixels(no->size(), 7));
        yes->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(pump_until([&] { return yes->hasFocus(); }));
        EXPECT_GE(pixels_turned(yes_plain, yes->grab().toImage(), ink), ring_pixels(yes->size(), 7));
        box->hide();
    }
}

// Browse File and Browse Folder under each setting: the dialog takes the
// window's scheme, dark under the inverse one, light under the other.
TEST_F(HighContrastSettingsTest, TheFileDialogsTakeTheWindowsScheme) {
    for (const auto& setting : kHighContrastSettings) {
        SCOPED_TRACE(setting.name);
        if (!SettingDesktop::available(setting)) continue;
        SettingDesktop desktop(setting);
        const std::unique_ptr<QStyle> style(shell::qt::make_window_style(setting.scheme, true));
        for (const auto kind : {shell::DialogRequest::Kind::open_file, shell::DialogRequest::Kind::directory}) {
            shell::DialogRequest request{kind, shell::kSelectFileTitle, {}, shell::kFileFilters};
            const auto dialog =
                shell::qt::make_file_dialog(nullptr, request, {style.get(), shell::qt::window_palette(setting.scheme)});
            dialog->show();
            ASSERT_TRUE(pump_until([&] { return dialog->isVisible(); }));
            const QImage image = dialog->grab().toImage();
            int light = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) light += shell::luminance(rgb(image.pixelColor(x, y))) > 0.5;
            const double share = static_cast<double>(light) / (image.width() * image.height());
            if (shell::luminance(setting.scheme.window) < 0.5) EXPECT_LT(share, 0.25);
            else EXPECT_GT(share, 0.6);
            EXPECT_EQ(rgb(dialog->palette().color(QPalette::Window)), setting.scheme.window);
            dialog->hide();
        }
    }
}

// NOT VERIFIED in the window's own light scheme: its question mark reads
// at the status text's contrast, not pale grey.
TEST_F(GuiTest, TheNotVerifiedMarkReadsAtTheTextsContrast) {
    view->set_text(shell::TextVar::lock_status, report::kStatusNotVerified);
    view->finish_layout();
    view->window()->show();
    auto* status = widget<QLabel>("status_label");
    const QImage image = status->grab().toImage();
    const Rgb paper = rgb(status->palette().color(QPalette::Window));
    const int mark_width = status->fontMetrics().horizontalAdvance(QString::fromUtf8("\u2754"));
    int strong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = status->contentsRect().left(); x < status->contentsRect().left() + mark_width; ++x)
            strong += contrast_ratio(rgb(image.pixelColor(x, y)), paper) >= 4.5;
    EXPECT_GE(strong, 20) << "of the mark's pixels, " << strong << " read at 4.5:1";
    EXPECT_EQ(view->get_text(shell::TextVar::lock_status), report::kStatusNotVerified);
    view->window()->hide();
}

TEST(HighContrastScheme, TheSettingChoosesNormalOrInverse) {
    for (const char* inverse : {"HighContrastInverse", "HighContrast:dark", "highcontrastinverse"})
        EXPECT_TRUE(shell::qt::is_inverse_theme(inverse)) << inverse;
    for (const char* normal : {"HighContrast", "Adwaita-HighContrast", "Adwaita:dark", "Inverse"})
        EXPECT_FALSE(shell::qt::is_inverse_theme(normal)) << normal;
}

TEST(HighContrastThemeName, IsToldByTheThemesOrStylesName) {
    for (const char* yes : {"HighContrast", "HighContrastInverse", "highcontrast:dark", "Adwaita-HighContrast"})
        EXPECT_TRUE(shell::qt::is_high_contrast_theme(yes)) << yes;
    for (const char* no : {"", "Adwaita", "Adwaita:dark", "Adwaita-Dark", "Fusion", "High Contrast"})
        EXPECT_FALSE(shell::qt::is_high_contrast_theme(no)) << no;
}

}  // namespace
}  // namespace quorvel::testing
