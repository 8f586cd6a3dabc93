// A recording view for testing Quorvel's commands without a toolkit.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell/view.h"

namespace quorvel::testing {

struct Box {
    std::string kind;  // "error", "info", "warning", "question"
    std::string title;
    std::string text;
};

class FakeView : public shell::View {
public:
    void set_window(const std::string& t, shell::Size size, const std::string& bg) override;
    void prepare_styles() override { ++styles_calls; }
    void set_inspect_visible(bool visible) override { inspect = visible; }
    bool inspect_visible() const override { return inspect; }
    bool inspect = false;

    // Like the real windows, the fake guards each command it hands out.
    void build(const shell::Commands& c) override;

    std::string get_text(shell::TextVar var) const override;
    void set_text(shell::TextVar var, const std::string& text) override;

    void clear_report() override { report.clear(); }
    void append_report(const std::string& text) override { report += text; }
    std::string report_text() const override { return report; }

    void set_release_enabled(bool enabled) override { release = enabled; }
    bool release_enabled() const override { return release; }
    void set_close_handles_enabled(bool enabled) override { close_handles = enabled; }
    bool close_handles_enabled() const override { return close_handles; }
    bool close_handles = false;
    void set_commands_enabled(bool enabled) override { commands_on = enabled; }
    void focus(Control control) override { focused.push_back(control); }
    bool commands_enabled() const override { return commands_on; }

    void show_error(const std::string& title, const std::string& text) override;
    void show_info(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;

    std::string ask_open_file(const std::string& title, const std::vector<shell::FileFilter>& filters) override;
    std::string ask_directory(const std::string& title) override;

    void post(std::function<void()> callback) override;

    void finish_layout() override {}
    shell::Size window_size() const override { return {width, height}; }
    shell::Size screen_size() const override { return {screen_w, screen_h}; }
    void place_window(shell::Geometry g) override { geometry = g; }
    void run() override {}

    // Runs posted callbacks until `condition` holds or the deadline passes.
    bool pump_until(const std::function<bool()>& condition, int deadline_ms = 20000);
    // Runs the callbacks posted so far.
    int pump();
    std::size_t pending() const;
    // How many callbacks were ever posted.
    std::size_t posted() const;

    // Recorded state.
    std::string title, background;
    shell::Geometry geometry;
    int width = 0, height = 0, screen_w = 1920, screen_h = 1080;
    int styles_calls = 0;
    shell::Commands commands;
    std::string file_path, lock_status, timestamp, report;
    std::vector<std::string> status_log;  // every status line shown, in order
    bool release = true;                  // a real button starts enabled until told otherwise
    bool commands_on = true;
    std::vector<Box> boxes;
    std::vector<Control> focused;  // every focus the window was asked to set

    // Scripted answers.
    bool answer_yes = false;
    std::function<void()> on_ask;  // runs while a question is open
    std::string next_file, next_directory;
    std::string file_dialog_title, directory_dialog_title;
    std::vector<shell::FileFilter> file_dialog_filters;
    int file_dialogs = 0, directory_dialogs = 0;

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::size_t posted_ = 0;
};

}  // namespace quorvel::testing
