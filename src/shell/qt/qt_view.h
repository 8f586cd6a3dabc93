// The main window on Qt 6 Widgets.
//
// QtView builds the widget tree of the main window and implements the view
// interface over it. Every widget carries its role name as its object name
// (header_frame, file_entry, results_text, ...), so tests and tools can find
// it with findChild.
//
// Message boxes and file dialogs are modal. A test installs a DialogAnswerer
// to see and answer them instead; the real modal is then never created.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/qt/qt_fonts.h"
#include "shell/view.h"

class QWidget;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace quorvel::shell::qt {

struct DialogRequest {
    enum class Kind { error, info, warning, question, open_file, directory };
    Kind kind = Kind::error;
    std::string title;
    std::string text;          // message boxes
    QString name_filters;      // open_file: the filter list as handed to Qt
};

struct DialogAnswer {
    bool yes = false;   // question
    std::string path;   // open_file, directory; empty means cancel
};

using DialogAnswerer = std::function<DialogAnswer(const DialogRequest&)>;

// "All Files (*);;Documents (*.doc *.docx *.pdf *.txt);;...". A pattern "*.*"
// is shown as "*": for Qt "*.*" matches only names with a dot, while the
// filter is meant to show every file.
QString qt_name_filters(const std::vector<FileFilter>& filters);

// The start-up failure box of main(): "Quorvel Fatal Error" with
// startup_failure_text(what).
void show_startup_failure(const std::string& what, const DialogAnswerer& answerer = {});

class QtView : public View {
public:
    // Needs a QApplication.
    QtView();
    ~QtView() override;
    QtView(const QtView&) = delete;
    QtView& operator=(const QtView&) = delete;

    void configure_root(const std::string& title, int width, int height, const std::string& background) override;
    void setup_styles() override;
    void build(const Commands& commands) override;

    std::string get_text(TextVar var) const override;
    void set_text(TextVar var, const std::string& text) override;

    void clear_report() override;
    void append_report(const std::string& text) override;
    std::string report_text() const override;

    void set_release_enabled(bool enabled) override;
    bool release_enabled() const override;

    void show_error(const std::string& title, const std::string& text) override;
    void show_info(const std::string& title, const std::string& text) override;
    void show_warning(const std::string& title, const std::string& text) override;
    bool ask_yes_no(const std::string& title, const std::string& text) override;

    std::string ask_open_file(const std::string& title, const std::vector<FileFilter>& filters) override;
    std::string ask_directory(const std::string& title) override;

    void post(std::function<void()> callback) override;

    void update_idletasks() override;
    int window_width() const override;
    int window_height() const override;
    int screen_width() const override;
    int screen_height() const override;
    void set_geometry(const std::string& geometry) override;
    void run() override;

    // The top-level window.
    QWidget* window() const { return root_.get(); }
    // Scripts every message box and dialog from now on; empty restores the modals.
    void set_dialog_answerer(DialogAnswerer answerer) { answerer_ = std::move(answerer); }
    // The registered style of that name; throws std::out_of_range when unknown.
    const NamedStyle& style(const std::string& name) const { return styles_.at(name); }

private:
    struct PostTarget;
    void apply_style(QWidget* widget, const std::string& name) const;
    void show_box(DialogRequest::Kind kind, const std::string& title, const std::string& text);

    std::unique_ptr<QWidget> root_;
    std::map<std::string, NamedStyle> styles_;
    std::shared_ptr<PostTarget> post_target_;
    DialogAnswerer answerer_;

    QLineEdit* file_entry_ = nullptr;
    QLabel* status_label_ = nullptr;
    QLabel* timestamp_label_ = nullptr;
    QPlainTextEdit* results_text_ = nullptr;
    QPushButton* release_btn_ = nullptr;
};

}  // namespace quorvel::shell::qt
