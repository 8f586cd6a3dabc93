// The controls of the main window, their layout, and the main window's
// message handling. Their fonts and colours come from win32_resources.cpp.
//
// All controls are children of the main window, as in a dialog: the cards
// (group boxes) and the header band sit below the controls they frame in
// the z-order, and the dialog manager moves the focus between the controls
// with Tab in the order they were created.
#include <windows.h>

#include <commctrl.h>
#include <oleacc.h>
#include <shellapi.h>

#include <stdexcept>

#include "shell/look.h"
#include "shell/texts.h"
#include "shell/win32/win32_resources.h"
#include "shell/win32/win32_view.h"
#include "shell/window.h"

namespace quorvel::shell::win32 {
namespace {

// The report keeps Tab for moving on and leaves Escape alone: a multi-line
// edit in dialog mode takes every key, and on Escape it would post WM_CLOSE
// to its parent, closing the program's window.
LRESULT CALLBACK report_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, UINT_PTR, DWORD_PTR) {
    switch (message) {
        case WM_GETDLGCODE: {
            LRESULT code = ::DefSubclassProc(hwnd, message, wparam, lparam);
            const MSG* msg = reinterpret_cast<const MSG*>(lparam);
            if (msg && msg->message == WM_KEYDOWN && (msg->wParam == VK_TAB || msg->wParam == VK_ESCAPE))
                code &= ~(DLGC_WANTALLKEYS | DLGC_WANTTAB);
            return code;
        }
        case WM_KEYDOWN:
            if (wparam == VK_ESCAPE) return 0;
            break;
        case WM_CHAR:
            if (wparam == VK_ESCAPE) return 0;
            break;
        default: break;
    }
    return ::DefSubclassProc(hwnd, message, wparam, lparam);
}

// Names `control` for assistive tools, whatever label precedes it: an
// annotation that the system's accessibility layer reads in place of the
// name it would guess. Best effort: without COM or the service the guessed
// name stays.
void name_for_assistive_tools(HWND control, const std::string& name) {
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    IAccPropServices* props = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                     reinterpret_cast<void**>(&props)))) {
        props->SetHwndPropStr(control, static_cast<DWORD>(OBJID_CLIENT), CHILDID_SELF, PROPID_ACC_NAME,
                              widen(name).c_str());
        props->Release();
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
}

// The first file or folder of a drop, in UTF-8; empty when there is none.
std::string first_dropped(HDROP drop) {
    const UINT length = ::DragQueryFileW(drop, 0, nullptr, 0);
    if (length == 0) return {};
    std::wstring path(length + 1, L'\0');
    path.resize(::DragQueryFileW(drop, 0, path.data(), length + 1));
    return narrow(path);
}

struct TextMeasure {
    HDC dc;
    explicit TextMeasure(HWND hwnd) : dc(::GetDC(hwnd)), hwnd_(hwnd) {}
    ~TextMeasure() { ::ReleaseDC(hwnd_, dc); }
    TextMeasure(const TextMeasure&) = delete;
    TextMeasure& operator=(const TextMeasure&) = delete;

    TEXTMETRICW metrics(HFONT font) const {
        ::SelectObject(dc, font);
        TEXTMETRICW tm{};
        ::GetTextMetricsW(dc, &tm);
        return tm;
    }
    // The size of one line of `text`; an empty text is one empty line high.
    Size text(HFONT font, const std::wstring& text) const {
        const TEXTMETRICW tm = metrics(font);
        SIZE s{0, 0};
        if (!text.empty()) ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &s);
        return {s.cx, std::max<int>(s.cy, tm.tmHeight)};
    }
    Size of_window(HFONT font, HWND control) const {
        std::wstring t(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
        t.resize(static_cast<std::size_t>(::GetWindowTextW(control, t.data(), static_cast<int>(t.size()))));
        return text(font, t);
    }

private:
    HWND hwnd_;
};

}  // namespace

HWND Win32View::add_control(const wchar_t* class_name, const std::string& role, const std::string& text, DWORD style,
                            DWORD ex_style) {
    const int id = kFirstRoleId + static_cast<int>(controls_.size());
    if (role_names().at(controls_.size()) != role) throw std::logic_error("controls out of order at " + role);
    // A size of its own until the first layout: wine's edit control never
    // returns from creation at zero width.
    HWND control = ::CreateWindowExW(
        ex_style, class_name, widen(text).c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style, 0, 0, 200, 40,
        hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ::GetModuleHandleW(nullptr), nullptr);
    if (!control) throw std::runtime_error("cannot create the control " + role);
    controls_.push_back(control);
    return control;
}

void Win32View::build(const Commands& commands) {
    if (!res_->styles_ready) prepare_styles();
    commands_ = commands;
    const DWORD label = SS_LEFT | SS_NOPREFIX;
    const DWORD button = BS_PUSHBUTTON | WS_TABSTOP;
    add_control(WC_STATICW, "header_frame", "", SS_LEFT);
    add_control(WC_STATICW, "title_label", kTitleText, label);
    add_control(WC_STATICW, "subtitle_label", kSubtitleText, label);
    add_control(WC_BUTTONW, "selection_card", kSelectionTitle, BS_GROUPBOX);
    add_control(WC_STATICW, "path_label", kPathLabelText, label);
    HWND entry = add_control(WC_EDITW, "file_entry", "", ES_AUTOHSCROLL | WS_TABSTOP, WS_EX_CLIENTEDGE);
    add_control(WC_BUTTONW, "browse_file_btn", kBrowseFileText, button);
    add_control(WC_BUTTONW, "browse_folder_btn", kBrowseFolderText, button);
    add_control(WC_BUTTONW, "check_btn", kCheckText, button);
    add_control(WC_BUTTONW, "results_frame", kResultsTitle, BS_GROUPBOX);
    add_control(WC_STATICW, "status_label", "", SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_ENDELLIPSIS);
    add_control(WC_STATICW, "timestamp_label", "", SS_RIGHT | SS_NOPREFIX);
    HWND report = add_control(WC_EDITW, "results_text", "",
                              ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL | WS_TABSTOP);
    HWND release = add_control(WC_BUTTONW, "release_btn", kReleaseText, button);
    add_control(WC_BUTTONW, "refresh_btn", kRefreshText, button);
    add_control(WC_BUTTONW, "clear_btn", kClearText, button);
    HWND close = add_control(WC_BUTTONW, "close_btn", kCloseHandlesText, button);
    // Shown only while an answer could miss what this account cannot see.
    ::ShowWindow(add_control(WC_BUTTONW, "inspect_btn", kInspectText, button), SW_HIDE);

    // Without a limit of their own, edit controls stop taking text at 32767
    // characters, and a long report would be cut off without a word.
    ::SendMessageW(entry, EM_SETLIMITTEXT, 0, 0);
    ::SendMessageW(report, EM_SETLIMITTEXT, 0, 0);
    ::SetWindowSubclass(report, report_proc, 1, 0);
    ::EnableWindow(release, FALSE);
    ::EnableWindow(close, FALSE);
    // The path label comes right before the entry, so it names the entry;
    // the report is named after its card, not after the time stamp before it.
    name_for_assistive_tools(entry, kPathLabelText);
    name_for_assistive_tools(report, kResultsTitle);
    // A file or folder dropped anywhere on the window is analysed.
    ::DragAcceptFiles(hwnd_, TRUE);
    for (Role frame : {header_frame, selection_card, results_frame}) {
        ::SetWindowPos(controls_[frame], HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    }
    apply_fonts();
    layout();
}

void Win32View::apply_fonts() {
    if (controls_.size() != role_count) return;
    const Fonts& f = res_->fonts;
    const HFONT fonts[role_count] = {f.base,   f.title, f.info,   f.base, f.header, f.entry,  f.action, f.action,
                                     f.action, f.base,  f.status, f.info, f.report, f.action, f.action, f.action};
    for (int i = 0; i < role_count; ++i) {
        ::SendMessageW(controls_[i], WM_SETFONT, reinterpret_cast<WPARAM>(fonts[i]), FALSE);
    }
    const int margin = scaled(Spacing::report_inset, static_cast<int>(dpi_));
    ::SendMessageW(controls_[results_text], EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(margin, margin));
}

LayoutMetrics Win32View::measure() const {
    const Fonts& f = res_->fonts;
    const int dpi = static_cast<int>(dpi_);
    TextMeasure m(hwnd_);
    LayoutMetrics lm;
    lm.dpi = dpi;
    lm.title = m.of_window(f.title, controls_[title_label]);
    lm.subtitle = m.of_window(f.info, controls_[subtitle_label]);
    lm.path_label = m.of_window(f.header, controls_[path_label]);
    lm.status = m.of_window(f.status, controls_[status_label]);
    lm.timestamp = m.of_window(f.info, controls_[timestamp_label]);
    lm.card_caption_h = m.text(f.base, L"").h;

    const TEXTMETRICW entry_tm = m.metrics(f.entry);
    lm.entry_h = entry_tm.tmHeight + 2 * (::GetSystemMetrics(SM_CYEDGE) + scaled(Spacing::entry_pad_y, dpi) / 2);
    lm.entry_w = entry_tm.tmAveCharWidth * kEntryChars + 2 * ::GetSystemMetrics(SM_CXEDGE);
    const TEXTMETRICW report_tm = m.metrics(f.report);
    const int inset = scaled(Spacing::report_inset, dpi);
    lm.report_h = report_tm.tmHeight * kReportLines + 2 * inset;
    lm.report_w = report_tm.tmAveCharWidth * kReportChars + 2 * inset + ::GetSystemMetrics(SM_CXVSCROLL);

    auto button_size = [&](Role role) {
        const Size t = m.of_window(f.action, controls_[role]);
        return Size{t.w + 2 * scaled(Spacing::button_pad_x, dpi), t.h + 2 * scaled(Spacing::button_pad_y, dpi)};
    };
    lm.browse_buttons = {button_size(browse_file_btn), button_size(browse_folder_btn), button_size(check_btn)};
    lm.action_buttons = {button_size(release_btn), button_size(refresh_btn), button_size(clear_btn),
                         button_size(close_btn), button_size(inspect_btn)};
    lm.inspect_shown = inspect_visible();
    return lm;
}

void Win32View::layout() {
    if (controls_.size() != role_count || !hwnd_) return;
    RECT client{};
    ::GetClientRect(hwnd_, &client);
    const LayoutRects r = compute_layout(client.right, client.bottom, measure());
    const Rect rects[role_count] = {r.header,
                                    r.title,
                                    r.subtitle,
                                    r.selection,
                                    r.path_label,
                                    r.entry,
                                    r.browse_buttons[0],
                                    r.browse_buttons[1],
                                    r.browse_buttons[2],
                                    r.results,
                                    r.status,
                                    r.timestamp,
                                    r.report,
                                    r.action_buttons[0],
                                    r.action_buttons[1],
                                    r.action_buttons[2],
                                    r.action_buttons[3],
                                    r.action_buttons[4]};
    HDWP batch = ::BeginDeferWindowPos(role_count);
    for (int i = 0; i < role_count; ++i) {
        const Rect& rc = rects[i];
        if (batch) {
            batch =
                ::DeferWindowPos(batch, controls_[i], nullptr, rc.x, rc.y, rc.w, rc.h, SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            ::MoveWindow(controls_[i], rc.x, rc.y, rc.w, rc.h, TRUE);
        }
    }
    if (batch) ::EndDeferWindowPos(batch);
    // The edit control resets its text rectangle when resized; put the
    // report's inset back above and below the text.
    RECT text{};
    ::GetClientRect(controls_[results_text], &text);
    const int inset = scaled(Spacing::report_inset, static_cast<int>(dpi_));
    text.top += inset;
    text.bottom -= inset;
    text.left += inset;
    text.right -= inset;
    ::SendMessageW(controls_[results_text], EM_SETRECTNP, 0, reinterpret_cast<LPARAM>(&text));
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

void Win32View::command(WORD id) {
    const int role = id - kFirstRoleId;
    const std::function<void()>* fn = nullptr;
    switch (role) {
        case browse_file_btn: fn = &commands_.browse_file; break;
        case browse_folder_btn: fn = &commands_.browse_folder; break;
        case check_btn:
        case refresh_btn: fn = &commands_.check_file_lock; break;
        case release_btn: fn = &commands_.release_lock; break;
        case clear_btn: fn = &commands_.clear_results; break;
        case close_btn: fn = &commands_.close_handles; break;
        case inspect_btn: fn = &commands_.inspect_as_admin; break;
        default: return;
    }
    if (*fn) run_guarded(role_names()[static_cast<std::size_t>(role)].c_str(), *fn);
}

LRESULT Win32View::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case kRunPostedMessage: run_posted(); return 0;
        case WM_SIZE: layout(); return 0;
        case WM_ERASEBKGND: {
            RECT rc{};
            ::GetClientRect(hwnd_, &rc);
            ::FillRect(reinterpret_cast<HDC>(wparam), &rc, res_->window_brush);
            return 1;
        }
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT: {
            // Every control in the window's own colours (or, under high
            // contrast, the system's): never the system's text colour on the
            // window's own background.
            const HDC dc = reinterpret_cast<HDC>(wparam);
            const ControlColours c = res_->colours_of(::GetDlgCtrlID(reinterpret_cast<HWND>(lparam)) - kFirstRoleId);
            ::SetTextColor(dc, c.text);
            ::SetBkColor(dc, c.background);
            return reinterpret_cast<LRESULT>(c.brush);
        }
        case WM_SYSCOLORCHANGE:
        case WM_THEMECHANGED:
            res_->choose_colours();
            ::InvalidateRect(hwnd_, nullptr, TRUE);
            break;
        case WM_SETTINGCHANGE:
            if (wparam == SPI_SETHIGHCONTRAST) {
                res_->choose_colours();
                ::InvalidateRect(hwnd_, nullptr, TRUE);
            }
            break;
        case WM_COMMAND:
            // Buttons only: IDOK and IDCANCEL from Enter and Escape, and the
            // notifications of the edit controls, do nothing.
            if (HIWORD(wparam) == BN_CLICKED && lparam != 0) command(LOWORD(wparam));
            return 0;
        case WM_DROPFILES: {
            const HDROP drop = reinterpret_cast<HDROP>(wparam);
            const std::string path = first_dropped(drop);
            ::DragFinish(drop);
            if (!path.empty() && commands_.open_target)
                run_guarded("open_target", [this, &path] { commands_.open_target(path); });
            return 0;
        }
        case WM_GETMINMAXINFO:
            if (controls_.size() == role_count && res_->styles_ready) {
                const Size min = minimum_client_size(measure());
                RECT rc{0, 0, min.w, min.h};
                ::AdjustWindowRectEx(&rc, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE, 0);
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize = {rc.right - rc.left, rc.bottom - rc.top};
                return 0;
            }
            break;
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wparam);
            res_->fonts.create(dpi_);
            apply_fonts();
            const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                           suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            layout();
            return 0;
        }
        case WM_DESTROY: {
            // Callbacks still queued are dropped here, outside the lock.
            const PostedCallbacks dropped = posted_->close();
            if (running_) ::PostQuitMessage(0);
            return 0;
        }
        default: break;
    }
    return ::DefWindowProcW(hwnd_, message, wparam, lparam);
}

LRESULT CALLBACK main_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* view = static_cast<Win32View*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        view->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    }
    auto* view = reinterpret_cast<Win32View*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!view) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        view->hwnd_ = nullptr;
        for (HWND& c : view->controls_) c = nullptr;
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    return view->handle(message, wparam, lparam);
}

}  // namespace quorvel::shell::win32
