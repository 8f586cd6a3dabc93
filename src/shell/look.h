// The look of the main window, one table for every toolkit: its size, the
// fonts of its roles, its spacing and every colour it shows. The Qt window
// and the native Windows window both read it; neither carries a size, font
// or colour of its own.
//
// The window is drawn in colours of its own, so that no desktop theme mixes
// into it (a dark theme would otherwise turn some texts light on the fixed
// light background, and leave others dark). Only a high-contrast setting
// wins: then every colour is the system's.
#pragma once

#include <cstdint>
#include <string>

#include "shell/view.h"

namespace quorvel::shell {

inline constexpr Size kWindowSize{900, 700};
inline const std::string kWindowBackground = "#f0f0f0";

// --- Fonts ------------------------------------------------------------------

inline constexpr const char* kUiFamily = "Segoe UI";
inline constexpr const char* kMonoFamily = "Consolas";

struct FontSpec {
    const char* family = kUiFamily;
    int points = 9;
    bool bold = false;
};

namespace font {
inline constexpr FontSpec caption{kUiFamily, 9, false};   // card titles: the window's default font
inline constexpr FontSpec title{kUiFamily, 16, true};     // the title in the header band
inline constexpr FontSpec section{kUiFamily, 12, true};   // a heading inside a card
inline constexpr FontSpec status{kUiFamily, 11, true};    // the lock status line
inline constexpr FontSpec info{kUiFamily, 10, false};     // the subtitle and the timestamp
inline constexpr FontSpec action{kUiFamily, 10, true};    // every button, Force Release included
inline constexpr FontSpec entry{kMonoFamily, 10, false};  // the path entry
inline constexpr FontSpec report{kMonoFamily, 9, false};  // the report area
}  // namespace font

// --- Spacing, in pixels at 96 DPI ---------------------------------------------

struct Spacing {
    static constexpr int header = 15;        // inside the header band
    static constexpr int subtitle_gap = 10;  // between title and subtitle
    static constexpr int main = 20;          // around the two cards
    static constexpr int card = 15;          // inside a card, and below each card
    static constexpr int row_gap = 10;       // below a row inside a card
    static constexpr int button_gap = 10;    // after a button in a row of buttons
    static constexpr int card_border = 1;    // the card's solid border
    static constexpr int scrollbar_gap = 5;  // between the report and its scroll bar
    // Where the window measures controls itself (Win32): around a button's
    // text, inside the entry's border, around the report's text.
    static constexpr int button_pad_x = 10;
    static constexpr int button_pad_y = 5;
    static constexpr int entry_pad_y = 4;
    static constexpr int report_inset = 2;
};

// Widths in average characters of the widget's own font, height in lines.
inline constexpr int kEntryChars = 60;
inline constexpr int kReportChars = 80;
inline constexpr int kReportLines = 12;

// --- Colours --------------------------------------------------------------------

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend constexpr bool operator==(Rgb, Rgb) = default;
};

// "#rrggbb" (either case) or "white"; throws std::invalid_argument otherwise.
Rgb parse_rgb(const std::string& text);
// "#rrggbb", lower case.
std::string hex(Rgb colour);
// The contrast ratio of two colours by the WCAG 2 formula, 1 to 21.
// The relative luminance of WCAG 2 (0 black, 1 white).
double luminance(Rgb c);
double contrast_ratio(Rgb a, Rgb b);

// Every colour the window shows, by what shows it.
struct Scheme {
    Rgb window;            // behind the cards and labels
    Rgb text;              // labels of no colour of their own: status line, timestamp
    Rgb card_title;        // "Target Selection", "Lock Analysis Results"
    Rgb section;           // "File or Folder Path:"
    Rgb header_band;       // the band across the top
    Rgb title;             // the title on the band
    Rgb subtitle;          // the subtitle on the band
    Rgb entry_background;  // the path entry
    Rgb entry_text;
    Rgb report_background;  // the report area
    Rgb report_text;
    Rgb button_face;  // every button
    Rgb button_text;
    Rgb disabled_text;  // a disabled button's text
    Rgb selection;      // selected text in the entry and the report
    Rgb selection_text;
};

// The window's own colours. The header band, its title and subtitle, the
// section heading and the report keep their design colours; the rest is a
// light scheme in which every text reads at a contrast of 4.5 or more.
inline constexpr Scheme kLightScheme{
    .window = {0xf0, 0xf0, 0xf0},
    .text = {0x00, 0x00, 0x00},
    .card_title = {0x00, 0x00, 0x00},
    .section = {0x34, 0x49, 0x5e},
    .header_band = {0x34, 0x98, 0xdb},
    .title = {0xff, 0xff, 0xff},
    .subtitle = {0xec, 0xf0, 0xf1},
    .entry_background = {0xff, 0xff, 0xff},
    .entry_text = {0x00, 0x00, 0x00},
    .report_background = {0xf8, 0xf9, 0xfa},
    .report_text = {0x2c, 0x3e, 0x50},
    .button_face = {0xe1, 0xe1, 0xe1},
    .button_text = {0x00, 0x00, 0x00},
    .disabled_text = {0x4a, 0x4a, 0x4a},
    .selection = {0x00, 0x67, 0xc0},
    .selection_text = {0xff, 0xff, 0xff},
};

// High-contrast schemes of our own, for a desktop whose high-contrast
// setting names no colours the toolkit can read (Linux): black on white, and
// its inverse, white on black. Every text reads at 7:1 or more; borders are
// drawn in the text's colour.
inline constexpr Scheme kHighContrastScheme{
    .window = {0xff, 0xff, 0xff},
    .text = {0x00, 0x00, 0x00},
    .card_title = {0x00, 0x00, 0x00},
    .section = {0x00, 0x00, 0x00},
    .header_band = {0x00, 0x00, 0x00},
    .title = {0xff, 0xff, 0xff},
    .subtitle = {0xff, 0xff, 0xff},
    .entry_background = {0xff, 0xff, 0xff},
    .entry_text = {0x00, 0x00, 0x00},
    .report_background = {0xff, 0xff, 0xff},
    .report_text = {0x00, 0x00, 0x00},
    .button_face = {0xff, 0xff, 0xff},
    .button_text = {0x00, 0x00, 0x00},
    .disabled_text = {0x59, 0x59, 0x59},
    .selection = {0x00, 0x00, 0x80},
    .selection_text = {0xff, 0xff, 0xff},
};
inline constexpr Scheme kHighContrastInverseScheme{
    .window = {0x00, 0x00, 0x00},
    .text = {0xff, 0xff, 0xff},
    .card_title = {0xff, 0xff, 0xff},
    .section = {0xff, 0xff, 0xff},
    .header_band = {0xff, 0xff, 0xff},
    .title = {0x00, 0x00, 0x00},
    .subtitle = {0x00, 0x00, 0x00},
    .entry_background = {0x00, 0x00, 0x00},
    .entry_text = {0xff, 0xff, 0xff},
    .report_background = {0x00, 0x00, 0x00},
    .report_text = {0xff, 0xff, 0xff},
    .button_face = {0x00, 0x00, 0x00},
    .button_text = {0xff, 0xff, 0xff},
    .disabled_text = {0xa6, 0xa6, 0xa6},
    .selection = {0xff, 0xff, 0x00},
    .selection_text = {0x00, 0x00, 0x00},
};

// The colours a system offers for its own windows and controls (Windows'
// GetSysColor, a desktop's palette).
struct SystemColours {
    Rgb window, window_text;       // an entry's background and text
    Rgb button_face, button_text;  // a dialog's and a button's
    Rgb highlight, highlight_text;
    Rgb gray_text;  // disabled text
};

// The colours to draw with: the window's own, or under a high-contrast
// setting every colour from `system`.
Scheme choose_scheme(bool high_contrast, const SystemColours& system);

// The report's scroll bar: a light track (the window's colour) and a handle
// darker than it by 3:1 at least, so that where it sits reads at a glance.
Rgb scroll_track(const Scheme& scheme);
Rgb scroll_handle(const Scheme& scheme);

}  // namespace quorvel::shell
