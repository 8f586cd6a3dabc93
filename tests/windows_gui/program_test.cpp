// The real quorvel.exe: it starts, shows its window with every control, and
// ends promptly when the window is closed; given a path, it analyses it.
#include "win32_gui_fixture.h"

#include "shell/texts.h"
#include "temp_dir.h"
#include "win_children.h"

namespace quorvel::testing {
namespace {

// Each program test starts the real program with CreateProcessW and talks to it only from outside,
// through its windows. The command line's first argument is the quoted program path, so a path
// with blanks stays one argument.
TEST(Win32Program, ShowsItsWindowAndEndsWhenItIsClosed) {
    const std::wstring program = program_path();
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command-line buffer, which is why it gets the writable
    // line.data() rather than a literal.
    ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << ::GetLastError();
    ::CloseHandle(pi.hThread);
    // Ender's destructor runs on every way out of the test, including an ASSERT that returns
    // early. A zero-timeout wait that times out means the program still runs, so it is terminated;
    // the handle is closed in every case, so no program is left behind.
    struct Ender {
        HANDLE process;
        ~Ender() {
            if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) ::TerminateProcess(process, 9);
            ::CloseHandle(process);
        }
    } ender{pi.hProcess};

    const std::wstring title = shell::win32::widen(shell::kWindowTitle);
    // Other window tests may run beside this one with windows of the same
    // title: look only among the started program's own windows.
    HWND window = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            // The lambda stores the handle it finds, so once wait_until succeeds, window holds the
            // program's main window.
            window = visible_window_of(pi.dwProcessId, title);
            return window != nullptr;
        },
        std::chrono::seconds(60)));

    const std::vector<ChildControl> controls = child_controls(window);
    // The child count must equal the number of role names the view knows, so a control added or
    // lost without updating the role table fails here.
    EXPECT_EQ(controls.size(), shell::win32::role_names().size());
    const std::pair<const char*, std::string> texts[] = {
        {"check_btn", shell::kCheckText},      {"release_btn", shell::kReleaseText},
        {"clear_btn", shell::kClearText},      {"selection_card", shell::kSelectionTitle},
        {"path_label", shell::kPathLabelText}, {"status_label", report::kStatusReady},
    };
    for (const auto& [role, text] : texts) {
        const ChildControl* c = find_role(controls, role);
        ASSERT_NE(c, nullptr) << role;
        EXPECT_EQ(c->text, text) << role;
    }
    // At start nothing has been analysed, so Force Release must be disabled.
    EXPECT_FALSE(::IsWindowEnabled(find_role(controls, "release_btn")->hwnd));

    // Centred on the screen by its client size, the frame's corner at the offsets.
    RECT client{};
    ::GetClientRect(window, &client);
    RECT frame{};
    ::GetWindowRect(window, &frame);
    const int sw = ::GetSystemMetrics(SM_CXSCREEN), sh = ::GetSystemMetrics(SM_CYSCREEN);
    // With a 1920×1080 screen and an 800×600 client area, the expected frame corner is (960−400,
    // 540−300) = (560, 240); integer division truncates odd sizes.
    EXPECT_EQ(frame.left, sw / 2 - client.right / 2);
    EXPECT_EQ(frame.top, sh / 2 - client.bottom / 2);

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
    // The exit code starts at 1, so a failed GetExitCodeProcess cannot pass as a clean exit of 0.
    DWORD code = 1;
    ::GetExitCodeProcess(pi.hProcess, &code);
    EXPECT_EQ(code, 0u);
}

TEST(Win32Program, StartedWithAPathAnalysesIt) {
    TempDir tmp;
    // A name outside the ANSI code page reaches the window whole only through
    // the UTF-16 command line.
    const std::string file = tmp.path() + "\\given \u00e9\u4e2d.txt";
    const HANDLE created = ::CreateFileW(widen(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    ::CloseHandle(created);
    const std::wstring program = program_path();
    // The file path is quoted as its own argument, so its blank keeps it one argument.
    std::wstring line = L"\"" + program + L"\" \"" + widen(file) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        << ::GetLastError();
    ::CloseHandle(pi.hThread);
    struct Ender {
        HANDLE process;
        ~Ender() {
            if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) ::TerminateProcess(process, 9);
            ::CloseHandle(process);
        }
    } ender{pi.hProcess};

    HWND window = nullptr;
    ASSERT_TRUE(wait_until(
        [&] {
            window = visible_window_of(pi.dwProcessId, shell::win32::widen(shell::kWindowTitle));
            return window != nullptr;
        },
        std::chrono::seconds(60)));
    const std::vector<ChildControl> controls = child_controls(window);
    const ChildControl* status = find_role(controls, "status_label");
    const ChildControl* entry = find_role(controls, "file_entry");
    const ChildControl* report_area = find_role(controls, "results_text");
    ASSERT_TRUE(status && entry && report_area);
    // The file's only handle was closed above, so the analysis should end with the status reading
    // unlocked.
    EXPECT_TRUE(wait_until([&] { return text_of(status->hwnd) == report::kStatusUnlocked; }, std::chrono::seconds(60)))
        << text_of(status->hwnd);
    EXPECT_EQ(text_of(entry->hwnd), file);
    std::string report_text = text_of(report_area->hwnd);
    // Read straight from the control with WM_GETTEXT, the report's lines end in "\r\n", unlike the
    // "\n" of the in-process report text.
    EXPECT_NE(report_text.find("Target: " + file + "\r\n"), std::string::npos) << report_text;

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    // An EXPECT lets the test finish. If the program has not ended, Ender terminates it.
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
}

}  // namespace
}  // namespace quorvel::testing
