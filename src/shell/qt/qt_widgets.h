// Widgets of the main window that draw themselves differently from Qt's own.
#pragma once

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>

namespace quorvel::shell::qt {

// The status line: a status longer than its room is shortened with an
// ellipsis on screen, so it never runs into the timestamp nor widens the
// window's minimum. Its text, and so what assistive tools read, stays whole.
class StatusLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")), QLabel::minimumSizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect room = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                              isEnabled(), shown, foregroundRole());
    }
};

// A button of the window. Disabled, it is drawn greyed with its pictograph
// faded: a colour glyph ignores the palette and would still look clickable.
// Its text stays as it is.
class CommandButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    static constexpr double kFadedMark = 0.3;

protected:
    void paintEvent(QPaintEvent* event) override {
        if (isEnabled()) return QPushButton::paintEvent(event);
        QStylePainter painter(this);
        QStyleOptionButton option;
        initStyleOption(&option);
        const QString full = option.text;
        option.text.clear();
        painter.drawControl(QStyle::CE_PushButton, option);
        // The pictograph is the first word; the words after it are greyed.
        const qsizetype space = full.indexOf(QLatin1Char(' '));
        const QString mark = space < 0 ? QString() : full.left(space + 1);
        const QFontMetrics fm = fontMetrics();
        const QRect room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
        const int width = fm.horizontalAdvance(full);
        const QRect line(room.center().x() + 1 - width / 2, room.top(), width, room.height());
        painter.setPen(palette().color(QPalette::Disabled, QPalette::ButtonText));
        painter.setOpacity(kFadedMark);
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, mark);
        painter.setOpacity(1.0);
        painter.drawText(line.adjusted(fm.horizontalAdvance(mark), 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         full.mid(mark.size()));
    }
};

}  // namespace quorvel::shell::qt
