// Message boxes and dialogs, shared by the toolkit views.
//
// A view's boxes and dialogs are modal. A test installs a DialogAnswerer to
// see and answer them instead; the real modal is then never created.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "shell/view.h"

namespace quorvel::shell {

struct DialogRequest {
    enum class Kind { error, info, warning, question, open_file, directory };
    Kind kind = Kind::error;
    std::string title;
    std::string text;                 // message boxes
    std::vector<FileFilter> filters;  // open_file
};

struct DialogAnswer {
    bool yes = false;  // question
    std::string path;  // open_file, directory; empty means cancel
};

using DialogAnswerer = std::function<DialogAnswer(const DialogRequest&)>;

// The message-box family and the two pickers of View, answered by the
// DialogAnswerer when one is set and by the toolkit's modals otherwise.
class DialogView : public View {
public:
    // Scripts every message box and dialog from now on; empty restores the modals.
    void set_dialog_answerer(DialogAnswerer answerer) { answerer_ = std::move(answerer); }

    void show_error(const std::string& title, const std::string& text) override {
        ask({DialogRequest::Kind::error, title, text, {}});
    }
    void show_info(const std::string& title, const std::string& text) override {
        ask({DialogRequest::Kind::info, title, text, {}});
    }
    void show_warning(const std::string& title, const std::string& text) override {
        ask({DialogRequest::Kind::warning, title, text, {}});
    }
    bool ask_yes_no(const std::string& title, const std::string& text) override {
        return ask({DialogRequest::Kind::question, title, text, {}}).yes;
    }
    std::string ask_open_file(const std::string& title, const std::vector<FileFilter>& filters) override {
        return ask({DialogRequest::Kind::open_file, title, {}, filters}).path;
    }
    std::string ask_directory(const std::string& title) override {
        return ask({DialogRequest::Kind::directory, title, {}, {}}).path;
    }

protected:
    // Shows the toolkit's modal for `request`, owned by the window.
    virtual DialogAnswer show_modal(const DialogRequest& request) = 0;

private:
    DialogAnswer ask(const DialogRequest& request) { return answerer_ ? answerer_(request) : show_modal(request); }

    DialogAnswerer answerer_;
};

}  // namespace quorvel::shell
