#include "shell/win32/win32_view.h"

#include <commctrl.h>
#include <objbase.h>

#include <stdexcept>

#include "shell/look.h"
#include "shell/texts.h"
#include "shell/win32/win32_resources.h"
#include "shell/window.h"

namespace quorvel::shell::win32 {
namespace {

constexpr wchar_t kMainClass[] = L"QuorvelMainWindow";

template <typename Fn>
Fn user32_function(const char* name) {
    // Functions of newer Windows versions, looked up so that the program
    // still starts where they are missing.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name)));
}

void register_main_class() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    if (::GetClassInfoExW(::GetModuleHandleW(nullptr), kMainClass, &wc)) return;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = main_window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    // The window keeps the system's default application icon; the program's
    // own icon is the executable's resource, for the shell to show.
    wc.hIcon = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512));      // IDI_APPLICATION
    wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = kMainClass;
    if (!::RegisterClassExW(&wc)) throw std::runtime_error("cannot register the main window class");
}

int text_length(HWND hwnd) { return hwnd ? ::GetWindowTextLengthW(hwnd) : 0; }

std::wstring window_text(HWND hwnd) {
    std::wstring text(static_cast<std::size_t>(text_length(hwnd)) + 1, L'\0');
    const int n = hwnd ? ::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size())) : 0;
    text.resize(static_cast<std::size_t>(n));
    return text;
}

}  // namespace

const std::vector<std::string>& role_names() {
    static const std::vector<std::string> names = {
        "header_frame",    "title_label",       "subtitle_label", "selection_card", "path_label",   "file_entry",
        "browse_file_btn", "browse_folder_btn", "check_btn",      "results_frame",  "status_label", "timestamp_label",
        "results_text",    "release_btn",       "refresh_btn",    "clear_btn",      "close_btn",    "inspect_btn",
    };
    return names;
}

std::string role_of(HWND control) {
    const int index = ::GetDlgCtrlID(control) - kFirstRoleId;
    if (index < 0 || index >= static_cast<int>(role_names().size())) return {};
    return role_names()[static_cast<std::size_t>(index)];
}

void enable_dpi_awareness() {
    using SetContext = BOOL(WINAPI*)(HANDLE);
    if (auto set_context = user32_function<SetContext>("SetProcessDpiAwarenessContext")) {
        // Per-monitor v2, else per-monitor (v1): the handles are these fixed values.
        if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4)))) return;
        if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3)))) return;
    }
    ::SetProcessDPIAware();
}

UINT dpi_of(HWND hwnd) {
    using GetDpi = UINT(WINAPI*)(HWND);
    static const auto get_dpi = user32_function<GetDpi>("GetDpiForWindow");
    if (get_dpi && hwnd) {
        if (const UINT dpi = get_dpi(hwnd)) return dpi;
    }
    HDC dc = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

Win32View::Win32View() : posted_(std::make_shared<PostQueue>()), res_(std::make_unique<Resources>()) {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
    ::InitCommonControlsEx(&icc);
    register_main_class();
    hwnd_ = ::CreateWindowExW(0, kMainClass, L"", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
    if (!hwnd_)
        throw std::runtime_error("cannot create the main window (error " + std::to_string(::GetLastError()) + ")");
    dpi_ = dpi_of(hwnd_);
    posted_->use([this](PostedCallbacks& q) { q.target = hwnd_; });
}

Win32View::~Win32View() {
    if (hwnd_) ::DestroyWindow(hwnd_);  // WM_DESTROY closes the post queue
    res_->fonts.release();
}

void Win32View::set_window(const std::string& title, shell::Size size, const std::string& background) {
    ::SetWindowTextW(hwnd_, widen(title).c_str());
    res_->set_window_colour(parse_rgb(background));
    // The size is the client area's, as the window was designed at 96 DPI.
    RECT r{0, 0, scaled(size.width, static_cast<int>(dpi_)), scaled(size.height, static_cast<int>(dpi_))};
    ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE, 0);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::InvalidateRect(hwnd_, nullptr, TRUE);
}

void Win32View::prepare_styles() {
    res_->fonts.create(dpi_);
    res_->styles_ready = true;
}

HWND Win32View::control(const std::string& role) const {
    for (std::size_t i = 0; i < role_names().size() && i < controls_.size(); ++i) {
        if (role_names()[i] == role) return controls_[i];
    }
    return nullptr;
}

std::string Win32View::get_text(TextVar var) const {
    switch (var) {
        case TextVar::file_path: return narrow(window_text(controls_.at(file_entry)));
        case TextVar::lock_status: return narrow(window_text(controls_.at(status_label)));
        case TextVar::timestamp: return narrow(window_text(controls_.at(timestamp_label)));
    }
    return {};
}

void Win32View::set_text(TextVar var, const std::string& text) {
    switch (var) {
        case TextVar::file_path: ::SetWindowTextW(controls_.at(file_entry), widen(text).c_str()); return;
        case TextVar::lock_status:
            ::SetWindowTextW(controls_.at(status_label), widen(text).c_str());
            // Screen readers hear the new status: a verdict, a release's progress.
            ::NotifyWinEvent(EVENT_OBJECT_NAMECHANGE, controls_.at(status_label), OBJID_CLIENT, CHILDID_SELF);
            break;
        case TextVar::timestamp: ::SetWindowTextW(controls_.at(timestamp_label), widen(text).c_str()); break;
    }
    // The status line and the timestamp share a row: their widths follow the texts.
    layout();
}

void Win32View::clear_report() { ::SetWindowTextW(controls_.at(results_text), L""); }

void Win32View::append_report(const std::string& text) {
    // Inserting at the end moves the caret there and scrolls to it; the
    // report must stay where the user left it, so the selection and the
    // first visible line are put back afterwards.
    HWND edit = controls_.at(results_text);
    DWORD sel_start = 0, sel_end = 0;
    ::SendMessageW(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&sel_start), reinterpret_cast<LPARAM>(&sel_end));
    const LRESULT first_line = ::SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
    ::SendMessageW(edit, WM_SETREDRAW, FALSE, 0);
    const int end = text_length(edit);
    ::SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(end), static_cast<LPARAM>(end));
    const std::wstring control_text = to_control_text(text);
    ::SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(control_text.c_str()));
    ::SendMessageW(edit, EM_SETSEL, sel_start, sel_end);
    const LRESULT now_first = ::SendMessageW(edit, EM_GETFIRSTVISIBLELINE, 0, 0);
    ::SendMessageW(edit, EM_LINESCROLL, 0, first_line - now_first);
    ::SendMessageW(edit, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(edit, nullptr, TRUE);
}

std::string Win32View::report_text() const { return from_control_text(window_text(controls_.at(results_text))); }

void Win32View::set_release_enabled(bool enabled) { ::EnableWindow(controls_.at(release_btn), enabled ? TRUE : FALSE); }
void Win32View::set_inspect_visible(bool visible) {
    ::ShowWindow(controls_.at(inspect_btn), visible ? SW_SHOWNA : SW_HIDE);
    layout();  // it takes a place in the action row only while shown
}
bool Win32View::inspect_visible() const {
    return (::GetWindowLongPtrW(controls_.at(inspect_btn), GWL_STYLE) & WS_VISIBLE) != 0;
}

bool Win32View::release_enabled() const { return ::IsWindowEnabled(controls_.at(release_btn)) != FALSE; }
void Win32View::set_close_handles_enabled(bool enabled) {
    ::EnableWindow(controls_.at(close_btn), enabled ? TRUE : FALSE);
}
bool Win32View::close_handles_enabled() const { return ::IsWindowEnabled(controls_.at(close_btn)) != FALSE; }

namespace {
constexpr Role kCommandButtons[] = {browse_file_btn, browse_folder_btn, check_btn, refresh_btn, clear_btn};
}  // namespace

void Win32View::set_commands_enabled(bool enabled) {
    for (const Role id : kCommandButtons) ::EnableWindow(controls_.at(id), enabled ? TRUE : FALSE);
}
bool Win32View::commands_enabled() const {
    for (const Role id : kCommandButtons)
        if (!::IsWindowEnabled(controls_.at(id))) return false;
    return true;
}

void Win32View::focus(Control control) {
    if (HWND button = this->control(control_name(control))) ::SetFocus(button);
}

void Win32View::post(std::function<void()> callback) {
    posted_->use([&](PostedCallbacks& q) {
        if (q.target == nullptr) return;
        q.callbacks.push_back(std::move(callback));
        // One message per callback; the UI thread runs whatever is queued when
        // any of them arrives, so a message the system drops loses nothing.
        ::PostMessageW(q.target, kRunPostedMessage, 0, 0);
    });
}

void Win32View::run_posted() {
    for (;;) {
        std::function<void()> callback;
        posted_->use([&](PostedCallbacks& q) {
            if (q.callbacks.empty()) return;
            callback = std::move(q.callbacks.front());
            q.callbacks.pop_front();
        });
        if (!callback) return;
        run_guarded("posted callback", callback);
    }
}

void Win32View::finish_layout() { layout(); }

shell::Size Win32View::window_size() const {
    RECT r{};
    ::GetClientRect(hwnd_, &r);
    return {r.right - r.left, r.bottom - r.top};
}

shell::Size Win32View::screen_size() const {
    return {::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
}

void Win32View::place_window(Geometry geometry) {
    RECT r{0, 0, geometry.width, geometry.height};
    ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE, 0);
    ::SetWindowPos(hwnd_, nullptr, geometry.x, geometry.y, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32View::dispatch(MSG& msg) {
    // The dialog manager gives Tab and Shift+Tab between the controls; Enter
    // in the entry becomes IDOK, which no control answers to.
    if (hwnd_ && ::IsDialogMessageW(hwnd_, &msg)) {
        follow_focus();
        return;
    }
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
    follow_focus();
}

// The default-button outline says which button Enter presses. The dialog
// manager moves it only when Tab moves the focus; a click in the entry would
// leave it on the button Tab last reached, which Enter no longer presses. It
// follows the focus, whatever moved it: on the focused push button, on no
// other.
void Win32View::follow_focus() {
    const HWND focus = ::GetFocus();
    if (focus == focus_seen_) return;
    focus_seen_ = focus;
    for (HWND control : controls_) {
        const auto style = static_cast<DWORD>(::GetWindowLongPtrW(control, GWL_STYLE));
        const DWORD type = style & BS_TYPEMASK;
        wchar_t kind[16] = {};
        ::GetClassNameW(control, kind, 16);
        if (::lstrcmpiW(kind, WC_BUTTONW) != 0 || (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON)) continue;
        const DWORD wanted = control == focus ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if (type != wanted) ::SendMessageW(control, BM_SETSTYLE, wanted, TRUE);
    }
}

void Win32View::run() {
    if (!hwnd_) return;
    ::ShowWindow(hwnd_, SW_SHOW);
    ::UpdateWindow(hwnd_);
    ::SetFocus(controls_.empty() ? hwnd_ : controls_[file_entry]);
    running_ = true;
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) dispatch(msg);
    running_ = false;
}

}  // namespace quorvel::shell::win32
