#include "shell/qt/qt_fonts.h"

namespace quorvel::shell::qt {

QStringList ui_substitutes() {
    return {QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans"), QStringLiteral("Liberation Sans"),
            QStringLiteral("Noto Color Emoji")};
}

QStringList mono_substitutes() {
    return {QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"),
            QStringLiteral("Liberation Mono"), QStringLiteral("Noto Color Emoji")};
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

const std::vector<NamedStyle>& named_styles() {
    // Every font a style sets is the UI family; the entry and the report set
    // the monospace family on the widget itself. Danger.TButton looks exactly
    // like Action.TButton on purpose: the button's text carries the warning.
    static const std::vector<NamedStyle> styles = {
        {"Title.TLabel", 16, true, "#2c3e50", "", "", 0},
        {"Header.TLabel", 12, true, "#34495e", "", "", 0},
        {"Status.TLabel", 11, true, "", "", "", 0},
        {"Info.TLabel", 10, false, "", "", "", 0},
        {"Action.TButton", 10, true, "", "", "", 0},
        {"Danger.TButton", 10, true, "", "", "", 0},
        {"Card.TFrame", 0, false, "", "", "solid", 1},
        {"Header.TFrame", 0, false, "", "#3498db", "flat", 0},
    };
    return styles;
}

}  // namespace quorvel::shell::qt
