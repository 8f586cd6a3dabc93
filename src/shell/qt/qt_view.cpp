#include "shell/qt/qt_view.h"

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
#include <QTextCursor>
#include <mutex>
#include <stdexcept>

#include "shell/texts.h"

namespace quorvel::shell::qt {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

int show_modal(QWidget* parent, DialogRequest::Kind kind, const std::string& title, const std::string& text) {
    QMessageBox::Icon icon = QMessageBox::Critical;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (kind) {
        case DialogRequest::Kind::info: icon = QMessageBox::Information; break;
        case DialogRequest::Kind::warning: icon = QMessageBox::Warning; break;
        case DialogRequest::Kind::question:
            icon = QMessageBox::Question;
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        default: break;
    }
    QMessageBox box(icon, qs(title), qs(text), buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (kind == DialogRequest::Kind::question) box.setDefaultButton(QMessageBox::Yes);
    return box.exec();
}

}  // namespace

QString qt_name_filters(const std::vector<FileFilter>& filters) {
    QStringList out;
    for (const FileFilter& f : filters) {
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
    if (answerer) {
        answerer({DialogRequest::Kind::error, kFatalTitle, text, {}});
        return;
    }
    show_modal(nullptr, DialogRequest::Kind::error, kFatalTitle, text);
}

// Callbacks posted from other threads land on a QObject of the UI thread.
// The view drops the receiver under the lock when it goes, so a late post
// finds nothing to post to, and deleting the receiver discards whatever was
// still queued for it.
struct QtView::PostTarget {
    std::mutex mutex;
    QObject* receiver = nullptr;
};

QtView::QtView() : root_(std::make_unique<QWidget>()), post_target_(std::make_shared<PostTarget>()) {
    install_font_substitutions();
    root_->setObjectName(QStringLiteral("root"));
    root_->setFont(default_font());
    post_target_->receiver = new QObject;
}

QtView::~QtView() {
    QObject* receiver = nullptr;
    {
        std::lock_guard lock(post_target_->mutex);
        std::swap(receiver, post_target_->receiver);
    }
    delete receiver;
}

void QtView::configure_root(const std::string& title, int width, int height, const std::string& background) {
    root_->setWindowTitle(qs(title));
    root_->resize(width, height);
    QPalette pal = root_->palette();
    pal.setColor(QPalette::Window, QColor(qs(background)));
    root_->setPalette(pal);
    root_->setAutoFillBackground(true);
}

std::string QtView::get_text(TextVar var) const {
    switch (var) {
        case TextVar::file_path: return file_entry_->text().toStdString();
        case TextVar::lock_status: return status_label_->text().toStdString();
        case TextVar::timestamp: return timestamp_label_->text().toStdString();
    }
    return {};
}

void QtView::set_text(TextVar var, const std::string& text) {
    switch (var) {
        case TextVar::file_path: file_entry_->setText(qs(text)); break;
        case TextVar::lock_status: status_label_->setText(qs(text)); break;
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

void QtView::show_box(DialogRequest::Kind kind, const std::string& title, const std::string& text) {
    if (answerer_) {
        answerer_({kind, title, text, {}});
        return;
    }
    show_modal(root_.get(), kind, title, text);
}

void QtView::show_error(const std::string& title, const std::string& text) {
    show_box(DialogRequest::Kind::error, title, text);
}
void QtView::show_info(const std::string& title, const std::string& text) {
    show_box(DialogRequest::Kind::info, title, text);
}
void QtView::show_warning(const std::string& title, const std::string& text) {
    show_box(DialogRequest::Kind::warning, title, text);
}

bool QtView::ask_yes_no(const std::string& title, const std::string& text) {
    if (answerer_) return answerer_({DialogRequest::Kind::question, title, text, {}}).yes;
    return show_modal(root_.get(), DialogRequest::Kind::question, title, text) == QMessageBox::Yes;
}

std::string QtView::ask_open_file(const std::string& title, const std::vector<FileFilter>& filters) {
    const QString name_filters = qt_name_filters(filters);
    if (answerer_) return answerer_({DialogRequest::Kind::open_file, title, {}, name_filters}).path;
    const QString path = QFileDialog::getOpenFileName(root_.get(), qs(title), QString(), name_filters);
    return path.isEmpty() ? std::string() : QFile::encodeName(path).toStdString();
}

std::string QtView::ask_directory(const std::string& title) {
    if (answerer_) return answerer_({DialogRequest::Kind::directory, title, {}, {}}).path;
    const QString path = QFileDialog::getExistingDirectory(root_.get(), qs(title), QString());
    return path.isEmpty() ? std::string() : QFile::encodeName(path).toStdString();
}

void QtView::post(std::function<void()> callback) {
    std::lock_guard lock(post_target_->mutex);
    if (post_target_->receiver == nullptr) return;
    QMetaObject::invokeMethod(
        post_target_->receiver, [callback = std::move(callback)] { run_guarded("posted callback", callback); },
        Qt::QueuedConnection);
}

void QtView::update_idletasks() {
    root_->ensurePolished();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    if (QLayout* layout = root_->layout()) layout->activate();
}

int QtView::window_width() const { return root_->width(); }
int QtView::window_height() const { return root_->height(); }

int QtView::screen_width() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().width() : 0;
}

int QtView::screen_height() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().height() : 0;
}

void QtView::set_geometry(const std::string& geometry) {
    const Geometry g = parse_geometry(geometry);
    root_->resize(g.width, g.height);
    // For a top-level window, move() places the frame's top-left corner, as
    // the window manager reads "+X+Y".
    root_->move(g.x, g.y);
}

void QtView::run() {
    root_->show();
    QApplication::exec();
}

}  // namespace quorvel::shell::qt
