// The release's yes/no question, the real dialog: No is the default and has
// the focus, Enter and Escape answer No, only Yes answers yes, and a list
// taller than the screen scrolls inside a dialog that fits it. A second
// thread plays the user while the dialog's own loop runs.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "shell/win32/win32_question.h"

namespace quorvel::testing {
namespace {

const wchar_t kTitle[] = L"Quorvel: Confirm Force Release";

struct Seen {
    bool no_has_focus = false;
    bool no_is_default = false;
    int dialog_height = 0, work_height = 0;
    LRESULT lines = 0;
    bool scrolls = false;
};

// Waits for the dialog, looks at it, then does `act` to it.
std::thread user(DWORD ui_thread, Seen& seen, std::function<void(HWND dialog)> act) {
    return std::thread([=, &seen] {
        // Our own thread's dialog: tests in other processes show theirs.
        HWND dialog = nullptr;
        for (int i = 0; i < 3000 && !dialog; ++i) {
            ::EnumThreadWindows(
                ui_thread,
                [](HWND w, LPARAM found) {
                    wchar_t cls[16] = {}, title[64] = {};
                    ::GetClassNameW(w, cls, 16);
                    ::GetWindowTextW(w, title, 64);
                    if (std::wstring(cls) != L"#32770" || std::wstring(title) != kTitle) return TRUE;
                    *reinterpret_cast<HWND*>(found) = w;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&dialog));
            if (!dialog) ::Sleep(10);
        }
        if (!dialog) return;
        // Shown once it has its text and its place.
        for (int i = 0; i < 500 && !::IsWindowVisible(dialog); ++i) ::Sleep(10);
        GUITHREADINFO info{sizeof info, 0, {}, {}, {}, {}, {}, {}, {}};
        for (int i = 0; i < 200 && !info.hwndFocus; ++i) {
            ::GetGUIThreadInfo(ui_thread, &info);
            if (!info.hwndFocus) ::Sleep(10);
        }
        seen.no_has_focus = info.hwndFocus == ::GetDlgItem(dialog, IDNO);
        seen.no_is_default = LOWORD(::SendMessageW(dialog, DM_GETDEFID, 0, 0)) == IDNO;
        RECT r{};
        ::GetWindowRect(dialog, &r);
        seen.dialog_height = r.bottom - r.top;
        MONITORINFO m{sizeof m, {}, {}, 0};
        ::GetMonitorInfoW(::MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &m);
        seen.work_height = m.rcWork.bottom - m.rcWork.top;
        HWND text = ::FindWindowExW(dialog, nullptr, L"Edit", nullptr);
        seen.lines = ::SendMessageW(text, EM_GETLINECOUNT, 0, 0);
        seen.scrolls = (::GetWindowLongPtrW(text, GWL_STYLE) & WS_VSCROLL) != 0;
        act(dialog);
    });
}

void press(HWND dialog, WPARAM key) {
    HWND target = ::GetDlgItem(dialog, IDNO);
    ::PostMessageW(target, WM_KEYDOWN, key, 0);
    ::PostMessageW(target, WM_KEYUP, key, 0);
}

TEST(Win32Question, NoIsTheDefaultEnterAndEscapeAnswerNoAndOnlyYesAnswersYes) {
    const struct {
        const char* label;
        std::function<void(HWND)> act;
        bool yes;
    } cases[] = {
        {"Enter", [](HWND d) { press(d, VK_RETURN); }, false},
        {"Escape", [](HWND d) { press(d, VK_ESCAPE); }, false},
        {"the close box", [](HWND d) { ::PostMessageW(d, WM_CLOSE, 0, 0); }, false},
        {"Yes", [](HWND d) { ::PostMessageW(d, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Seen seen;
        std::thread t = user(::GetCurrentThreadId(), seen, c.act);
        const bool yes = shell::win32::ask_question(nullptr, "Quorvel: Confirm Force Release",
                                                    "⚠️ WARNING: Force Release Operation\n\n• editor (PID: 7)");
        t.join();
        EXPECT_EQ(yes, c.yes);
        EXPECT_TRUE(seen.no_has_focus);
        EXPECT_TRUE(seen.no_is_default);
    }
}

TEST(Win32Question, AListTallerThanTheScreenScrollsInsideADialogThatFitsIt) {
    std::string text = "The following processes are locking the target:\n";
    for (int i = 0; i < 120; ++i)
        text += "\n• holder-" + std::to_string(i) + " (PID: " + std::to_string(1000 + i) + ")";
    Seen seen;
    std::thread t = user(::GetCurrentThreadId(), seen, [](HWND d) { press(d, VK_ESCAPE); });
    EXPECT_FALSE(shell::win32::ask_question(nullptr, "Quorvel: Confirm Force Release", text));
    t.join();
    ASSERT_GT(seen.work_height, 0);
    EXPECT_LE(seen.dialog_height, seen.work_height);
    EXPECT_GE(seen.lines, 121);
    EXPECT_TRUE(seen.scrolls);
}

}  // namespace
}  // namespace quorvel::testing
