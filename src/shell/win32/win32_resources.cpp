// Fonts, colours and brushes of the main window, from the window's look
// (shell/look.h).
#include "shell/win32/win32_resources.h"

#include <stdexcept>
#include <string>

namespace quorvel::shell::win32 {
namespace {

HFONT make_font(const FontSpec& spec, UINT dpi) {
    // Columns of the report line up only in a monospace font: where Consolas
    // is missing, the system falls back to another fixed-pitch one.
    const bool mono = std::string(spec.family) == kMonoFamily;
    // A fixed pitch tells the font mapper to choose another monospace face if the family is
    // missing.
    const BYTE pitch_and_family = mono ? FIXED_PITCH | FF_MODERN : DEFAULT_PITCH | FF_DONTCARE;
    // Each char of the family name becomes one wide char, so the name is read as plain ASCII.
    const std::wstring face(spec.family, spec.family + std::char_traits<char>::length(spec.family));
    // A negative height asks for the character height, not the cell height. For example, 9 points
    // at 96 DPI gives MulDiv(9, 96, 72) = 12, so the height passed is -12 pixels.
    const HFONT font = ::CreateFontW(
        -MulDiv(spec.points, static_cast<int>(dpi), 72), 0, 0, 0, spec.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
        DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, pitch_and_family, face.c_str());
    if (!font) throw std::runtime_error("cannot create the font");
    return font;
}

// Splits a COLORREF into its red, green and blue bytes.
Rgb rgb_of(COLORREF c) {
    return {static_cast<std::uint8_t>(GetRValue(c)), static_cast<std::uint8_t>(GetGValue(c)),
            static_cast<std::uint8_t>(GetBValue(c))};
}

}  // namespace

// Reads the colours the system uses now, which choose_scheme takes into account when high contrast
// is on.
SystemColours system_colours() {
    auto sys = [](int index) { return rgb_of(::GetSysColor(index)); };
    return {
        .window = sys(COLOR_WINDOW),
        .window_text = sys(COLOR_WINDOWTEXT),
        .button_face = sys(COLOR_BTNFACE),
        .button_text = sys(COLOR_BTNTEXT),
        .highlight = sys(COLOR_HIGHLIGHT),
        .highlight_text = sys(COLOR_HIGHLIGHTTEXT),
        .gray_text = sys(COLOR_GRAYTEXT),
    };
}

// True only when the query succeeds and the high-contrast flag is set. A failed call counts as no
// high contrast.
bool system_high_contrast() {
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    return ::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0) && (hc.dwFlags & HCF_HIGHCONTRASTON);
}

// Any fonts from an earlier DPI are deleted first, so making them again after a DPI change does
// not leak them. If one make_font call throws, the fonts made before it stay in their fields, and
// release or the destructor deletes them later.
void Fonts::create(UINT dpi) {
    release();
    base = make_font(font::caption, dpi);
    title = make_font(font::title, dpi);
    header = make_font(font::section, dpi);
    status = make_font(font::status, dpi);
    info = make_font(font::info, dpi);
    action = make_font(font::action, dpi);
    entry = make_font(font::entry, dpi);
    report = make_font(font::report, dpi);
}

// Each handle is set to null after it is deleted, so calling release again, or create after it,
// never deletes a font twice.
void Fonts::release() {
    for (HFONT* f : {&base, &title, &header, &status, &info, &action, &entry, &report}) {
        if (*f) ::DeleteObject(*f);
        *f = nullptr;
    }
}

Win32View::Resources::Resources() { choose_colours(); }

Win32View::Resources::~Resources() {
    fonts.release();
    free_brushes();
}

// The order matters: first the scheme, then the background the program chose, and only then the
// brushes, so the brushes match the final scheme.
void Win32View::Resources::choose_colours() {
    high_contrast = system_high_contrast();
    scheme = choose_scheme(high_contrast, system_colours());
    // A background the program set (set_window) stays, outside high contrast.
    if (!high_contrast) scheme.window = own_window;
    make_brushes();
}

// Under high contrast the colour is only stored. choose_colours applies it once high contrast is
// turned off.
void Win32View::Resources::set_window_colour(Rgb colour) {
    own_window = colour;
    if (high_contrast) return;
    scheme.window = colour;
    make_brushes();
}

// All four brushes are made again together, and the old ones are freed first.
void Win32View::Resources::make_brushes() {
    free_brushes();
    window_brush = ::CreateSolidBrush(colorref(scheme.window));
    header_brush = ::CreateSolidBrush(colorref(scheme.header_band));
    entry_brush = ::CreateSolidBrush(colorref(scheme.entry_background));
    report_brush = ::CreateSolidBrush(colorref(scheme.report_background));
}

void Win32View::Resources::free_brushes() {
    for (HBRUSH* b : {&window_brush, &header_brush, &entry_brush, &report_brush}) {
        if (*b) ::DeleteObject(*b);
        *b = nullptr;
    }
}

// Roles that are not listed here fall to the default case, including the status line and the
// timestamp. They get the plain text colour on the window background.
ControlColours Win32View::Resources::colours_of(int role) const {
    const Scheme& s = scheme;
    switch (role) {
        case header_frame:
        case subtitle_label: return {colorref(s.subtitle), colorref(s.header_band), header_brush};
        case title_label: return {colorref(s.title), colorref(s.header_band), header_brush};
        case path_label: return {colorref(s.section), colorref(s.window), window_brush};
        case selection_card:
        case results_frame: return {colorref(s.card_title), colorref(s.window), window_brush};
        case file_entry: return {colorref(s.entry_text), colorref(s.entry_background), entry_brush};
        case results_text: return {colorref(s.report_text), colorref(s.report_background), report_brush};
        case browse_file_btn:
        case browse_folder_btn:
        case check_btn:
        case release_btn:
        case refresh_btn:
        case clear_btn:
        case close_btn:
        case inspect_btn:
            // The brush paints around the button; the face is the system's
            // (or the visual style's) own.
            return {colorref(s.button_text), colorref(s.window), window_brush};
        default: return {colorref(s.text), colorref(s.window), window_brush};
    }
}

}  // namespace quorvel::shell::win32
