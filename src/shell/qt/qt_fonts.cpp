#include "shell/qt/qt_fonts.h"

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
    if (QFont::substitutes(kUiFamily).isEmpty()) QFont::insertSubstitutions(kUiFamily, ui_substitutes());
    if (QFont::substitutes(kMonoFamily).isEmpty()) QFont::insertSubstitutions(kMonoFamily, mono_substitutes());
}

QFont ui_font(int point_size, bool bold) {
    QFont font(kUiFamily, point_size, bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

QFont mono_font(int point_size) {
    QFont font(kMonoFamily, point_size);
    font.setStyleHint(QFont::TypeWriter);
    font.setFixedPitch(true);
    return font;
}

QFont default_font() { return ui_font(9); }

const std::vector<TextStyle>& text_styles() {
    // Every font a role sets is the UI family; the entry and the report set
    // the monospace family on the widget itself. The title's colours are set
    // where it is made: white on the header band.
    static const std::vector<TextStyle> styles = {
        {StyleRole::title, 16, true, "", ""},
        {StyleRole::section, 12, true, "#34495e", ""},
        {StyleRole::status, 11, true, "", ""},
        {StyleRole::info, 10, false, "", ""},
        {StyleRole::action, 10, true, "", ""},
        {StyleRole::danger, 10, true, "", ""},
        {StyleRole::header_band, 0, false, "", "#3498db"},
    };
    return styles;
}

}  // namespace quorvel::shell::qt
