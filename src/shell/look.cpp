#include "shell/look.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace quorvel::shell {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The relative luminance of WCAG 2: each channel linearised from sRGB.
double luminance(Rgb c) {
    auto linear = [](std::uint8_t channel) {
        const double v = channel / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b);
}

Rgb parse_rgb(const std::string& text) {
    if (text == "white") return {0xff, 0xff, 0xff};
    if (text.size() == 7 && text[0] == '#') {
        int v[6];
        bool ok = true;
        for (int i = 0; i < 6; ++i) ok = ok && (v[i] = hex_digit(text[static_cast<std::size_t>(i) + 1])) >= 0;
        if (ok)
            return {static_cast<std::uint8_t>(v[0] * 16 + v[1]), static_cast<std::uint8_t>(v[2] * 16 + v[3]),
                    static_cast<std::uint8_t>(v[4] * 16 + v[5])};
    }
    throw std::invalid_argument("unknown colour \"" + text + "\"");
}

std::string hex(Rgb colour) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "#";
    for (std::uint8_t channel : {colour.r, colour.g, colour.b}) {
        out += digits[channel >> 4];
        out += digits[channel & 0xf];
    }
    return out;
}

double contrast_ratio(Rgb a, Rgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Scheme choose_scheme(bool high_contrast, const SystemColours& s) {
    if (!high_contrast) return kLightScheme;
    // As the system draws its own dialogs: text on the dialog face, entries
    // in window colours, the band and selections highlighted.
    return Scheme{
        .window = s.button_face,
        .text = s.button_text,
        .card_title = s.button_text,
        .section = s.button_text,
        .header_band = s.highlight,
        .title = s.highlight_text,
        .subtitle = s.highlight_text,
        .entry_background = s.window,
        .entry_text = s.window_text,
        .report_background = s.window,
        .report_text = s.window_text,
        .button_face = s.button_face,
        .button_text = s.button_text,
        .disabled_text = s.gray_text,
        .selection = s.highlight,
        .selection_text = s.highlight_text,
    };
}

Rgb scroll_track(const Scheme& scheme) { return scheme.window; }

Rgb scroll_handle(const Scheme& scheme) {
    // The report's text colour faded toward the track, no further than
    // keeps 3:1 against it; on a dark track (an inverse scheme) the handle
    // is the lighter one, as the text there is.
    const Rgb track = scroll_track(scheme), ink = scheme.report_text;
    for (int share = 55; share <= 100; share += 5) {
        const auto mix = [share](std::uint8_t a, std::uint8_t b) {
            return static_cast<std::uint8_t>((a * share + b * (100 - share)) / 100);
        };
        const Rgb handle{mix(ink.r, track.r), mix(ink.g, track.g), mix(ink.b, track.b)};
        if (contrast_ratio(handle, track) >= 3.0) return handle;
    }
    return ink;
}

}  // namespace quorvel::shell
