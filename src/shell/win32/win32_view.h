// The main window as native Win32 controls.
//
// Win32View creates the top-level window and its child controls and
// implements the view interface over them. Each control's id is kFirstRoleId
// plus the index of its role name (header_frame, file_entry, results_text,
// ...) in role_names(), so tests and tools can find it among the window's
// children.
//
// Message boxes and file dialogs go through DialogView (shell/dialogs.h).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/dialogs.h"
#include "shell/look.h"
#include "shell/win32/win32_layout.h"

namespace quorvel::shell::win32 {

// Control ids start above IDOK and IDCANCEL, which the dialog keys send.
inline constexpr int kFirstRoleId = 100;
const std::vector<std::string>& role_names();
// The role of a child window of the main window, or "" when it has none.
std::string role_of(HWND control);

// UTF-8 <-> UTF-16. Invalid UTF-8 becomes U+FFFD, as the system converts it.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// The multi-line edit control breaks lines at CR LF only: line feeds go in
// as CR LF and come back as line feeds. A CR of the text that is not part of
// a CR LF pair stays as it is.
std::wstring to_control_text(const std::string& utf8);
std::string from_control_text(const std::wstring& utf16);

// "All Files\0*.*\0Documents\0*.doc;*.docx;*.pdf;*.txt\0...\0\0": the
// patterns are already in the system's ';'-separated form.
std::wstring win32_filter_string(const std::vector<FileFilter>& filters);

// The start-up failure box of the program: "Quorvel Fatal Error" with
// startup_failure_text(what).
void show_startup_failure(const std::string& what, const DialogAnswerer& answerer = {});

// The system's colours now, and whether its high-contrast setting is on: the
// window then draws in those colours (choose_scheme) instead of its own.
SystemColours system_colours();
bool system_high_contrast();

// Asks for per-monitor DPI awareness where the system offers it, system DPI
// awareness otherwise. Call once, before the first window is created.
void enable_dpi_awareness();

class Win32View : public DialogView {
public:
    Win32View();
    ~Win32View() override;
    Win32View(const Win32View&) = delete;
    Win32View& operator=(const Win32View&) = delete;

    void set_window(const std::string& title, shell::Size size, const std::string& background) override;
    void prepare_styles() override;
    void build(const Commands& commands) override;

    std::string get_text(TextVar var) const override;
    void set_text(TextVar var, const std::string& text) override;

    void clear_report() override;
    void append_report(const std::string& text) override;
    std::string report_text() const override;

    void set_release_enabled(bool enabled) override;
    void set_inspect_visible(bool visible) override;
    bool inspect_visible() const override;
    bool release_enabled() const override;
    void set_close_handles_enabled(bool enabled) override;
    bool close_handles_enabled() const override;
    void set_commands_enabled(bool enabled) override;
    bool commands_enabled() const override;
    void focus(Control control) override;

    void post(std::function<void()> callback) override;

    void finish_layout() override;
    // The client area's size.
    shell::Size window_size() const override;
    shell::Size screen_size() const override;
    // The size is the client area's; x and y place the frame's top-left corner.
    void place_window(Geometry geometry) override;
    // Shows the window and runs the message loop until the window is closed.
    void run() override;

    // The top-level window; null once it has been destroyed.
    HWND window() const { return hwnd_; }
    // The control of that role, or null.
    HWND control(const std::string& role) const;
    // Dispatches one message the way run() does (dialog keys included).
    void dispatch(MSG& msg);

protected:
    DialogAnswer show_modal(const DialogRequest& request) override;

private:
    friend LRESULT CALLBACK main_window_proc(HWND, UINT, WPARAM, LPARAM);
    struct PostQueue;
    struct Resources;

    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    HWND add_control(const wchar_t* class_name, const std::string& role, const std::string& text, DWORD style,
                     DWORD ex_style = 0);
    void apply_fonts();
    LayoutMetrics measure() const;
    void layout();
    void run_posted();
    void command(WORD id);
    void follow_focus();

    HWND hwnd_ = nullptr;
    UINT dpi_ = 96;
    bool running_ = false;  // inside run(): closing the window ends the loop
    std::shared_ptr<PostQueue> posted_;
    std::unique_ptr<Resources> res_;
    Commands commands_;
    std::vector<HWND> controls_;  // indexed like role_names()
    HWND focus_seen_ = nullptr;   // the focus when the default outline was last set
};

}  // namespace quorvel::shell::win32
