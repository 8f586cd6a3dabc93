// A real Win32View with a real Quorvel on it. Message boxes and dialogs go to
// a recorder instead of a modal; the message loop is driven by pump_until.
#pragma once

// quorvel.h before <windows.h>: see src/platform/kernel32.h.
#include "report/reports.h"
#include "shell/texts.h"
#include "window/quorvel.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/win32/win32_view.h"

namespace quorvel::testing {

// The program quorvel.exe as CMake knows it; under wine a POSIX path is
// reached through drive Z:.
std::wstring program_path();

// The visible top-level window titled `title` that belongs to process `pid`.
HWND visible_window_of(DWORD pid, const std::wstring& title);

// The text of a control of another process (WM_GETTEXT crosses processes).
std::string text_of(HWND control);

// Runs the thread's messages until `condition` holds or `deadline` passes.
// Dispatches through `view` when given (dialog keys included).
bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline = std::chrono::seconds(30),
                shell::win32::Win32View* view = nullptr);

struct ChildControl {
    HWND hwnd = nullptr;
    std::string class_name;  // as the system reports it ("Button", "Edit", "Static")
    std::string text;
    std::string role;
    LONG_PTR style = 0;
};

// The children of `parent`, as EnumChildWindows lists them.
std::vector<ChildControl> child_controls(HWND parent);
const ChildControl* find_role(const std::vector<ChildControl>& controls, const std::string& role);

// The rectangle of `control` in its parent's client coordinates.
RECT rect_in_parent(HWND control);

class Win32GuiTest : public ::testing::Test {
protected:
    explicit Win32GuiTest(QuorvelServices services = QuorvelServices::system());
    ~Win32GuiTest() override;

    HWND control(const std::string& role) const { return view->control(role); }
    // Presses a button the way a click does: BN_CLICKED to the window.
    void click(const std::string& role);
    std::string report() const { return view->report_text(); }

    std::unique_ptr<shell::win32::Win32View> view;
    std::unique_ptr<Quorvel> app;
    std::vector<shell::DialogRequest> dialogs;
    shell::DialogAnswer answer;
};

}  // namespace quorvel::testing
