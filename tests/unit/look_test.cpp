// The window's look: colour arithmetic and the choice between the window's
// own colours and the system's.
#include "shell/look.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace quorvel::shell {
namespace {

// parse_rgb takes "#" followed by six hex digits in either case, or the name "white". It throws
// std::invalid_argument for an empty text, the short #fff form, a non-hex digit, a missing "#", a
// trailing space and the name "black". hex always prints lower case.
TEST(Look, ColoursParseAndPrint) {
    const std::pair<const char*, Rgb> cases[] = {
        {"#f0f0f0", {0xf0, 0xf0, 0xf0}},
        {"#3498DB", {0x34, 0x98, 0xdb}},
        {"#000000", {0, 0, 0}},
        {"white", {0xff, 0xff, 0xff}},
    };
    for (const auto& [text, rgb] : cases) EXPECT_EQ(parse_rgb(text), rgb) << text;
    EXPECT_EQ(hex({0x34, 0x98, 0xdb}), "#3498db");
    // kWindowBackground is stored as text; parsing it and printing it again gives "#f0f0f0".
    EXPECT_EQ(hex(parse_rgb(kWindowBackground)), "#f0f0f0");
    for (const char* bad : {"", "#fff", "#12345g", "f0f0f0f", "#f0f0f0 ", "black"})
        EXPECT_THROW(parse_rgb(bad), std::invalid_argument) << bad;
}

// Under the WCAG formula, (lighter luminance + 0.05) / (darker luminance + 0.05), black and white
// give 1.05 / 0.05 = 21 in either order, and any colour against itself gives 1.
TEST(Look, ContrastRatioFollowsTheWcagFormula) {
    EXPECT_DOUBLE_EQ(contrast_ratio({0, 0, 0}, {0xff, 0xff, 0xff}), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio({0xff, 0xff, 0xff}, {0, 0, 0}), 21.0);
    EXPECT_DOUBLE_EQ(contrast_ratio({0x80, 0x40, 0x20}, {0x80, 0x40, 0x20}), 1.0);
    // The well-known borderline: #767676 on white passes 4.5, #777777 does not.
    EXPECT_GE(contrast_ratio({0x76, 0x76, 0x76}, {0xff, 0xff, 0xff}), 4.5);
    // #767676 on white is about 4.54 and #777777 about 4.48, so these two lines check the rounding
    // and the linearisation near the 4.5 limit.
    EXPECT_LT(contrast_ratio({0x77, 0x77, 0x77}, {0xff, 0xff, 0xff}), 4.5);
}

// Each text colour of the light scheme must reach 4.5 against the background it is drawn on, the
// WCAG AA level for normal text.
TEST(Look, EveryTextOfTheWindowsOwnSchemeReads) {
    const Scheme& s = kLightScheme;
    const struct {
        const char* what;
        Rgb text, background;
    } pairs[] = {
        {"status and timestamp", s.text, s.window},
        {"card titles", s.card_title, s.window},
        {"path heading", s.section, s.window},
        {"path entry", s.entry_text, s.entry_background},
        {"report", s.report_text, s.report_background},
        {"buttons", s.button_text, s.button_face},
        {"disabled button", s.disabled_text, s.button_face},
        {"selection", s.selection_text, s.selection},
    };
    for (const auto& p : pairs) EXPECT_GE(contrast_ratio(p.text, p.background), 4.5) << p.what;
    // The header band keeps its design colours.
    EXPECT_EQ(hex(s.header_band), "#3498db");
    EXPECT_EQ(hex(s.title), "#ffffff");
    EXPECT_EQ(hex(s.subtitle), "#ecf0f1");
    EXPECT_EQ(hex(s.window), kWindowBackground);
}

// A dark system with every colour different, so each field shows where it came from.
constexpr SystemColours kDarkSystem{
    .window = {1, 1, 1},
    .window_text = {250, 250, 250},
    .button_face = {2, 2, 2},
    .button_text = {251, 251, 251},
    .highlight = {3, 3, 200},
    .highlight_text = {252, 252, 252},
    .gray_text = {128, 128, 129},
};

// All sixteen scheme colours are compared with all seven system colours; since kDarkSystem matches
// none of the light scheme's values, any system colour that leaks through fails the check.
TEST(Look, WithoutHighContrastNoSystemColourComesThrough) {
    const Scheme s = choose_scheme(false, kDarkSystem);
    const Rgb all[] = {s.window,        s.text,        s.card_title,       s.section,       s.header_band,
                       s.title,         s.subtitle,    s.entry_background, s.entry_text,    s.report_background,
                       s.report_text,   s.button_face, s.button_text,      s.disabled_text, s.selection,
                       s.selection_text};
    const Rgb system[] = {kDarkSystem.window,      kDarkSystem.window_text, kDarkSystem.button_face,
                          kDarkSystem.button_text, kDarkSystem.highlight,   kDarkSystem.highlight_text,
                          kDarkSystem.gray_text};
    for (Rgb c : all)
        for (Rgb sys : system) EXPECT_NE(c, sys) << hex(c);
    // Without high contrast the chosen scheme takes the light scheme's text and window colours.
    EXPECT_EQ(s.text, kLightScheme.text);
    EXPECT_EQ(s.window, kLightScheme.window);
}

// Under high contrast each scheme field takes a fixed system colour. The window and the button
// face both take the system's button face, while the entry and the report take the system's window
// colour.
TEST(Look, UnderHighContrastEveryColourIsTheSystems) {
    const Scheme s = choose_scheme(true, kDarkSystem);
    const SystemColours& y = kDarkSystem;
    const struct {
        const char* what;
        Rgb got, want;
    } cases[] = {
        {"window", s.window, y.button_face},           {"text", s.text, y.button_text},
        {"card title", s.card_title, y.button_text},   {"section", s.section, y.button_text},
        {"header band", s.header_band, y.highlight},   {"title", s.title, y.highlight_text},
        {"subtitle", s.subtitle, y.highlight_text},    {"entry", s.entry_background, y.window},
        {"entry text", s.entry_text, y.window_text},   {"report", s.report_background, y.window},
        {"report text", s.report_text, y.window_text}, {"button face", s.button_face, y.button_face},
        {"button text", s.button_text, y.button_text}, {"disabled", s.disabled_text, y.gray_text},
        {"selection", s.selection, y.highlight},       {"selection text", s.selection_text, y.highlight_text},
    };
    // The colours are compared as hex text, so a failure prints a readable colour for the field
    // named.
    for (const auto& c : cases) EXPECT_EQ(hex(c.got), hex(c.want)) << c.what;
}

}  // namespace
}  // namespace quorvel::shell
