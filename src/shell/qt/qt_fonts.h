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

// What a piece of the window is, for its font and colours.
enum class StyleRole {
    title,        // the window's name in the header band
    section,      // a heading inside a card ("File or Folder Path:")
    status,       // the lock status line
    info,         // the subtitle and the timestamp
    action,       // every button
    danger,       // Force Release: looks like an action; its text carries the warning
    header_band,  // the blue band across the top
};

// The look of one role. Empty strings and 0 mean "left as the widget has it".
struct TextStyle {
    StyleRole role;
    int point_size = 0;
    bool bold = false;
    std::string foreground;
    std::string background;
};

// The look of every role, indexed by StyleRole.
const std::vector<TextStyle>& text_styles();

}  // namespace quorvel::shell::qt
