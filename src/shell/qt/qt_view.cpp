/*
 * The Qt side of the window: a root widget whose palette, style and font come from the desktop's
 * scheme, and methods that read and write its entry, labels, report and buttons, show modal
 * dialogs, queue callbacks onto the event loop, and size, place and run the window. Every widget
 * is given the scheme's palette through the root before any child exists, and dialogs, being
 * windows of their own, are handed the style and palette explicitly. finish_layout settles the
 * layout before the window's size is measured and placed, and run enters Qt's event loop last.
 */
#include "shell/qt/qt_view.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextCursor>
#include <algorithm>

#include "shell/texts.h"
#include "shell/window.h"

namespace quorvel::shell::qt {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The top-level widget. Assistive tools see it as a window (a plain widget
// is a "filler" to them), named by its title.
class WindowRoot : public QWidget {};

// Any other object gets nullptr, so Qt falls back to its other factories for it.
QAccessibleInterface* window_root_accessible(const QString&, QObject* object) {
    if (auto* root = dynamic_cast<WindowRoot*>(object)) return new QAccessibleWidget(root, QAccessible::Window);
    return nullptr;
}

std::unique_ptr<QWidget> make_root() {
    // The static initialiser runs once per process, so the factory is installed once however many
    // roots are made.
    static const bool installed = (QAccessible::installFactory(window_root_accessible), true);
    (void)installed;
    return std::make_unique<WindowRoot>();
}

int show_box(QWidget* parent, DialogRequest::Kind kind, const std::string& title, const std::string& text,
             const BoxLook& look = {}) {
    // The box is a temporary, destroyed when exec returns the clicked button's code.
    return make_message_box(parent, kind, title, text, look)->exec();
}

std::string local_path(const QString& path) {
    // An empty path, as a cancelled dialog gives, stays empty; any other is encoded in the file
    // system's local encoding.
    return path.isEmpty() ? std::string() : QFile::encodeName(path).toStdString();
}

}  // namespace

QString qt_name_filters(const std::vector<FileFilter>& filters) {
    QStringList out;
    for (const FileFilter& f : filters) {
        // For {"Text", "*.txt; *.*"} the patterns become "*.txt" and "*", giving "Text (*.txt *)";
        // several filters are joined with ";;".
        QStringList patterns = qs(f.patterns).split(QLatin1Char(';'), Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            p = p.trimmed();
            if (p == QLatin1String("*.*")) p = QStringLiteral("*");
        }
        out << qs(f.name) + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

void show_startup_failure(const std::string& what, const DialogAnswerer& answerer) {
    const std::string text = startup_failure_text(what);
    // With an answerer, the request goes to it and no box is shown.
    if (answerer) {
        answerer({DialogRequest::Kind::error, kFatalTitle, text, {}});
        return;
    }
    show_box(nullptr, DialogRequest::Kind::error, kFatalTitle, text);
}

std::unique_ptr<QFileDialog> make_file_dialog(QWidget* parent, const DialogRequest& request, const BoxLook& look) {
    auto dialog = std::make_unique<QFileDialog>(parent, qs(request.title));
    const bool own = look.style != nullptr || look.palette.has_value();
    // Qt's own dialog, since the desktop's native one would not take the window's style or
    // palette.
    if (own) dialog->setOption(QFileDialog::DontUseNativeDialog);
    if (request.kind == DialogRequest::Kind::directory) {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilter(qt_name_filters(request.filters));
    }
    if (look.palette) dialog->setPalette(*look.palette);
    if (look.style != nullptr) {
        dialog->setStyle(look.style);
        // setStyle on the dialog alone does not reach its existing children, so each one is set
        // too.
        for (QWidget* w : dialog->findChildren<QWidget*>()) w->setStyle(look.style);
    }
    return dialog;
}

QtView::QtView()
    : high_contrast_(desktop_wants_high_contrast()),
      scheme_(desktop_scheme()),
      style_(make_window_style(scheme_, high_contrast_)),
      root_(make_root()),
      post_target_(std::make_shared<CloseGuard<QObject*>>(new QObject)) {
    // Before the root's font is set, so "Segoe UI" already maps onto an installed look-alike.
    install_font_substitutions();
    root_->setObjectName(QStringLiteral("root"));
    root_->setFont(qt_font(font::caption));
    // Before any child exists, so that every widget inherits the whole palette.
    root_->setPalette(window_palette(scheme_));
}

// close() hands back the receiver of posted callbacks; deleting it also discards queued callbacks
// that have not yet run.
QtView::~QtView() { delete post_target_->close(); }

void QtView::set_window(const std::string& title, Size size, const std::string& background) {
    root_->setWindowTitle(qs(title));
    root_->resize(size.width, size.height);
    // Under high contrast the scheme's colours win, the background included.
    if (!high_contrast_) {
        QPalette pal = root_->palette();
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            pal.setColor(group, QPalette::Window, QColor(qs(background)));
        root_->setPalette(pal);
    }
    // Without this the root does not paint its Window colour behind its children.
    root_->setAutoFillBackground(true);
}

std::string QtView::get_text(TextVar var) const {
    switch (var) {
        case TextVar::file_path: return file_entry_->text().toStdString();
        case TextVar::lock_status: return status_label_->text().toStdString();
        case TextVar::timestamp: return timestamp_label_->text().toStdString();
    }
    // Reached only by a value outside the enum.
    return {};
}

void QtView::set_text(TextVar var, const std::string& text) {
    switch (var) {
        case TextVar::file_path: file_entry_->setText(qs(text)); break;
        case TextVar::lock_status: {
            status_label_->setText(qs(text));
            // Tells a screen reader the verdict or the release's progress.
            QAccessibleEvent changed(status_label_, QAccessible::NameChanged);
            QAccessible::updateAccessibility(&changed);
            break;
        }
        case TextVar::timestamp: timestamp_label_->setText(qs(text)); break;
    }
}

void QtView::clear_report() { results_text_->clear(); }

void QtView::append_report(const std::string& text) {
    // A cursor of our own, so the view does not scroll to the new text.
    QTextCursor cursor(results_text_->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(qs(text));
}

std::string QtView::report_text() const {
    // Raw text keeps every character as inserted; only the block breaks
    // need turning back into line feeds.
    QString raw = results_text_->document()->toRawText();
    raw.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return raw.toStdString();
}

void QtView::set_release_enabled(bool enabled) { release_btn_->setEnabled(enabled); }
bool QtView::release_enabled() const { return release_btn_->isEnabled(); }
void QtView::set_inspect_visible(bool visible) { inspect_btn_->setVisible(visible); }
// Asked of the button itself, not of whether its window is on screen.
bool QtView::inspect_visible() const { return !inspect_btn_->isHidden(); }
void QtView::set_commands_enabled(bool enabled) {
    for (QPushButton* b : command_btns_) b->setEnabled(enabled);
}
// True only when every command button is enabled; with no buttons at all, true.
bool QtView::commands_enabled() const {
    for (QPushButton* b : command_btns_)
        if (!b->isEnabled()) return false;
    return true;
}

void QtView::focus(Control control) {
    // Found by object name; a control with no button of that name is ignored.
    if (auto* button = root_->findChild<QPushButton*>(QLatin1String(control_name(control))))
        button->setFocus(Qt::OtherFocusReason);
}

DialogAnswer QtView::show_modal(const DialogRequest& request) {
    DialogAnswer answer;
    switch (request.kind) {
        case DialogRequest::Kind::open_file:
        case DialogRequest::Kind::directory:
            // Under high contrast Qt's own dialog is used, so it takes the window's style and
            // palette; cancelling leaves the path empty.
            if (high_contrast_) {
                // The desktop's dialog keeps its own colours: Qt's, in the window's.
                const auto dialog = make_file_dialog(root_.get(), request, {style_.get(), window_palette(scheme_)});
                if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                    answer.path = local_path(dialog->selectedFiles().constFirst());
            } else if (request.kind == DialogRequest::Kind::open_file) {
                // The static dialogs return an empty string when cancelled, which local_path keeps
                // empty.
                answer.path = local_path(QFileDialog::getOpenFileName(root_.get(), qs(request.title), QString(),
                                                                      qt_name_filters(request.filters)));
            } else {
                answer.path = local_path(QFileDialog::getExistingDirectory(root_.get(), qs(request.title), QString()));
            }
            break;
        default:
            // Only a question has a Yes button, so yes stays false for info, warning and error
            // boxes.
            answer.yes = show_box(root_.get(), request.kind, request.title, request.text,
                                  {style_.get(), window_palette(scheme_)}) == QMessageBox::Yes;
            break;
    }
    return answer;
}

void QtView::post(std::function<void()> callback) {
    post_target_->use([&](QObject* receiver) {
        // Queued, so the callback runs later from the event loop of the receiver's thread, never
        // inside post itself.
        QMetaObject::invokeMethod(
            receiver, [callback = std::move(callback)] { run_guarded("posted callback", callback); },
            Qt::QueuedConnection);
    });
}

void QtView::finish_layout() {
    root_->ensurePolished();
    // Delivers layout requests still pending, so the sizes read after this are those of the
    // finished layout.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QLayout* layout = root_->layout()) layout->activate();
}

Size QtView::window_size() const { return {root_->width(), root_->height()}; }

Size QtView::screen_size() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen the size is the default Size.
    return screen ? Size{screen->geometry().width(), screen->geometry().height()} : Size{};
}

Geometry QtView::work_area() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no screen, the base View's work area is used.
    if (screen == nullptr) return View::work_area();
    const QRect area = screen->availableGeometry();
    return {area.x(), area.y(), area.width(), area.height()};
}

void QtView::place_window(Geometry geometry) {
    // Given less room than its layout asks for (a small or scaled screen),
    // the window may be made as small as that room.
    const QSize least = root_->minimumSizeHint();
    // With a minimum hint of 600×400 and a geometry of 500×700, the minimum becomes 500×400 and
    // the window is then resized to 500×700.
    if (geometry.width < least.width() || geometry.height < least.height())
        root_->setMinimumSize(std::min(least.width(), geometry.width), std::min(least.height(), geometry.height));
    root_->resize(geometry.width, geometry.height);
    // For a top-level window, move() places the frame's top-left corner.
    root_->move(geometry.x, geometry.y);
}

void QtView::run() {
    root_->show();
    // Blocks until the event loop quits.
    QApplication::exec();
}

}  // namespace quorvel::shell::qt
