// The window's parts that the application object binds by name: the text
// values, the report area, the release buttons, and the one route back to
// the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/close_guard.h"
#include "shell/view.h"

namespace quorvel {

// A text value bound to a widget of the view.
class BoundText {
public:
    BoundText(shell::View& view, shell::TextVar var) : view_(&view), var_(var) {}
    std::string get() const { return view_->get_text(var_); }
    void set(const std::string& text) { view_->set_text(var_, text); }

private:
    shell::View* view_;
    shell::TextVar var_;
};

class ReportArea {
public:
    explicit ReportArea(shell::View& view) : view_(&view) {}
    void clear() { view_->clear_report(); }
    void append(const std::string& text) { view_->append_report(text); }
    std::string text() const { return view_->report_text(); }

private:
    shell::View* view_;
};

// Force Release, and Close Handles beside it where the window has one: the
// two are enabled together.
class ReleaseButton {
public:
    explicit ReleaseButton(shell::View& view) : view_(&view) {}
    void enable() { set(true); }
    void disable() { set(false); }
    void set(bool enabled) {
        view_->set_release_enabled(enabled);
        view_->set_close_handles_enabled(enabled);
    }
    bool enabled() const { return view_->release_enabled(); }

private:
    shell::View* view_;
};

// Hands callbacks from any thread to the UI thread, and drops them once the
// application object is gone, so that a late worker never calls into a
// destroyed window.
class UiPoster : public std::enable_shared_from_this<UiPoster> {
public:
    explicit UiPoster(shell::View& view) : view_(&view) {}
    void post(const char* what, std::function<void()> callback);
    void close() { view_.close(); }

private:
    shell::CloseGuard<shell::View*> view_;
};

}  // namespace quorvel
