// The GDI objects and shared state behind Win32View: fonts of the named
// styles (made again when the window's DPI changes), brushes and colours
// (chosen again when the system's colours change), and the queue of posted
// callbacks. Private to the Win32 view's files.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <string>

#include "shell/close_guard.h"
#include "shell/look.h"
#include "shell/win32/win32_view.h"

namespace quorvel::shell::win32 {

// Roles, in the order of role_names(); a control's id is kFirstRoleId + role.
enum Role : int {
    header_frame,
    title_label,
    subtitle_label,
    selection_card,
    path_label,
    file_entry,
    browse_file_btn,
    browse_folder_btn,
    check_btn,
    results_frame,
    status_label,
    timestamp_label,
    results_text,
    release_btn,
    refresh_btn,
    clear_btn,
    close_btn,
    inspect_btn,
    role_count
};

// The private message that tells the UI thread to run posted callbacks.
inline constexpr UINT kRunPostedMessage = WM_APP + 1;

inline COLORREF colorref(Rgb c) { return RGB(c.r, c.g, c.b); }

// Every font of the window at one DPI, as shell/look.h gives them.
struct Fonts {
    HFONT base = nullptr;    // card captions: the system's message font, Segoe UI 9
    HFONT title = nullptr;   // the title in the header band: 16 bold
    HFONT header = nullptr;  // a heading inside a card: 12 bold
    HFONT status = nullptr;  // the lock status line: 11 bold
    HFONT info = nullptr;    // the subtitle and the timestamp: 10
    HFONT action = nullptr;  // every button, Force Release included: 10 bold
    HFONT entry = nullptr;   // the path entry: Consolas 10
    HFONT report = nullptr;  // the report: Consolas 9

    void create(UINT dpi);
    void release();
};

// The colour a control's text is drawn in, on what background, by the
// brush that paints that background.
struct ControlColours {
    COLORREF text = 0;
    COLORREF background = 0;
    HBRUSH brush = nullptr;
};

struct Win32View::Resources {
    Fonts fonts;
    bool high_contrast = false;
    Scheme scheme = kLightScheme;
    Rgb own_window = kLightScheme.window;  // the background set_window gave
    HBRUSH window_brush = nullptr;
    HBRUSH header_brush = nullptr;
    HBRUSH entry_brush = nullptr;
    HBRUSH report_brush = nullptr;
    bool styles_ready = false;

    Resources();
    ~Resources();
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;
    // Chooses the colours again (the system's, under high contrast) and
    // makes the brushes for them.
    void choose_colours();
    // The window's background, unless high contrast gives the system's.
    void set_window_colour(Rgb colour);
    // The colours of the control of `role`.
    ControlColours colours_of(int role) const;

private:
    void make_brushes();
    void free_brushes();
};

// Callbacks posted from any thread wait here until the UI thread runs them.
// The window closes the guard when it goes, so a late post finds nothing to
// post to.
struct PostedCallbacks {
    HWND target = nullptr;
    std::deque<std::function<void()>> callbacks;
};
struct Win32View::PostQueue : CloseGuard<PostedCallbacks> {
    using CloseGuard::CloseGuard;
};

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

// The window's DPI, where the system can tell it per window.
UINT dpi_of(HWND hwnd);

}  // namespace quorvel::shell::win32
