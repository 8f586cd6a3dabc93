// The yes/no question of a release: a dialog of our own, because a Yes/No
// message box answers Enter with Yes, ignores Escape and grows past the
// screen with a long list. Here No is the default button and has the focus,
// Escape (and the close box) answer No, and the text sits in a read-only
// edit control that scrolls once the dialog reaches the screen's height.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "shell/win32/win32_question.h"
#include "shell/win32/win32_view.h"

namespace quorvel::shell::win32 {
namespace {

constexpr int kTextId = 10;
constexpr int kIconId = 11;

// A dialog template in memory: WORDs, each item on a DWORD boundary.
class Template {
public:
    void word(WORD w) { data_.push_back(w); }
    void dword(DWORD d) {
        word(LOWORD(d));
        word(HIWORD(d));
    }
    void text(const std::wstring& s) {
        for (wchar_t c : s) word(static_cast<WORD>(c));
        word(0);
    }
    void align() {
        if (data_.size() % 2 != 0) word(0);
    }
    void item(DWORD style, WORD id, WORD atom, const std::wstring& title) {
        align();
        dword(style | WS_CHILD | WS_VISIBLE);
        dword(0);                             // extended style
        for (int i = 0; i < 4; ++i) word(0);  // placed in pixels when the dialog starts
        word(id);
        word(0xFFFF);
        word(atom);
        text(title);
        word(0);  // no creation data
    }
    const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(data_.data()); }

private:
    std::vector<WORD> data_;
};

struct Question {
    std::wstring text;
};

// Places the icon, the text and the buttons: the text as tall as it needs,
// the whole no taller than most of the screen (the text scrolls beyond).
void lay_out(HWND dialog, const std::wstring& text) {
    HDC screen = ::GetDC(dialog);
    const int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ::ReleaseDC(dialog, screen);
    const auto px = [dpi](int at96) { return ::MulDiv(at96, dpi > 0 ? dpi : 96, 96); };
    const int margin = px(12), icon = px(32), button_w = px(88), button_h = px(26), text_w = px(460);

    HWND edit = ::GetDlgItem(dialog, kTextId);
    HDC dc = ::GetDC(edit);
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(dialog, WM_GETFONT, 0, 0)));
    RECT measured{0, 0, text_w - px(20), 0};
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measured,
                DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(edit, dc);

    MONITORINFO monitor{sizeof monitor, {}, {}, 0};
    ::GetMonitorInfoW(::MonitorFromWindow(::GetParent(dialog) ? ::GetParent(dialog) : dialog, MONITOR_DEFAULTTONEAREST),
                      &monitor);
    const RECT work = monitor.rcWork;
    RECT frame{0, 0, 0, 0};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
    const int chrome_h = frame.bottom - frame.top, chrome_w = frame.right - frame.left;
    const int most = (work.bottom - work.top) * 9 / 10 - chrome_h;
    const int text_h = std::clamp(static_cast<int>(measured.bottom) + px(8), icon, most - 3 * margin - button_h);
    const int client_w = margin * 3 + icon + text_w, client_h = margin * 3 + text_h + button_h;

    ::MoveWindow(::GetDlgItem(dialog, kIconId), margin, margin, icon, icon, FALSE);
    ::MoveWindow(edit, margin * 2 + icon, margin, text_w, text_h, FALSE);
    const int buttons_y = margin * 2 + text_h;
    ::MoveWindow(::GetDlgItem(dialog, IDYES), client_w - margin - 2 * button_w - px(8), buttons_y, button_w, button_h,
                 FALSE);
    ::MoveWindow(::GetDlgItem(dialog, IDNO), client_w - margin - button_w, buttons_y, button_w, button_h, FALSE);

    // Centred over the window that asks, inside the work area.
    RECT owner{};
    if (HWND parent = ::GetParent(dialog)) ::GetWindowRect(parent, &owner);
    else owner = work;
    const int w = client_w + chrome_w, h = client_h + chrome_h;
    const int x = std::clamp(static_cast<int>((owner.left + owner.right - w) / 2), static_cast<int>(work.left),
                             std::max(static_cast<int>(work.left), static_cast<int>(work.right) - w));
    const int y = std::clamp(static_cast<int>((owner.top + owner.bottom - h) / 2), static_cast<int>(work.top),
                             std::max(static_cast<int>(work.top), static_cast<int>(work.bottom) - h));
    ::SetWindowPos(dialog, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CALLBACK question_proc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            const auto* q = reinterpret_cast<const Question*>(lparam);
            ::SetDlgItemTextW(dialog, kTextId, q->text.c_str());
            ::SendDlgItemMessageW(
                dialog, kIconId, STM_SETICON,
                reinterpret_cast<WPARAM>(::LoadIconW(nullptr, MAKEINTRESOURCEW(32514))),  // IDI_QUESTION
                0);
            lay_out(dialog, q->text);
            ::SendMessageW(dialog, DM_SETDEFID, IDNO, 0);
            ::SetFocus(::GetDlgItem(dialog, IDNO));
            return FALSE;  // the focus is set
        }
        case WM_COMMAND:
            switch (LOWORD(wparam)) {
                case IDYES: ::EndDialog(dialog, IDYES); return TRUE;
                case IDNO:
                case IDCANCEL: ::EndDialog(dialog, IDNO); return TRUE;  // Escape and the close box answer No
                default: break;
            }
            break;
        default: break;
    }
    return FALSE;
}

}  // namespace

bool ask_question(HWND owner, const std::string& title, const std::string& text) {
    Template t;
    t.dword(DS_SETFONT | DS_MODALFRAME | DS_SHELLFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU);
    t.dword(0);
    t.word(4);  // items
    for (int i = 0; i < 4; ++i) t.word(0);
    t.word(0);  // no menu
    t.word(0);  // the dialog class
    t.text(widen(title));
    t.word(9);
    t.text(L"MS Shell Dlg 2");
    t.item(SS_ICON, kIconId, 0x0082, L"");
    t.item(ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | WS_VSCROLL | WS_TABSTOP, kTextId, 0x0081, L"");
    t.item(BS_PUSHBUTTON | WS_TABSTOP | WS_GROUP, IDYES, 0x0080, L"&Yes");
    t.item(BS_DEFPUSHBUTTON | WS_TABSTOP, IDNO, 0x0080, L"&No");
    Question q{to_control_text(text)};
    const INT_PTR answer = ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), t.get(), owner, question_proc,
                                                     reinterpret_cast<LPARAM>(&q));
    return answer == IDYES;
}

}  // namespace quorvel::shell::win32
