/*
 * Records in public fields everything Quorvel's commands do to a view, and answers dialogs from
 * fields a test sets beforehand. build wraps each supplied command in shell::run_guarded, as the
 * real windows do. Callbacks posted from any thread wait in a mutex-guarded queue until the test's
 * thread runs them with pump or pump_until.
 */
#include "fake_view.h"

#include "shell/window.h"

#include <chrono>
#include <thread>

namespace quorvel::testing {

void FakeView::set_window(const std::string& t, shell::Size size, const std::string& bg) {
    title = t;
    width = size.width;
    height = size.height;
    background = bg;
}

std::string FakeView::get_text(shell::TextVar var) const {
    switch (var) {
        case shell::TextVar::file_path: return file_path;
        case shell::TextVar::lock_status: return lock_status;
        case shell::TextVar::timestamp: return timestamp;
    }
    // Reached only for a value outside the three cases, which reads as empty text.
    return {};
}

void FakeView::set_text(shell::TextVar var, const std::string& text) {
    switch (var) {
        case shell::TextVar::file_path: file_path = text; break;
        case shell::TextVar::lock_status:
            // Each status is also appended to status_log, so a test can see statuses a later one
            // overwrote.
            lock_status = text;
            status_log.push_back(text);
            break;
        case shell::TextVar::timestamp: timestamp = text; break;
    }
}

void FakeView::show_error(const std::string& t, const std::string& text) { boxes.push_back({"error", t, text}); }
void FakeView::show_info(const std::string& t, const std::string& text) { boxes.push_back({"info", t, text}); }
void FakeView::show_warning(const std::string& t, const std::string& text) { boxes.push_back({"warning", t, text}); }
bool FakeView::ask_yes_no(const std::string& t, const std::string& text) {
    // The question is recorded before on_ask runs, so that hook already finds it in boxes.
    boxes.push_back({"question", t, text});
    if (on_ask) on_ask();
    return answer_yes;
}

std::string FakeView::ask_open_file(const std::string& t, const std::vector<shell::FileFilter>& filters) {
    ++file_dialogs;
    file_dialog_title = t;
    file_dialog_filters = filters;
    return next_file;
}

std::string FakeView::ask_directory(const std::string& t) {
    ++directory_dialogs;
    directory_dialog_title = t;
    return next_directory;
}

void FakeView::build(const shell::Commands& c) {
    const auto guard = [](const char* what, std::function<void()> fn) -> std::function<void()> {
        // An absent command stays empty instead of becoming a wrapper around nothing.
        if (!fn) return fn;
        return [what, fn = std::move(fn)] { shell::run_guarded(what, fn); };
    };
    commands.browse_file = guard("browse_file", c.browse_file);
    commands.browse_folder = guard("browse_folder", c.browse_folder);
    commands.check_file_lock = guard("check_file_lock", c.check_file_lock);
    commands.release_lock = guard("release_lock", c.release_lock);
    commands.clear_results = guard("clear_results", c.clear_results);
    commands.close_handles = guard("close_handles", c.close_handles);
    commands.inspect_as_admin = guard("inspect_as_admin", c.inspect_as_admin);
    if (c.open_target)
        commands.open_target = [open = c.open_target](const std::string& path) {
            shell::run_guarded("open_target", [&] { open(path); });
        };
}

void FakeView::post(std::function<void()> callback) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(callback));
    // posted_ only grows, unlike pending(), which drops as pump runs callbacks.
    ++posted_;
}

std::size_t FakeView::posted() const {
    std::lock_guard lock(mutex_);
    return posted_;
}

std::size_t FakeView::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

int FakeView::pump() {
    int ran = 0;
    for (;;) {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return ran;
            // The callback leaves the queue and the lock is released before it runs, so a callback
            // may post again without deadlocking on the non-recursive mutex; the loop then runs
            // that new callback in the same pump.
            next = std::move(queue_.front());
            queue_.pop_front();
        }
        shell::run_guarded("posted callback", next);
        ++ran;
    }
}

bool FakeView::pump_until(const std::function<bool()>& condition, int deadline_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline_ms);
    for (;;) {
        // Pumping before testing means work already queued counts toward the condition; polling
        // resumes every 2 ms until the deadline, 20 seconds by default.
        pump();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace quorvel::testing
