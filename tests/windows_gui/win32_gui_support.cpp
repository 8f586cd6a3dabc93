/*
 * Finds the built program and another process's window, reads control texts across processes, and
 * drives this thread's message loop until a condition holds. The fixture builds the view first and
 * routes every dialog request to a recorder that returns the preset answer. It then builds Quorvel
 * on that view, and teardown destroys them in reverse order. Tests set answer before an action and
 * read dialogs after it.
 */
#include "win32_gui_fixture.h"

#include "win_children.h"

namespace quorvel::testing {

std::wstring program_path() {
    std::string path = QUORVEL_PROGRAM;
    // For example, "/opt/b/quorvel.exe" becomes "Z:\opt\b\quorvel.exe"; a path like "C:/x/q.exe"
    // only has its slashes turned.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return widen(path);
}

HWND visible_window_of(DWORD pid, const std::wstring& title) {
    struct Search {
        DWORD pid;
        const std::wstring* title;
        HWND found;
    } search{pid, &title, nullptr};
    ::EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* s = reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            // The first window owned by pid that is visible and whose title matches wins. Titles
            // longer than 255 characters are cut by the 256-character buffer, so they never match.
            if (owner != s->pid || !::IsWindowVisible(hwnd)) return TRUE;
            wchar_t text[256] = {};
            ::GetWindowTextW(hwnd, text, 256);
            if (*s->title != text) return TRUE;
            s->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    // The result is nullptr when no window matches.
    return search.found;
}

std::string text_of(HWND control) {
    const LRESULT length = ::SendMessageW(control, WM_GETTEXTLENGTH, 0, 0);
    // One extra character for the terminator. For "Ready" the length is 5, the buffer holds 6,
    // WM_GETTEXT returns 5, and the string is cut back to 5 with no trailing NUL.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::SendMessageW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
    return narrow(text);
}

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                shell::win32::Win32View* view) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // Queued messages are drained before each check, so work they complete is seen. With 7 ms left
    // the wait is 7 ms; otherwise it is at most 20 ms. A zero deadline still drains and checks
    // once.
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (view) {
                view->dispatch(msg);
            } else {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
        }
        if (condition()) return true;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) return false;
        // Sleep until a message arrives or a short while passes: workers
        // post without a message of their own to wake us in some cases.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(std::min<long long>(left, 20)), QS_ALLINPUT);
    }
}

std::vector<ChildControl> child_controls(HWND parent) {
    std::vector<ChildControl> out;
    ::EnumChildWindows(
        parent,
        [](HWND hwnd, LPARAM param) -> BOOL {
            auto* list = reinterpret_cast<std::vector<ChildControl>*>(param);
            wchar_t class_name[64] = {};
            ::GetClassNameW(hwnd, class_name, 64);
            // The same length-plus-terminator sizing as text_of, trimmed to the count actually
            // copied.
            std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
            text.resize(static_cast<std::size_t>(::GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
            list->push_back({hwnd, shell::win32::narrow(class_name), shell::win32::narrow(text),
                             shell::win32::role_of(hwnd), ::GetWindowLongPtrW(hwnd, GWL_STYLE)});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&out));
    return out;
}

const ChildControl* find_role(const std::vector<ChildControl>& controls, const std::string& role) {
    for (const ChildControl& c : controls) {
        // Returns the first control with that role. The pointer is into the vector and is valid
        // only while it lives unchanged.
        if (c.role == role) return &c;
    }
    return nullptr;
}

RECT rect_in_parent(HWND control) {
    RECT r{};
    ::GetWindowRect(control, &r);
    ::MapWindowPoints(HWND_DESKTOP, ::GetParent(control), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

Win32GuiTest::Win32GuiTest(QuorvelServices services) : view(std::make_unique<shell::win32::Win32View>()) {
    // The answerer is installed before Quorvel exists, so even a dialog raised while it is built
    // is recorded and answered.
    view->set_dialog_answerer([this](const shell::DialogRequest& r) {
        dialogs.push_back(r);
        return answer;
    });
    app = std::make_unique<Quorvel>(*view, std::move(services));
    ::ShowWindow(view->window(), SW_SHOWNOACTIVATE);
    view->finish_layout();
}

Win32GuiTest::~Win32GuiTest() {
    // Quorvel was built on *view, so it is destroyed first and never outlives the view.
    app.reset();
    view.reset();
}

void Win32GuiTest::click(const std::string& role) {
    // What a mouse click on the button ends in; a disabled button takes none.
    HWND button = control(role);
    ASSERT_NE(button, nullptr) << role;
    // A disabled button is skipped silently, so a test that needs the click must check that the
    // button is enabled itself.
    if (!::IsWindowEnabled(button)) return;
    ::SendMessageW(::GetParent(button), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                   reinterpret_cast<LPARAM>(button));
}

}  // namespace quorvel::testing
