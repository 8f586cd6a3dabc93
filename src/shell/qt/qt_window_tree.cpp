// The widget tree of the main window and the look of its roles.
//
// The window's spacing is set on the layouts: the space inside a card or band
// is its layout's margins, the space between the widgets of a row is the
// row's spacing, and the 15 pixels below the results card are part of
// main_frame's bottom margin.
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>

#include "shell/look.h"
#include "shell/qt/qt_view.h"
#include "shell/qt/qt_widgets.h"
#include "shell/texts.h"
#include "shell/window.h"

namespace quorvel::shell::qt {
namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }

class PathEntry : public QLineEdit {
public:
    using QLineEdit::QLineEdit;
    static constexpr int kChars = kEntryChars;
    QSize sizeHint() const override {
        // Qt sizes a line edit for 17 "x" plus its frame and margins; keep the
        // frame and margins and swap the text width for ours.
        QSize hint = QLineEdit::sizeHint();
        const QFontMetrics& fm = fontMetrics();
        hint.rwidth() += fm.averageCharWidth() * kChars - fm.horizontalAdvance(QLatin1Char('x')) * 17;
        return hint;
    }
};

class ReportText : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    static constexpr int kChars = kReportChars;
    static constexpr int kLines = kReportLines;
    QSize sizeHint() const override {
        const QFontMetrics fm(font());
        const int margin = static_cast<int>(document()->documentMargin());
        const int frame = frameWidth();
        return {fm.averageCharWidth() * kChars + 2 * (margin + frame),
                fm.lineSpacing() * kLines + 2 * (margin + frame)};
    }
    QSize minimumSizeHint() const override { return {QPlainTextEdit::minimumSizeHint().width(), sizeHint().height()}; }
};

// The report's scroll bar sits outside the report's border, 5 pixels to its
// right, where a scroll area cannot put its own. The report area's own bar
// therefore stays hidden (and so out of the accessibility tree) and hands
// every change of range, steps and position to the visible one, which drives
// it back when the user moves it.
class MirroredScrollBar : public QScrollBar {
public:
    MirroredScrollBar(QScrollBar* mirror) : QScrollBar(Qt::Vertical), mirror_(mirror) {}

protected:
    void sliderChange(SliderChange change) override {
        QScrollBar::sliderChange(change);
        mirror_->setRange(minimum(), maximum());
        mirror_->setPageStep(pageStep());
        mirror_->setSingleStep(singleStep());
        mirror_->setValue(value());
    }

private:
    QScrollBar* mirror_;
};

// The first local file or folder a drag carries, as the system spells it;
// empty when it carries none.
std::string dropped_path(const QMimeData* mime) {
    if (mime == nullptr || !mime->hasUrls()) return {};
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            return QFile::encodeName(url.toLocalFile()).toStdString();
    return {};
}

// Takes drags of local files and folders on the widgets it watches (the
// window, and the entry and report that would otherwise take the drop as
// text) and hands a drop to `open`. Other drags go on as before.
class DropTarget : public QObject {
public:
    DropTarget(QObject* parent, std::function<void(const std::string&)> open)
        : QObject(parent), open_(std::move(open)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                auto* drag = static_cast<QDragMoveEvent*>(event);
                if (dropped_path(drag->mimeData()).empty()) break;
                drag->acceptProposedAction();
                return true;
            }
            case QEvent::Drop: {
                auto* drop = static_cast<QDropEvent*>(event);
                const std::string path = dropped_path(drop->mimeData());
                if (path.empty()) break;
                drop->acceptProposedAction();
                if (open_) run_guarded("open_target", [&] { open_(path); });
                return true;
            }
            default: break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(const std::string&)> open_;
};

QFrame* make_frame(QWidget* parent, const char* name) {
    auto* frame = new QFrame(parent);
    frame->setObjectName(QLatin1String(name));
    return frame;
}

QLabel* make_label(QWidget* parent, const char* name, const std::string& text) {
    auto* label = new QLabel(qs(text), parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);  // a path or message is never markup
    return label;
}

QPushButton* make_button(QWidget* parent, const char* name, const std::string& text, std::function<void()> command) {
    auto* button = new CommandButton(qs(text), parent);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    QObject::connect(button, &QPushButton::clicked, button, [name, command = std::move(command)] {
        if (command) run_guarded(name, command);
    });
    return button;
}

// Sets `role` in every colour group: a colour of the window's own must not
// give way to the desktop's when the window is inactive or disabled.
void set_colour(QPalette& pal, QPalette::ColorRole role, Rgb colour) {
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        pal.setColor(group, role, qt_colour(colour));
}

void set_colours(QWidget* widget, Rgb background, Rgb foreground) {
    QPalette pal = widget->palette();
    set_colour(pal, QPalette::Window, background);
    set_colour(pal, QPalette::WindowText, foreground);
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

}  // namespace

void QtView::prepare_styles() { styles_ = text_styles(scheme_); }

void QtView::apply_style(QWidget* widget, StyleRole role) const {
    const TextStyle& s = styles_.at(static_cast<std::size_t>(role));
    if (s.font) widget->setFont(qt_font(*s.font));
    QPalette pal = widget->palette();
    if (s.foreground) set_colour(pal, QPalette::WindowText, *s.foreground);
    if (s.background) {
        set_colour(pal, QPalette::Window, *s.background);
        widget->setAutoFillBackground(true);
    }
    widget->setPalette(pal);
}

void QtView::build(const Commands& commands) {
    QWidget* root = root_.get();
    auto* grid = new QGridLayout(root);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->setColumnStretch(0, 1);
    grid->setRowStretch(1, 1);

    // Header: a blue band with the title and subtitle side by side.
    QFrame* header = make_frame(root, "header_frame");
    apply_style(header, StyleRole::header_band);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(Spacing::header, Spacing::header, Spacing::header, Spacing::header);
    header_row->setSpacing(0);
    QLabel* title = make_label(header, "title_label", kTitleText);
    apply_style(title, StyleRole::title);
    set_colours(title, scheme_.header_band, scheme_.title);
    QLabel* subtitle = make_label(header, "subtitle_label", kSubtitleText);
    apply_style(subtitle, StyleRole::info);
    set_colours(subtitle, scheme_.header_band, scheme_.subtitle);
    header_row->addWidget(title);
    header_row->addSpacing(Spacing::subtitle_gap);
    header_row->addWidget(subtitle);
    header_row->addStretch(1);
    grid->addWidget(header, 0, 0);

    // Main area: the two cards, 20 pixels in from the window's edges and 15
    // below each card.
    QFrame* main = make_frame(root, "main_frame");
    auto* main_grid = new QGridLayout(main);
    main_grid->setContentsMargins(Spacing::main, Spacing::main, Spacing::main, Spacing::main + Spacing::card);
    main_grid->setHorizontalSpacing(0);
    main_grid->setVerticalSpacing(Spacing::card);
    main_grid->setColumnStretch(1, 1);
    main_grid->setRowStretch(1, 1);
    grid->addWidget(main, 1, 0);

    auto* selection = new QGroupBox(qs(kSelectionTitle), main);
    selection->setObjectName(QStringLiteral("selection_card"));
    auto* selection_grid = new QGridLayout(selection);
    selection_grid->setContentsMargins(Spacing::card, Spacing::card, Spacing::card, Spacing::card);
    selection_grid->setHorizontalSpacing(0);
    selection_grid->setVerticalSpacing(Spacing::row_gap);
    selection_grid->setColumnStretch(1, 1);
    QLabel* path_label = make_label(selection, "path_label", kPathLabelText);
    apply_style(path_label, StyleRole::section);
    selection_grid->addWidget(path_label, 0, 0, Qt::AlignLeft);
    file_entry_ = new PathEntry(selection);
    file_entry_->setObjectName(QStringLiteral("file_entry"));
    file_entry_->setFont(qt_font(font::entry));
    // Assistive tools name the entry by its label, not by the card around it.
    path_label->setBuddy(file_entry_);
    file_entry_->setAccessibleName(qs(kPathLabelText));
    selection_grid->addWidget(file_entry_, 1, 0, 1, 2);
    QFrame* browse = make_frame(selection, "browse_frame");
    auto* browse_row = new QHBoxLayout(browse);
    browse_row->setContentsMargins(0, 0, 0, 0);
    browse_row->setSpacing(Spacing::button_gap);
    for (QPushButton* b : {make_button(browse, "browse_file_btn", kBrowseFileText, commands.browse_file),
                           make_button(browse, "browse_folder_btn", kBrowseFolderText, commands.browse_folder),
                           make_button(browse, "check_btn", kCheckText, commands.check_file_lock)}) {
        apply_style(b, StyleRole::action);
        browse_row->addWidget(b);
        command_btns_.push_back(b);
    }
    selection_grid->addWidget(browse, 2, 0, 1, 2, Qt::AlignLeft);
    main_grid->addWidget(selection, 0, 0, 1, 3);

    auto* results = new QGroupBox(qs(kResultsTitle), main);
    results->setObjectName(QStringLiteral("results_frame"));
    auto* results_grid = new QGridLayout(results);
    results_grid->setContentsMargins(Spacing::card, Spacing::card, Spacing::card, Spacing::card);
    results_grid->setHorizontalSpacing(0);
    results_grid->setVerticalSpacing(Spacing::row_gap);
    results_grid->setColumnStretch(0, 1);
    // Extra height goes to the action row, not to the report.
    results_grid->setRowStretch(2, 1);
    main_grid->addWidget(results, 1, 0, 1, 3);

    QFrame* status_header = make_frame(results, "status_header_frame");
    auto* status_row = new QHBoxLayout(status_header);
    status_row->setContentsMargins(0, 0, 0, 0);
    status_row->setSpacing(0);
    status_label_ = new StatusLabel(status_header);
    status_label_->setObjectName(QStringLiteral("status_label"));
    status_label_->setTextFormat(Qt::PlainText);
    apply_style(status_label_, StyleRole::status);
    timestamp_label_ = make_label(status_header, "timestamp_label", "");
    apply_style(timestamp_label_, StyleRole::info);
    status_row->addWidget(status_label_);
    status_row->addStretch(1);
    status_row->addWidget(timestamp_label_);
    results_grid->addWidget(status_header, 0, 0);

    QFrame* text_frame = make_frame(results, "text_frame");
    text_frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* text_grid = new QGridLayout(text_frame);
    text_grid->setContentsMargins(0, 0, 0, 0);
    text_grid->setHorizontalSpacing(Spacing::scrollbar_gap);
    text_grid->setVerticalSpacing(0);
    text_grid->setColumnStretch(0, 1);
    text_grid->setRowStretch(0, 1);
    auto* text = new ReportText(text_frame);
    text->setObjectName(QStringLiteral("results_text"));
    text->setAccessibleName(qs(kResultsTitle));
    text->setFont(qt_font(font::report));
    {
        // No visible border: the one-pixel frame is drawn in the area's own
        // background, so the text keeps one pixel of room on every side.
        QPalette pal = text->palette();
        set_colour(pal, QPalette::Base, scheme_.report_background);
        set_colour(pal, QPalette::Text, scheme_.report_text);
        set_colour(pal, QPalette::WindowText, scheme_.report_background);
        text->setPalette(pal);
    }
    text->setFrameShape(QFrame::Box);
    text->setFrameShadow(QFrame::Plain);
    // Under high contrast the frame holds the border and the focus ring.
    text->setLineWidth(high_contrast_ ? 4 : 1);
    text->document()->setDocumentMargin(1);
    text->setUndoRedoEnabled(false);
    // Editable, yet Tab and Shift+Tab move on: no keyboard trap.
    text->setTabChangesFocus(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* scrollbar = new QScrollBar(Qt::Vertical, text_frame);
    scrollbar->setObjectName(QStringLiteral("scrollbar"));
    scrollbar->setRange(0, 0);
    text->setVerticalScrollBar(new MirroredScrollBar(scrollbar));
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QObject::connect(scrollbar, &QScrollBar::valueChanged, text,
                     [text](int value) { text->verticalScrollBar()->setValue(value); });
    text_grid->addWidget(text, 0, 0);
    text_grid->addWidget(scrollbar, 0, 1);
    results_text_ = text;
    results_grid->addWidget(text_frame, 1, 0);

    QFrame* actions = make_frame(results, "action_frame");
    auto* action_row = new QHBoxLayout(actions);
    action_row->setContentsMargins(0, 0, 0, 0);
    action_row->setSpacing(Spacing::button_gap);
    release_btn_ = make_button(actions, "release_btn", kReleaseText, commands.release_lock);
    apply_style(release_btn_, StyleRole::danger);
    release_btn_->setEnabled(false);
    QPushButton* refresh = make_button(actions, "refresh_btn", kRefreshText, commands.check_file_lock);
    apply_style(refresh, StyleRole::action);
    command_btns_.push_back(refresh);
    QPushButton* clear = make_button(actions, "clear_btn", kClearText, commands.clear_results);
    apply_style(clear, StyleRole::action);
    command_btns_.push_back(clear);
    // Shown only while an answer could miss what this account cannot see.
    inspect_btn_ = make_button(actions, "inspect_btn", kInspectText, commands.inspect_as_admin);
    apply_style(inspect_btn_, StyleRole::action);
    inspect_btn_->setVisible(false);
    action_row->addWidget(release_btn_);
    action_row->addWidget(refresh);
    action_row->addWidget(clear);
    action_row->addWidget(inspect_btn_);
    action_row->addStretch(1);
    // Stuck to both sides but not stretched vertically: centred in its row.
    results_grid->addWidget(actions, 2, 0, Qt::AlignVCenter);

    // A file or folder dropped anywhere on the window is analysed.
    auto* drop_target = new DropTarget(root, commands.open_target);
    root->setAcceptDrops(true);
    for (QWidget* w : {static_cast<QWidget*>(root), static_cast<QWidget*>(file_entry_), text->viewport()})
        w->installEventFilter(drop_target);

    // Drawn with the window's palette alone, whatever the desktop's style.
    if (style_) {
        root->setStyle(style_.get());
        for (QWidget* w : root->findChildren<QWidget*>()) w->setStyle(style_.get());
    }
}

}  // namespace quorvel::shell::qt
