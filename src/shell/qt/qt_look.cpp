#include "shell/qt/qt_look.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace quorvel::shell::qt {

QStringList ui_substitutes() {
    return {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("Liberation Sans"),
            QStringLiteral("Noto Color Emoji")};
}

QStringList mono_substitutes() {
    return {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"), QStringLiteral("Liberation Mono"),
            QStringLiteral("Noto Color Emoji")};
}

void install_font_substitutions() {
    // insertSubstitutions appends without checking for duplicates; only the
    // first call adds anything.
    const QString ui = QString::fromLatin1(kUiFamily), mono = QString::fromLatin1(kMonoFamily);
    if (QFont::substitutes(ui).isEmpty()) QFont::insertSubstitutions(ui, ui_substitutes());
    if (QFont::substitutes(mono).isEmpty()) QFont::insertSubstitutions(mono, mono_substitutes());
}

QFont qt_font(const FontSpec& spec) {
    QFont font(QString::fromLatin1(spec.family), spec.points, spec.bold ? QFont::Bold : QFont::Normal);
    if (std::string(spec.family) == kMonoFamily) {
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
    } else {
        font.setStyleHint(QFont::SansSerif);
    }
    return font;
}

QColor qt_colour(Rgb c) { return QColor(c.r, c.g, c.b); }

namespace {
Rgb rgb(const QColor& c) {
    return {static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
            static_cast<std::uint8_t>(c.blue())};
}
}  // namespace

SystemColours desktop_colours(const QPalette& p) {
    return {
        .window = rgb(p.color(QPalette::Active, QPalette::Base)),
        .window_text = rgb(p.color(QPalette::Active, QPalette::Text)),
        .button_face = rgb(p.color(QPalette::Active, QPalette::Window)),
        .button_text = rgb(p.color(QPalette::Active, QPalette::WindowText)),
        .highlight = rgb(p.color(QPalette::Active, QPalette::Highlight)),
        .highlight_text = rgb(p.color(QPalette::Active, QPalette::HighlightedText)),
        .gray_text = rgb(p.color(QPalette::Disabled, QPalette::WindowText)),
    };
}

bool is_high_contrast_theme(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // "HighContrast", "HighContrastInverse", "Adwaita-HighContrast".
    return lower.find("highcontrast") != std::string::npos;
}

bool desktop_wants_high_contrast() {
    const char* theme = std::getenv("GTK_THEME");
    if (theme != nullptr && is_high_contrast_theme(theme)) return true;
    const QStyle* style = QApplication::style();
    return style != nullptr && is_high_contrast_theme(style->name().toStdString());
}

bool is_inverse_theme(const std::string& name) {
    std::string lower;
    for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return is_high_contrast_theme(name) &&
           (lower.find("inverse") != std::string::npos || lower.find(":dark") != std::string::npos);
}

Scheme desktop_scheme() {
    if (!desktop_wants_high_contrast()) return kLightScheme;
    const char* theme = std::getenv("GTK_THEME");
    const QStyle* style = QApplication::style();
    const bool inverse = (theme != nullptr && is_inverse_theme(theme)) ||
                         (style != nullptr && is_inverse_theme(style->name().toStdString()));
    return inverse ? kHighContrastInverseScheme : kHighContrastScheme;
}

QPalette window_palette(const Scheme& s) {
    // Qt derives the bevel shades (light, mid, dark, shadow) from the button
    // and window colours; the text roles are set one by one below.
    QPalette p(qt_colour(s.button_face), qt_colour(s.window));
    auto all = [&p](QPalette::ColorRole role, Rgb colour) {
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            p.setColor(group, role, qt_colour(colour));
    };
    all(QPalette::Window, s.window);
    all(QPalette::WindowText, s.text);
    all(QPalette::Base, s.entry_background);
    all(QPalette::AlternateBase, s.entry_background);
    all(QPalette::Text, s.entry_text);
    all(QPalette::PlaceholderText, s.disabled_text);
    all(QPalette::Button, s.button_face);
    all(QPalette::ButtonText, s.button_text);
    all(QPalette::BrightText, s.selection_text);
    all(QPalette::Highlight, s.selection);
    all(QPalette::HighlightedText, s.selection_text);
    all(QPalette::ToolTipBase, s.entry_background);
    all(QPalette::ToolTipText, s.entry_text);
    all(QPalette::Link, s.selection);
    all(QPalette::LinkVisited, s.selection);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, qt_colour(s.disabled_text));
    return p;
}

namespace {

// Fusion, except the scroll bar: Fusion draws its handle lighter than its
// track, which reads upside down. Here the track is light and the handle
// darker, from the scheme's own colours; the arrows stay Fusion's.
class WindowStyle : public QProxyStyle {
public:
    WindowStyle(const Scheme& scheme, bool high_contrast)
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))),
          track_(qt_colour(scroll_track(scheme))),
          handle_(qt_colour(scroll_handle(scheme))),
          high_contrast_(high_contrast),
          ink_(qt_colour(scheme.text)) {}

    // Under high contrast, every entry, button, report and card border is
    // drawn 2 pixels wide in the text's colour: Fusion's bevels are faint.
    // The control with the keyboard focus gets a ring of 2 more pixels in
    // the same colour inside its border (a button's apart from it), and a
    // dialog's default button a border twice as wide.
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        // The rings below mark the focus; Fusion's own would mark it twice.
        if (high_contrast_ && element == PE_FrameFocusRect) return;
        const bool framed = element == PE_PanelLineEdit || element == PE_PanelButtonCommand || element == PE_Frame ||
                            element == PE_FrameGroupBox || element == PE_FrameLineEdit;
        if (!high_contrast_ || !framed) return QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element == PE_PanelButtonCommand) painter->fillRect(option->rect, option->palette.button());
        if (element == PE_PanelLineEdit) painter->fillRect(option->rect, option->palette.base());
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        const bool is_default = button != nullptr && (button->features & QStyleOptionButton::DefaultButton);
        const int border = is_default ? 2 * kBorder : kBorder;
        ring(painter, option->rect, 0, border);
        const bool focused = (option->state & State_HasFocus) && element != PE_FrameGroupBox;
        if (focused) ring(painter, option->rect, element == PE_PanelButtonCommand ? border + 1 : border, kBorder);
    }

    // Room inside the entry's and the report's border for the focus ring,
    // and around a button's text for its border and ring.
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (high_contrast_ && metric == PM_DefaultFrameWidth && qobject_cast<const QLineEdit*>(widget))
            return 2 * kBorder;
        if (high_contrast_ && metric == PM_ButtonMargin)
            return QProxyStyle::pixelMetric(metric, option, widget) + 2 * kBorder;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // The report's frame; other frames (labels, rows) draw none.
        if (!high_contrast_ || element != CE_ShapedFrame || !qobject_cast<const QAbstractScrollArea*>(widget))
            return QProxyStyle::drawControl(element, option, painter, widget);
        drawPrimitive(PE_Frame, option, painter, widget);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
        if (control != CC_ScrollBar || !bar) return QProxyStyle::drawComplexControl(control, option, painter, widget);
        QStyleOptionSlider arrows = *bar;
        arrows.subControls &= SC_ScrollBarAddLine | SC_ScrollBarSubLine;
        const QRect groove = subControlRect(control, bar, SC_ScrollBarGroove, widget);
        painter->fillRect(groove, track_);
        QProxyStyle::drawComplexControl(control, &arrows, painter, widget);
        if (bar->maximum > bar->minimum) {
            const QRect slider = subControlRect(control, bar, SC_ScrollBarSlider, widget);
            painter->fillRect(slider.adjusted(2, 1, -2, -1), handle_);
        }
    }

    static constexpr int kBorder = 2;

private:
    // A frame `width` pixels wide, `inset` pixels inside `rect`.
    void ring(QPainter* painter, const QRect& rect, int inset, int width) const {
        const QRect r = rect.adjusted(inset, inset, -inset, -inset);
        painter->fillRect(QRect(r.left(), r.top(), r.width(), width), ink_);
        painter->fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), ink_);
        painter->fillRect(QRect(r.left(), r.top(), width, r.height()), ink_);
        painter->fillRect(QRect(r.right() - width + 1, r.top(), width, r.height()), ink_);
    }

    QColor track_, handle_;
    bool high_contrast_;
    QColor ink_;
};

}  // namespace

QStyle* make_window_style(const Scheme& scheme, bool high_contrast) { return new WindowStyle(scheme, high_contrast); }

std::vector<TextStyle> text_styles(const Scheme& s) {
    // The title's and subtitle's colours are those of the header band.
    return {
        {StyleRole::title, font::title, s.title, s.header_band},
        {StyleRole::section, font::section, s.section, std::nullopt},
        {StyleRole::status, font::status, std::nullopt, std::nullopt},
        {StyleRole::info, font::info, std::nullopt, std::nullopt},
        {StyleRole::action, font::action, std::nullopt, std::nullopt},
        {StyleRole::danger, font::action, std::nullopt, std::nullopt},
        {StyleRole::header_band, std::nullopt, std::nullopt, s.header_band},
    };
}

}  // namespace quorvel::shell::qt
