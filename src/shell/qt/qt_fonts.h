// Fonts and named styles of the Qt window.
//
// The window asks for "Segoe UI" and "Consolas", the fonts it was designed
// with. Where they are missing (any Linux desktop) the font substitution
// table maps them onto installed look-alikes, with a colour emoji font behind
// each so that the pictographs of the button and status texts render.
#pragma once

#include <QFont>
#include <QStringList>
#include <string>
#include <vector>

namespace quorvel::shell::qt {

inline const QString kUiFamily = QStringLiteral("Segoe UI");
inline const QString kMonoFamily = QStringLiteral("Consolas");

// The families tried, in order, when "Segoe UI" / "Consolas" are not installed.
QStringList ui_substitutes();
QStringList mono_substitutes();

// Registers the substitutions with Qt. Idempotent; needs no QApplication.
void install_font_substitutions();

QFont ui_font(int point_size, bool bold = false);
QFont mono_font(int point_size);

// The window's default font for text no style covers (labelled-frame titles):
// the desktop's message font on Windows, Segoe UI 9.
QFont default_font();

// One named style: a prefix, a point and the widget class it refines
// ("Title.TLabel"). Empty strings and 0 mean "not set by this style".
struct NamedStyle {
    std::string name;
    int point_size = 0;
    bool bold = false;
    std::string foreground;
    std::string background;
    std::string relief;
    int border_width = 0;
};

// The styles of the window, in the order they are registered.
const std::vector<NamedStyle>& named_styles();

}  // namespace quorvel::shell::qt
