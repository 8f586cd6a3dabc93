// What Quorvel needs from a window. One implementation per toolkit (Qt on
// Linux, native Win32 on Windows) and a recording fake for the tests.
//
// Everything here is called on the UI thread, except post(), which any
// thread may call.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quorvel::shell {

// A window's place and size in pixels: the top-left corner of its frame,
// and the size of its client area.
struct Geometry {
    int x = 0, y = 0;
    int width = 0, height = 0;
};

struct Size {
    int width = 0, height = 0;
};

// The three bound text values.
enum class TextVar { file_path, lock_status, timestamp };

// The commands the buttons call.
struct Commands {
    std::function<void()> browse_file;
    std::function<void()> browse_folder;
    std::function<void()> check_file_lock;
    std::function<void()> release_lock;
    std::function<void()> clear_results;
    // Close the holders' handles, leaving them running (where the system can).
    std::function<void()> close_handles;
    // Look again with administrator rights (shown only when it may help).
    std::function<void()> inspect_as_admin;
    // A file or folder dropped on the window: analyse it as if typed.
    std::function<void(const std::string&)> open_target;
};

struct FileFilter {
    std::string name;
    std::string patterns;  // "*.doc;*.pdf"
};

class View {
public:
    virtual ~View() = default;

    // Construction, in the order Quorvel calls them: the window's title,
    // client size and background colour ("#rrggbb"); the fonts and colours of
    // the window's text roles; the controls, wired to `commands`.
    virtual void set_window(const std::string& title, Size size, const std::string& background) = 0;
    virtual void prepare_styles() = 0;
    virtual void build(const Commands& commands) = 0;

    // Bound text values: reading returns what the widget shows.
    virtual std::string get_text(TextVar var) const = 0;
    virtual void set_text(TextVar var, const std::string& text) = 0;

    // The report area.
    virtual void clear_report() = 0;
    virtual void append_report(const std::string& text) = 0;
    virtual std::string report_text() const = 0;

    // The Force Release button.
    virtual void set_release_enabled(bool enabled) = 0;
    virtual bool release_enabled() const = 0;

    // The Close Handles button, enabled exactly when Force Release is. Only
    // a window for a system that can close another process's handles
    // (Windows) has one.
    virtual void set_close_handles_enabled(bool /*enabled*/) {}
    virtual bool close_handles_enabled() const { return false; }

    // The Inspect as Administrator button, at the end of the action row:
    // shown only while an answer could miss what this account cannot see.
    virtual void set_inspect_visible(bool /*visible*/) {}
    virtual bool inspect_visible() const { return false; }

    // The commands that start an analysis or change the report: Browse (file
    // and folder), Analyze, Refresh and Clear Results. Disabled while a
    // release runs.
    virtual void set_commands_enabled(bool enabled) = 0;
    virtual bool commands_enabled() const = 0;

    // Puts the keyboard focus on a button (a window without it ignores it).
    enum class Control { analyze, release, close_handles, inspect };
    virtual void focus(Control /*control*/) {}
    // The object name of a control's button ("check_btn", "release_btn",
    // "close_btn", "inspect_btn"), as both windows name them.
    static const char* control_name(Control control) {
        switch (control) {
            case Control::release: return "release_btn";
            case Control::close_handles: return "close_btn";
            case Control::inspect: return "inspect_btn";
            case Control::analyze: break;
        }
        return "check_btn";
    }

    // Modal message boxes, owned by the window.
    virtual void show_error(const std::string& title, const std::string& text) = 0;
    virtual void show_info(const std::string& title, const std::string& text) = 0;
    virtual void show_warning(const std::string& title, const std::string& text) = 0;
    virtual bool ask_yes_no(const std::string& title, const std::string& text) = 0;

    // The system's dialogs; an empty result means cancel.
    virtual std::string ask_open_file(const std::string& title, const std::vector<FileFilter>& filters) = 0;
    virtual std::string ask_directory(const std::string& title) = 0;

    // Runs `callback` on the UI thread the next time the event loop gets to
    // it; callbacks run in the order posted. Safe from any thread.
    virtual void post(std::function<void()> callback) = 0;

    // Start-up: lay the controls out now, so that the sizes read next are
    // final; the client area's size and the primary screen's; place and size
    // the window (a window given less room than it asks for may be made that
    // small); show it and run the event loop until it is closed.
    virtual void finish_layout() = 0;
    virtual Size window_size() const = 0;
    virtual Size screen_size() const = 0;
    // The part of the primary screen a window may take (without the
    // desktop's panels), in the coordinates place_window uses.
    virtual Geometry work_area() const {
        const Size screen = screen_size();
        return {0, 0, screen.width, screen.height};
    }
    virtual void place_window(Geometry geometry) = 0;
    virtual void run() = 0;
};

}  // namespace quorvel::shell
