// The main window on Qt 6 Widgets.
//
// QtView builds the widget tree of the main window and implements the view
// interface over it. Every widget carries its role name as its object name
// (header_frame, file_entry, results_text, ...), so tests and tools can find
// it with findChild.
//
// Message boxes and file dialogs go through DialogView (shell/dialogs.h).
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/close_guard.h"
#include "shell/dialogs.h"
#include "shell/qt/qt_look.h"

class QFileDialog;
class QMessageBox;
class QWidget;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStyle;

namespace quorvel::shell::qt {

// "All Files (*);;Documents (*.doc *.docx *.pdf *.txt);;...". A pattern "*.*"
// is shown as "*": for Qt "*.*" matches only names with a dot, while the
// filter is meant to show every file.
QString qt_name_filters(const std::vector<FileFilter>& filters);

// The start-up failure box of main(): "Quorvel Fatal Error" with
// startup_failure_text(what).
void show_startup_failure(const std::string& what, const DialogAnswerer& answerer = {});

// How a message box is drawn: the window's style and palette; none keeps
// the desktop's.
struct BoxLook {
    QStyle* style = nullptr;
    std::optional<QPalette> palette;
};

// The message box for `kind`: a question answers No to Enter and Escape, a
// text too tall for the screen scrolls.
std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, DialogRequest::Kind kind, const std::string& title,
                                              const std::string& text, const BoxLook& look = {});

// The file dialog for an open_file or directory `request`. With a look it
// is Qt's own dialog drawn in it, since the desktop's own dialog would not
// follow the window's high-contrast colours; without one the desktop's.
std::unique_ptr<QFileDialog> make_file_dialog(QWidget* parent, const DialogRequest& request, const BoxLook& look = {});

class QtView : public DialogView {
public:
    // Needs a QApplication.
    QtView();
    ~QtView() override;
    QtView(const QtView&) = delete;
    QtView& operator=(const QtView&) = delete;

    void set_window(const std::string& title, Size size, const std::string& background) override;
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
    void set_commands_enabled(bool enabled) override;
    bool commands_enabled() const override;
    void focus(Control control) override;

    void post(std::function<void()> callback) override;

    void finish_layout() override;
    Size window_size() const override;
    Size screen_size() const override;
    Geometry work_area() const override;
    void place_window(Geometry geometry) override;
    void run() override;

    // The top-level window.
    QWidget* window() const { return root_.get(); }

protected:
    DialogAnswer show_modal(const DialogRequest& request) override;

private:
    void apply_style(QWidget* widget, StyleRole role) const;

    // The colours of the window, chosen once when it is made; the style that
    // draws it with them outlives every widget.
    bool high_contrast_ = false;
    Scheme scheme_;
    std::unique_ptr<QStyle> style_;
    std::unique_ptr<QWidget> root_;
    std::vector<TextStyle> styles_;  // indexed by StyleRole; empty until prepare_styles()
    // Callbacks posted from other threads land on this QObject of the UI
    // thread; deleting it when the view goes discards whatever was still
    // queued for it.
    std::shared_ptr<CloseGuard<QObject*>> post_target_;

    QLineEdit* file_entry_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* timestamp_label_ = nullptr;
    QPlainTextEdit* results_text_ = nullptr;
    QPushButton* release_btn_ = nullptr;
    QPushButton* inspect_btn_ = nullptr;
    std::vector<QPushButton*> command_btns_;  // Browse, Analyze, Refresh
};

}  // namespace quorvel::shell::qt
