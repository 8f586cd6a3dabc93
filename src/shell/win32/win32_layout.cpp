#include "shell/win32/win32_layout.h"

#include <algorithm>

namespace quorvel::shell::win32 {
namespace {

template <std::size_t N>
int row_height(const std::array<Size, N>& buttons) {
    int h = 0;
    for (const Size& b : buttons) h = std::max(h, b.h);
    return h;
}

template <std::size_t N>
int row_width(const std::array<Size, N>& buttons, int gap) {
    int w = 0;
    for (const Size& b : buttons) w += b.w;
    return w + static_cast<int>(N - 1) * gap;
}

// Lays out a row of buttons from (x, y): each keeps its size, `gap` after
// each but the last, and each is centred vertically in a row `row_h` high.
template <std::size_t N>
std::array<Rect, N> button_row(const std::array<Size, N>& buttons, int x, int y, int row_h, int gap) {
    std::array<Rect, N> out;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        out[i] = {x, y + (row_h - buttons[i].h) / 2, buttons[i].w, buttons[i].h};
        x += buttons[i].w + gap;
    }
    return out;
}

// The lines a row of buttons takes when each line holds, in order, what
// fits in `width`. A button of no width (hidden) takes no place.
template <std::size_t N>
int line_count(const std::array<Size, N>& buttons, int width, int gap) {
    int lines = 1, x = 0;
    for (const Size& b : buttons) {
        if (b.w == 0) continue;
        if (x > 0 && x + gap + b.w > width) {
            ++lines;
            x = b.w;
        } else {
            x += (x > 0 ? gap : 0) + b.w;
        }
    }
    return lines;
}

template <std::size_t N>
int block_height(const std::array<Size, N>& buttons, int lines, int row_gap) {
    return lines * row_height(buttons) + (lines - 1) * row_gap;
}

// A row of buttons from (x, y) that wraps onto further lines where `width`
// runs out; the lines, `row_gap` apart, are centred together in `area_h`.
template <std::size_t N>
std::array<Rect, N> wrapped_row(const std::array<Size, N>& buttons, int x0, int y, int width, int area_h, int gap,
                                int row_gap) {
    const int row_h = row_height(buttons);
    const int top = y + (area_h - block_height(buttons, line_count(buttons, width, gap), row_gap)) / 2;
    std::array<Rect, N> out;
    int x = x0, line = 0;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        const Size& b = buttons[i];
        if (x > x0 && x + b.w > x0 + width && b.w > 0) {
            x = x0;
            ++line;
        }
        out[i] = {x, top + line * (row_h + row_gap) + (row_h - b.h) / 2, b.w, b.h};
        if (b.w > 0) x += b.w + gap;
    }
    return out;
}

// The action buttons as the layout places them: Inspect as Administrator
// takes no place while hidden.
std::array<Size, 5> placed_actions(const LayoutMetrics& m) {
    std::array<Size, 5> buttons = m.action_buttons;
    if (!m.inspect_shown) buttons[4] = {0, 0};
    return buttons;
}

// The smallest inner width of the results card: the report, and the action
// row without Inspect as Administrator, which wraps onto a line of its own
// where it does not fit beside the others.
int results_inner_width(const LayoutMetrics& m, int gap) {
    std::array<Size, 4> always{};
    std::copy_n(m.action_buttons.begin(), 4, always.begin());
    return std::max({m.report_w, row_width(always, gap), m.action_buttons[4].w});
}

struct Scaled {
    int header, subtitle_gap, main, card, row_gap, button_gap, border;
    explicit Scaled(int dpi)
        : header(scaled(Padding::header, dpi)),
          subtitle_gap(scaled(Padding::subtitle_gap, dpi)),
          main(scaled(Padding::main, dpi)),
          card(scaled(Padding::card, dpi)),
          row_gap(scaled(Padding::row_gap, dpi)),
          button_gap(scaled(Padding::button_gap, dpi)),
          border(std::max(1, scaled(Padding::card_border, dpi))) {}
};

int header_height(const LayoutMetrics& m, const Scaled& p) {
    return p.header + std::max(m.title.h, m.subtitle.h) + p.header;
}

// Distance from a card's top edge to its contents: the caption, whose middle
// the border line runs through, then the inner padding.
int card_top(const LayoutMetrics& m, const Scaled& p) { return m.card_caption_h + p.card; }
int card_bottom(const Scaled& p) { return p.card + p.border; }

int selection_height(const LayoutMetrics& m, const Scaled& p) {
    return card_top(m, p) + m.path_label.h + p.row_gap + m.entry_h + p.row_gap + row_height(m.browse_buttons) +
           card_bottom(p);
}

// With every action button shown, at the card's smallest width: the most
// lines the action row can take.
int results_min_height(const LayoutMetrics& m, const Scaled& p) {
    const int lines = line_count(m.action_buttons, results_inner_width(m, p.button_gap), p.button_gap);
    return card_top(m, p) + std::max(m.status.h, m.timestamp.h) + p.row_gap + m.report_h + p.row_gap +
           block_height(m.action_buttons, lines, p.row_gap) + card_bottom(p);
}

}  // namespace

int scaled(int pixels_at_96, int dpi) { return (pixels_at_96 * dpi + 48) / 96; }

LayoutRects compute_layout(int client_w, int client_h, const LayoutMetrics& m) {
    const Scaled p(m.dpi);
    LayoutRects r;

    r.header = {0, 0, client_w, header_height(m, p)};
    const int header_mid = r.header.h / 2;
    r.title = {p.header, header_mid - m.title.h / 2, m.title.w, m.title.h};
    r.subtitle = {r.title.right() + p.subtitle_gap, header_mid - m.subtitle.h / 2, m.subtitle.w, m.subtitle.h};

    // Both cards span the main area's width, 20 pixels in from each edge.
    const int card_x = p.main;
    const int card_w = std::max(0, client_w - 2 * p.main);
    const int inner_x = card_x + p.border + p.card;
    const int inner_w = std::max(0, card_w - 2 * (p.border + p.card));

    r.selection = {card_x, r.header.bottom() + p.main, card_w, selection_height(m, p)};
    int y = r.selection.y + card_top(m, p);
    r.path_label = {inner_x, y, std::min(m.path_label.w, inner_w), m.path_label.h};
    y += m.path_label.h + p.row_gap;
    r.entry = {inner_x, y, inner_w, m.entry_h};
    y += m.entry_h + p.row_gap;
    r.browse_buttons = button_row(m.browse_buttons, inner_x, y, row_height(m.browse_buttons), p.button_gap);

    // The results card takes the height left above the main area's bottom
    // padding and its own 15 pixels below, never less than it needs.
    const int results_y = r.selection.bottom() + p.card;
    const int results_h = std::max(results_min_height(m, p), client_h - p.main - p.card - results_y);
    r.results = {card_x, results_y, card_w, results_h};
    y = r.results.y + card_top(m, p);
    const int status_h = std::max(m.status.h, m.timestamp.h);
    const int timestamp_w = std::min(m.timestamp.w, inner_w);
    r.timestamp = {inner_x + inner_w - timestamp_w, y + (status_h - m.timestamp.h) / 2, timestamp_w, m.timestamp.h};
    r.status = {inner_x, y + (status_h - m.status.h) / 2, std::max(0, inner_w - timestamp_w), m.status.h};
    y += status_h + p.row_gap;
    r.report = {inner_x, y, inner_w, m.report_h};
    y += m.report_h + p.row_gap;
    // The action row holds all the height left in the card; its buttons stay
    // centred in it, on a second line where the card is too narrow for all.
    const auto actions = placed_actions(m);
    const int lines = line_count(actions, inner_w, p.button_gap);
    const int action_h = std::max(block_height(actions, lines, p.row_gap), r.results.bottom() - card_bottom(p) - y);
    r.action_buttons = wrapped_row(actions, inner_x, y, inner_w, action_h, p.button_gap, p.row_gap);
    return r;
}

Size minimum_client_size(const LayoutMetrics& m) {
    const Scaled p(m.dpi);
    const int header_w = p.header + m.title.w + p.subtitle_gap + m.subtitle.w + p.header;
    const int selection_inner = std::max({m.path_label.w, m.entry_w, row_width(m.browse_buttons, p.button_gap)});
    // The status texts change; they may be cut short, the fixed controls not.
    const int results_inner = results_inner_width(m, p.button_gap);
    const int cards_w = std::max(selection_inner, results_inner) + 2 * (p.border + p.card) + 2 * p.main;
    const int h =
        header_height(m, p) + p.main + selection_height(m, p) + p.card + results_min_height(m, p) + p.card + p.main;
    return {std::max(header_w, cards_w), h};
}

}  // namespace quorvel::shell::win32
