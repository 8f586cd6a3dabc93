// The native window as the system sees it: its controls, their classes and
// texts, the initial state, the layout rules and the dialog keys.
#include "win32_gui_fixture.h"

#include "report/reports.h"
#include "shell/texts.h"

namespace quorvel::testing {
namespace {

using Win32Window = Win32GuiTest;

TEST_F(Win32Window, ControlsClassesAndTextsFromTheRealWindow) {
    struct Expected {
        const char* role;
        const char* class_name;
        std::string text;
        bool visible = true;
    };
    const Expected expected[] = {
        {"header_frame", "Static", ""},
        {"title_label", "Static", "Quorvel Professional"},
        {"subtitle_label", "Static", "Advanced File & Folder Lock Manager"},
        {"selection_card", "Button", "Target Selection"},
        {"path_label", "Static", "File or Folder Path:"},
        {"file_entry", "Edit", ""},
        {"browse_file_btn", "Button", shell::kBrowseFileText},
        {"browse_folder_btn", "Button", shell::kBrowseFolderText},
        {"check_btn", "Button", shell::kCheckText},
        {"results_frame", "Button", "Lock Analysis Results"},
        {"status_label", "Static", report::kStatusReady},
        {"timestamp_label", "Static", ""},
        {"results_text", "Edit", ""},
        {"release_btn", "Button", shell::kReleaseText},
        {"refresh_btn", "Button", shell::kRefreshText},
        {"clear_btn", "Button", shell::kClearText},
        {"close_btn", "Button", "🔓 Close Handles"},
        // Offered only after an answer that could miss what this account cannot see.
        {"inspect_btn", "Button", "🛡️ Inspect as Administrator", false},
    };
    const std::vector<ChildControl> controls = child_controls(view->window());
    ASSERT_EQ(controls.size(), std::size(expected));
    for (const Expected& e : expected) {
        const ChildControl* c = find_role(controls, e.role);
        ASSERT_NE(c, nullptr) << e.role;
        EXPECT_EQ(c->class_name, e.class_name) << e.role;
        EXPECT_EQ(c->text, e.text) << e.role;
        EXPECT_EQ((c->style & WS_VISIBLE) != 0, e.visible) << e.role;
    }
    wchar_t title[128] = {};
    ::GetWindowTextW(view->window(), title, 128);
    EXPECT_EQ(shell::win32::narrow(title), shell::kWindowTitle);

    // The cards are group boxes; labels show '&' as it is; the report wraps
    // words, scrolls vertically and takes typing.
    for (const char* card : {"selection_card", "results_frame"})
        EXPECT_EQ(find_role(controls, card)->style & BS_TYPEMASK, BS_GROUPBOX) << card;
    EXPECT_TRUE(find_role(controls, "subtitle_label")->style & SS_NOPREFIX);
    const LONG_PTR report = find_role(controls, "results_text")->style;
    EXPECT_TRUE(report & ES_MULTILINE);
    EXPECT_TRUE(report & ES_AUTOVSCROLL);
    EXPECT_TRUE(report & WS_VSCROLL);
    EXPECT_FALSE(report & ES_AUTOHSCROLL);
    EXPECT_FALSE(report & ES_READONLY);
}

TEST_F(Win32Window, StartsReadyWithAnEmptyPanelAndForceReleaseDisabled) {
    EXPECT_EQ(view->get_text(shell::TextVar::lock_status), report::kStatusReady);
    EXPECT_EQ(view->get_text(shell::TextVar::timestamp), "");
    EXPECT_EQ(report(), "");
    EXPECT_FALSE(::IsWindowEnabled(control("release_btn")));
    EXPECT_FALSE(::IsWindowEnabled(control("close_btn")));
    for (const char* role : {"browse_file_btn", "browse_folder_btn", "check_btn", "refresh_btn", "clear_btn",
                             "file_entry", "results_text"})
        EXPECT_TRUE(::IsWindowEnabled(control(role))) << role;
    // Typing a path enables nothing.
    view->set_text(shell::TextVar::file_path, "C:\\windows");
    EXPECT_FALSE(view->release_enabled());
}

// The entry and the report ask for Consolas and, where it is missing, for
// any fixed-pitch font: the font the system gives them is monospace, so the
// report's "-" and "=" rules are equally wide.
TEST_F(Win32Window, EntryAndReportAskForConsolasAndGetAMonospaceFont) {
    for (const char* role : {"file_entry", "results_text"}) {
        const auto font = reinterpret_cast<HFONT>(::SendMessageW(control(role), WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr) << role;
        LOGFONTW requested{};
        ASSERT_EQ(::GetObjectW(font, sizeof requested, &requested), static_cast<int>(sizeof requested)) << role;
        EXPECT_EQ(std::wstring(requested.lfFaceName), L"Consolas") << role;
        EXPECT_EQ(requested.lfPitchAndFamily & 0x03, FIXED_PITCH) << role;
        EXPECT_EQ(requested.lfPitchAndFamily & 0xF0, FF_MODERN) << role;

        const HDC dc = ::GetDC(control(role));
        const HGDIOBJ old = ::SelectObject(dc, font);
        TEXTMETRICW tm{};
        ::GetTextMetricsW(dc, &tm);
        SIZE dashes{}, equals{}, thin{}, broad{};
        ::GetTextExtentPoint32W(dc, std::wstring(80, L'-').c_str(), 80, &dashes);
        ::GetTextExtentPoint32W(dc, std::wstring(80, L'=').c_str(), 80, &equals);
        ::GetTextExtentPoint32W(dc, L"iiiiiiiiii", 10, &thin);
        ::GetTextExtentPoint32W(dc, L"WWWWWWWWWW", 10, &broad);
        wchar_t face[LF_FACESIZE] = {};
        ::GetTextFaceW(dc, LF_FACESIZE, face);
        ::SelectObject(dc, old);
        ::ReleaseDC(control(role), dc);
        // Set in tmPitchAndFamily means variable pitch.
        EXPECT_EQ(tm.tmPitchAndFamily & TMPF_FIXED_PITCH, 0) << role << " got " << shell::win32::narrow(face);
        EXPECT_EQ(dashes.cx, equals.cx) << role << " got " << shell::win32::narrow(face);
        EXPECT_EQ(thin.cx, broad.cx) << role << " got " << shell::win32::narrow(face);
        EXPECT_GT(dashes.cx, 0) << role;
    }
}

TEST_F(Win32Window, ExtraWidthWidensTheCardsAndExtraHeightGoesToTheActionRow) {
    view->place_window({0, 0, 900, 700});
    ASSERT_EQ(view->window_size().width, 900);
    ASSERT_EQ(view->window_size().height, 700);
    const RECT entry = rect_in_parent(control("file_entry"));
    const RECT report = rect_in_parent(control("results_text"));
    const RECT refresh = rect_in_parent(control("refresh_btn"));
    const RECT card = rect_in_parent(control("results_frame"));
    // The action row's buttons sit centred between the report and the card's bottom padding.
    const int row_top = report.bottom + 10;
    const int row_bottom = card.bottom - 1 - 15;
    EXPECT_NEAR((refresh.top + refresh.bottom) / 2, (row_top + row_bottom) / 2, 1);

    // Within the screen: the system keeps a window no larger than the screen.
    view->place_window({0, 0, 950, 730});
    const RECT wide_entry = rect_in_parent(control("file_entry"));
    const RECT tall_report = rect_in_parent(control("results_text"));
    const RECT low_refresh = rect_in_parent(control("refresh_btn"));
    const RECT tall_card = rect_in_parent(control("results_frame"));
    EXPECT_EQ(wide_entry.right - wide_entry.left, entry.right - entry.left + 50);
    EXPECT_EQ(tall_report.bottom - tall_report.top, report.bottom - report.top);  // still 12 lines
    EXPECT_EQ(tall_report.right - tall_report.left, report.right - report.left + 50);
    EXPECT_EQ(tall_card.bottom - tall_card.top, card.bottom - card.top + 30);
    EXPECT_NEAR(low_refresh.top - refresh.top, 15, 1);  // centred: half the extra height
    EXPECT_EQ(low_refresh.bottom - low_refresh.top, refresh.bottom - refresh.top);
}

// The five action buttons all stay inside the results card, none over
// another, at the window's own size: Inspect as Administrator, when shown
// where the row has no room for it, goes onto a line of its own below.
TEST_F(Win32Window, ActionButtonsStayInTheCardAndApartWhetherInspectIsShownOrNot) {
    view->place_window({0, 0, 900, 700});
    const char* roles[] = {"release_btn", "refresh_btn", "clear_btn", "close_btn", "inspect_btn"};
    for (const bool shown : {false, true, false}) {
        view->set_inspect_visible(shown);
        EXPECT_EQ(view->inspect_visible(), shown);
        const RECT card = rect_in_parent(control("results_frame"));
        const RECT report_rect = rect_in_parent(control("results_text"));
        const std::size_t count = shown ? 5 : 4;
        for (std::size_t i = 0; i < count; ++i) {
            const RECT a = rect_in_parent(control(roles[i]));
            EXPECT_GE(a.left, card.left) << roles[i];
            EXPECT_LE(a.right, card.right) << roles[i];
            EXPECT_GT(a.top, report_rect.bottom) << roles[i];
            EXPECT_LT(a.bottom, card.bottom) << roles[i];
            for (std::size_t j = 0; j < i; ++j) {
                RECT overlap{};
                const RECT b = rect_in_parent(control(roles[j]));
                EXPECT_FALSE(::IntersectRect(&overlap, &a, &b)) << roles[i] << " over " << roles[j];
            }
        }
    }
}

TEST_F(Win32Window, PlaceWindowTakesNegativeOffsets) {
    view->place_window({-40, -30, 900, 700});
    RECT frame{};
    ::GetWindowRect(view->window(), &frame);
    EXPECT_EQ(frame.left, -40);
    EXPECT_EQ(frame.top, -30);
    EXPECT_EQ(view->window_size().width, 900);
    EXPECT_EQ(view->window_size().height, 700);
}

// Keys as the message loop sees them, through the dialog manager.
void press(shell::win32::Win32View& view, HWND target, WPARAM key) {
    ::PostMessageW(target, WM_KEYDOWN, key, 1);
    ::PostMessageW(target, WM_KEYUP, key, 0xC0000001);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) view.dispatch(msg);
}

TEST_F(Win32Window, EscapeInTheReportAndEnterInTheEntryDoNothing) {
    view->append_report("text\n");
    press(*view, control("results_text"), VK_ESCAPE);
    press(*view, control("file_entry"), VK_RETURN);
    ASSERT_TRUE(::IsWindow(view->window()));
    EXPECT_TRUE(::IsWindowVisible(view->window()));
    EXPECT_TRUE(dialogs.empty());
    EXPECT_EQ(view->get_text(shell::TextVar::lock_status), report::kStatusReady);
    EXPECT_EQ(report(), "text\n");
}

TEST_F(Win32Window, TabMovesFromTheEntryToTheFirstButton) {
    ::SetForegroundWindow(view->window());
    ::SetFocus(control("file_entry"));
    ASSERT_EQ(::GetFocus(), control("file_entry"));
    press(*view, control("file_entry"), VK_TAB);
    EXPECT_EQ(::GetFocus(), control("browse_file_btn"));
}

// The default-button outline is on the button Enter presses: it follows the
// focus whether Tab or a click moved it, and no button keeps it while the
// entry has the focus.
TEST_F(Win32Window, TheDefaultOutlineFollowsTheFocus) {
    const auto outlined = [&] {
        std::vector<std::string> out;
        for (const char* role : {"browse_file_btn", "browse_folder_btn", "check_btn", "release_btn", "refresh_btn",
                                 "clear_btn", "close_btn", "inspect_btn"})
            if ((::GetWindowLongPtrW(control(role), GWL_STYLE) & BS_TYPEMASK) == BS_DEFPUSHBUTTON) out.push_back(role);
        return out;
    };
    ::SetForegroundWindow(view->window());
    ::SetFocus(control("file_entry"));
    press(*view, control("file_entry"), VK_TAB);
    press(*view, control("browse_file_btn"), VK_TAB);
    ASSERT_EQ(::GetFocus(), control("browse_folder_btn"));
    EXPECT_EQ(outlined(), std::vector<std::string>{"browse_folder_btn"});

    // A click back in the entry.
    ::PostMessageW(control("file_entry"), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(4, 4));
    ::PostMessageW(control("file_entry"), WM_LBUTTONUP, 0, MAKELPARAM(4, 4));
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) view->dispatch(msg);
    ASSERT_EQ(::GetFocus(), control("file_entry"));
    EXPECT_EQ(outlined(), std::vector<std::string>{});

    press(*view, control("file_entry"), VK_TAB);
    ASSERT_EQ(::GetFocus(), control("browse_file_btn"));
    EXPECT_EQ(outlined(), std::vector<std::string>{"browse_file_btn"});
}

}  // namespace
}  // namespace quorvel::testing
