// The window's message boxes: drawn like the window, safe by default, and
// never taller than the screen.
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include "shell/qt/qt_view.h"

namespace quorvel::shell::qt {
namespace {

// A text taller than this share of the screen scrolls inside the box.
constexpr double kTallestText = 0.6;

QRect available_screen(const QWidget* parent) {
    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// Moves the box's text into a scroll area of at most kTallestText of the
// screen's height, keeping its width.
void scroll_tall_text(QMessageBox& box, const QWidget* parent) {
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (label == nullptr || grid == nullptr) return;
    const QRect screen = available_screen(parent);
    const int tallest = static_cast<int>(screen.height() * kTallestText);
    label->setWordWrap(true);
    const int width = std::min(label->sizeHint().width(), screen.width() / 2);
    if (label->heightForWidth(width) <= tallest) return;
    const int index = grid->indexOf(label);
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    grid->removeWidget(label);
    auto* scroll = new QScrollArea(&box);
    scroll->setObjectName(QStringLiteral("message_scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(label);
    scroll->setFixedSize(width + scroll->verticalScrollBar()->sizeHint().width(), tallest);
    grid->addWidget(scroll, row, column, rows, columns);
}

}  // namespace

std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, DialogRequest::Kind kind, const std::string& title,
                                              const std::string& text, const BoxLook& look) {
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
    auto box = std::make_unique<QMessageBox>(icon, QString::fromStdString(title), QString::fromStdString(text), buttons,
                                             parent);
    box->setTextFormat(Qt::PlainText);
    // Every question ends or closes something: Enter and Escape both answer No.
    if (kind == DialogRequest::Kind::question) {
        box->setDefaultButton(QMessageBox::No);
        box->setEscapeButton(QMessageBox::No);
    }
    // A box is a window of its own and inherits neither the window's style
    // nor its palette: a dark desktop style would otherwise draw it dark.
    if (look.style != nullptr) {
        box->setStyle(look.style);
        for (QWidget* w : box->findChildren<QWidget*>()) w->setStyle(look.style);
    }
    if (look.palette) box->setPalette(*look.palette);
    // Last: a change of style lays the box out anew, the text back in place.
    scroll_tall_text(*box, parent);
    return box;
}

}  // namespace quorvel::shell::qt
