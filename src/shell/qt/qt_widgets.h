// Widgets of the main window that draw themselves differently from Qt's own.
#pragma once

#include <QImage>
#include <QKeyEvent>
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
//
// A pictograph that colour fonts draw pale (the NOT VERIFIED question mark,
// light grey on the light window) is drawn in the text's own colour instead,
// so that the whole status reads at the text's contrast.
class StatusLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override {
        return {fontMetrics().horizontalAdvance(QStringLiteral("\u2026")), QLabel::minimumSizeHint().height()};
    }

    // The pale pictographs, each with its variation selector if it has one.
    static bool pale_mark(const QString& text) { return text.startsWith(QChar(0x2754)); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRect room = contentsRect();
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, room.width());
        const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
        if (!pale_mark(shown) || layoutDirection() != Qt::LeftToRight)
            return style()->drawItemText(&painter, room, align, palette(), isEnabled(), shown, foregroundRole());
        // The mark drawn alone on a layer of its own, then every pixel of it
        // given the text's colour; the rest of the line as it is.
        const qsizetype end = shown.size() > 1 && shown.at(1) == QChar(0xFE0F) ? 2 : 1;
        const QString mark = shown.left(end);
        const int mark_width = fontMetrics().horizontalAdvance(mark);
        const QRect text_rect = style()->itemTextRect(fontMetrics(), room, align, isEnabled(), shown);
        const QRect mark_rect(text_rect.left(), room.top(), mark_width, room.height());
        const qreal ratio = devicePixelRatioF();
        QImage layer((mark_rect.size() * ratio), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        {
            QPainter on_layer(&layer);
            on_layer.setFont(font());
            on_layer.drawText(QRect(QPoint(0, 0), mark_rect.size()), Qt::AlignLeft | (align & Qt::AlignVertical_Mask),
                              mark);
            on_layer.setCompositionMode(QPainter::CompositionMode_SourceIn);
            on_layer.fillRect(QRect(QPoint(0, 0), mark_rect.size()),
                              palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, foregroundRole()));
        }
        painter.drawImage(mark_rect.topLeft(), layer);
        style()->drawItemText(&painter, room.adjusted(text_rect.left() - room.left() + mark_width, 0, 0, 0),
                              Qt::AlignLeft | (align & Qt::AlignVertical_Mask), palette(), isEnabled(), shown.mid(end),
                              foregroundRole());
    }
};

// A button of the window. Enter presses it when it has the focus, as Space
// does (Qt leaves Enter to a dialog's default button). Disabled, it is drawn
// greyed with its pictograph faded: a colour glyph ignores the palette and
// would still look clickable. Its text stays as it is.
class CommandButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    static constexpr double kFadedMark = 0.3;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (!enter || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QPushButton::keyPressEvent(event);
        if (!event->isAutoRepeat()) animateClick();
        event->accept();
    }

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
