// Where each control of the main window goes, computed from the client size
// and the measured sizes of texts and controls. Plain arithmetic, no window
// calls, so the rules can be tested on their own.
//
// The window follows a grid with these rules: the header band spans the
// top; below it, 20 pixels in, the selection card takes its natural height
// and the results card takes the rest, 15 pixels below each card. Both
// cards and the path entry widen with the window. In the results card the
// report keeps its height of 12 lines and the extra height goes to the
// action row, whose buttons keep their size and sit centred in it.
#pragma once

#include <array>

#include "shell/look.h"

namespace quorvel::shell::win32 {

struct Size {
    int w = 0, h = 0;
};

struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
    int bottom() const { return y + h; }
    int right() const { return x + w; }
};

// Sizes measured in device pixels at the window's DPI.
struct LayoutMetrics {
    int dpi = 96;
    Size title;                          // text of the title label
    Size subtitle;                       // text of the subtitle label
    Size path_label;                     // text of the path label
    Size status;                         // text of the status line
    Size timestamp;                      // text of the timestamp label
    int card_caption_h = 0;              // height of a card's caption text
    int entry_h = 0;                     // the one-line path entry, border included
    int entry_w = 0;                     // its natural width: 60 average characters and border
    int report_h = 0;                    // the report, 12 lines and its border
    int report_w = 0;                    // its natural width: 80 average characters, border and scrollbar
    std::array<Size, 3> browse_buttons;  // Browse File, Browse Folder, Analyze
    std::array<Size, 5> action_buttons;  // Force Release, Refresh, Clear, Close Handles, Inspect as Administrator
    bool inspect_shown = false;          // the last of them is shown (it is offered only now and then)
};

struct LayoutRects {
    Rect header, title, subtitle;
    Rect selection, path_label, entry;
    std::array<Rect, 3> browse_buttons;
    Rect results, status, timestamp, report;
    std::array<Rect, 5> action_buttons;
};

// Paddings of the window, in pixels at 96 DPI: the window's look.
using Padding = shell::Spacing;

int scaled(int pixels_at_96, int dpi);

LayoutRects compute_layout(int client_w, int client_h, const LayoutMetrics& m);

// The client size below which the controls would overlap.
Size minimum_client_size(const LayoutMetrics& m);

}  // namespace quorvel::shell::win32
