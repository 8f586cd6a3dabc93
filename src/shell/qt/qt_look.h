// The window's look (shell/look.h) in Qt's terms: fonts, the palette and the
// style the widgets are drawn with.
//
// The window asks for "Segoe UI" and "Consolas", the fonts it was designed
// with. Where they are missing (any Linux desktop) the font substitution
// table maps them onto installed look-alikes, with a colour emoji font behind
// each so that the pictographs of the button and status texts render.
//
// Its colours are its own: every role of every colour group of the palette
// is set from the scheme, and the widgets are drawn by Qt's Fusion style,
// which paints with the palette alone. A desktop style may draw with colours
// of its own (a dark style would darken buttons and the entry on the light
// window), so it is left out of the window.
#pragma once

#include <QFont>
#include <QPalette>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

#include "shell/look.h"

class QStyle;

namespace quorvel::shell::qt {

// The families tried, in order, when "Segoe UI" / "Consolas" are not installed.
QStringList ui_substitutes();
QStringList mono_substitutes();

// Registers the substitutions with Qt. Idempotent; needs no QApplication.
void install_font_substitutions();

QFont qt_font(const FontSpec& spec);
QColor qt_colour(Rgb colour);

// The desktop's colours from its palette, for a high-contrast scheme.
SystemColours desktop_colours(const QPalette& desktop);

// Whether the desktop asks for high contrast. Qt 6.4 tells no such setting;
// what can be seen is a GTK theme or a Qt style named for it (GTK_THEME=
// HighContrast or HighContrastInverse, the style Adwaita-HighContrast).
bool desktop_wants_high_contrast();
bool is_high_contrast_theme(const std::string& name);
// The inverse (light on dark) kind: "HighContrastInverse", "HighContrast:dark".
bool is_inverse_theme(const std::string& name);

// The window's colours on this desktop: its own light scheme, or under a
// high-contrast setting its own high-contrast scheme, inverse where the
// setting is.
Scheme desktop_scheme();

// The palette of the whole window: every role in every colour group.
QPalette window_palette(const Scheme& scheme);

// The style the window's widgets are drawn with: Fusion with a scroll bar
// whose handle is darker than its track and, under high contrast, borders in
// the text's colour; owned by the caller.
QStyle* make_window_style(const Scheme& scheme, bool high_contrast);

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

// The look of one role; an absent colour is the one the widget inherits.
struct TextStyle {
    StyleRole role;
    std::optional<FontSpec> font;
    std::optional<Rgb> foreground;
    std::optional<Rgb> background;
};

// The look of every role in `scheme`, indexed by StyleRole.
std::vector<TextStyle> text_styles(const Scheme& scheme);

}  // namespace quorvel::shell::qt
