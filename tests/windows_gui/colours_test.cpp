// The colours each control of the native window is drawn in, as the main
// window answers WM_CTLCOLOR*: its own colours whatever the system's scheme,
// the system's under high contrast.
#include "win32_gui_fixture.h"

#include "shell/look.h"

namespace quorvel::testing {
namespace {

using shell::kLightScheme;
using shell::Rgb;

// A COLORREF holds red, green and blue in its low three bytes. The Get*Value macros take them out
// one by one.
Rgb rgb(COLORREF c) {
    return {static_cast<std::uint8_t>(GetRValue(c)), static_cast<std::uint8_t>(GetGValue(c)),
            static_cast<std::uint8_t>(GetBValue(c))};
}

// Holds the text and background colours the handler set on the DC, plus the colour of the brush it
// returned. The brush stays all zero when no solid brush came back.
struct Drawn {
    Rgb text, background, brush;
};

class Win32Colours : public Win32GuiTest {
protected:
    // What the window tells the control of `role` to draw with.
    Drawn drawn(const char* role, UINT message) const {
        // A fresh memory DC starts with default colours. Whatever differs afterwards was set by
        // the window's handler.
        HDC dc = ::CreateCompatibleDC(nullptr);
        const auto brush = reinterpret_cast<HBRUSH>(::SendMessageW(
            view->window(), message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control(role))));
        Drawn d{rgb(::GetTextColor(dc)), rgb(::GetBkColor(dc)), {}};
        LOGBRUSH lb{};
        // GetObjectW must fill the whole LOGBRUSH. Only then is the returned handle read as a
        // brush with a colour.
        if (brush && ::GetObjectW(brush, sizeof lb, &lb) == sizeof lb) d.brush = rgb(lb.lbColor);
        ::DeleteDC(dc);
        return d;
    }

    struct Case {
        const char* role;
        UINT message;
        Rgb text, background;
    };
    // Statics, edits and buttons each get their own WM_CTLCOLOR* message, so each case pairs a
    // role with the message its control kind sends.
    std::vector<Case> cases(const shell::Scheme& s) const {
        return {
            {"status_label", WM_CTLCOLORSTATIC, s.text, s.window},
            {"timestamp_label", WM_CTLCOLORSTATIC, s.text, s.window},
            {"path_label", WM_CTLCOLORSTATIC, s.section, s.window},
            {"selection_card", WM_CTLCOLORSTATIC, s.card_title, s.window},
            {"results_frame", WM_CTLCOLORSTATIC, s.card_title, s.window},
            {"title_label", WM_CTLCOLORSTATIC, s.title, s.header_band},
            {"subtitle_label", WM_CTLCOLORSTATIC, s.subtitle, s.header_band},
            {"file_entry", WM_CTLCOLOREDIT, s.entry_text, s.entry_background},
            {"results_text", WM_CTLCOLOREDIT, s.report_text, s.report_background},
            {"check_btn", WM_CTLCOLORBTN, s.button_text, s.window},
        };
    }
    void expect_scheme(const shell::Scheme& s) const {
        for (const Case& c : cases(s)) {
            SCOPED_TRACE(c.role);
            const Drawn d = drawn(c.role, c.message);
            // Colours are compared as hex strings, so a failure prints both colours readably.
            EXPECT_EQ(shell::hex(d.text), shell::hex(c.text));
            EXPECT_EQ(shell::hex(d.background), shell::hex(c.background));
            // The returned brush must paint the same colour as the DC background. Otherwise the
            // areas outside the text would differ.
            EXPECT_EQ(shell::hex(d.brush), shell::hex(c.background));
        }
    }
};

// The system's colours for the duration of a test, put back afterwards.
class SystemColoursFor {
public:
    // Each old colour is read before anything changes, and all of them are set in one SetSysColors
    // call. ok_ records whether that call succeeded.
    SystemColoursFor(std::initializer_list<std::pair<int, COLORREF>> colours) {
        for (const auto& [index, colour] : colours) {
            indices_.push_back(index);
            saved_.push_back(::GetSysColor(index));
            wanted_.push_back(colour);
        }
        ok_ = ::SetSysColors(static_cast<int>(indices_.size()), indices_.data(), wanted_.data()) != FALSE;
    }
    // Puts the saved colours back at the end of the test. This happens even when setting them
    // failed, in which case it writes back the same values.
    ~SystemColoursFor() { ::SetSysColors(static_cast<int>(indices_.size()), indices_.data(), saved_.data()); }
    bool ok() const { return ok_; }

private:
    std::vector<int> indices_;
    std::vector<COLORREF> saved_, wanted_;
    bool ok_ = false;
};

TEST_F(Win32Colours, ADarkSystemSchemeLeavesTheWindowsOwnColours) {
    ASSERT_FALSE(shell::win32::system_high_contrast()) << "the test machine runs in high contrast";
    expect_scheme(kLightScheme);
    // The system's text turns white on black, as a dark high-contrast theme
    // has it; without the high-contrast setting nothing of it shows.
    SystemColoursFor dark({{COLOR_WINDOWTEXT, RGB(255, 255, 255)},
                           {COLOR_BTNTEXT, RGB(255, 255, 255)},
                           {COLOR_WINDOW, RGB(0, 0, 0)},
                           {COLOR_BTNFACE, RGB(0, 0, 0)}});
    if (!dark.ok()) GTEST_SKIP() << "this system does not let a program set its colours";
    ::SendMessageW(view->window(), WM_SYSCOLORCHANGE, 0, 0);
    expect_scheme(kLightScheme);
    for (const Case& c : cases(kLightScheme)) {
        if (c.background == kLightScheme.header_band) continue;  // the band keeps its design colours
        // Each text must contrast with its background at 4.5:1 or more, the usual threshold for
        // normal-size text.
        EXPECT_GE(shell::contrast_ratio(drawn(c.role, c.message).text, drawn(c.role, c.message).background), 4.5)
            << c.role;
    }
}

TEST_F(Win32Colours, UnderHighContrastEveryControlTakesTheSystemsColours) {
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0));
    const DWORD saved_flags = hc.dwFlags;
    hc.dwFlags |= HCF_HIGHCONTRASTON;
    // With no default scheme named, only the on flag is changed.
    hc.lpszDefaultScheme = nullptr;
    if (!::SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof hc, &hc, 0) || !shell::win32::system_high_contrast())
        GTEST_SKIP() << "this system keeps no high-contrast setting a program may set (wine)";
    // The struct copies hc with the flag already on and is then given the old flags. Its
    // destructor therefore writes back the setting as it was, and it exists only once setting it
    // succeeded.
    struct Restore {
        HIGHCONTRASTW hc;
        ~Restore() { ::SystemParametersInfoW(SPI_SETHIGHCONTRAST, sizeof hc, &hc, 0); }
    } restore{hc};
    restore.hc.dwFlags = saved_flags;
    ::SendMessageW(view->window(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
    // The expected colours come from choose_scheme, told high contrast is on and given the
    // system's current colours.
    expect_scheme(shell::choose_scheme(true, shell::win32::system_colours()));
}

}  // namespace
}  // namespace quorvel::testing
