/*
 * Supplies the GUI fixture's helpers: pump_until spins the Qt event loop until a condition holds
 * or a deadline passes, and text_of reads the visible text of a named widget of whichever kind it
 * is.
 */
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <thread>

#include "gui_fixture.h"

namespace quorvel::testing {

bool pump_until(const std::function<bool()>& condition, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        // The deadline is checked only after the condition fails, so a condition already true
        // returns true even with a zero deadline.
        if (std::chrono::steady_clock::now() >= end) return false;
        // Waits for events up to 10 ms, so a worker's post wakes us at once.
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

std::string GuiTest::text_of(const char* name) const {
    QWidget* w = widget(name);
    // Returns a marker naming the widget instead of crashing, so a failed comparison shows which
    // name was missing.
    if (w == nullptr) return "<missing " + std::string(name) + ">";
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
    if (auto* box = qobject_cast<QGroupBox*>(w)) return box->title().toStdString();
    if (auto* entry = qobject_cast<QLineEdit*>(w)) return entry->text().toStdString();
    if (auto* text = qobject_cast<QPlainTextEdit*>(w)) return text->toPlainText().toStdString();
    return "<no text in " + std::string(name) + ">";
}

}  // namespace quorvel::testing
