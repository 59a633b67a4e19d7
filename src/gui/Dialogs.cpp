// SPDX-License-Identifier: MIT
#include "gui/Dialogs.h"

#include "core/appinfo.h"
#include "core/text.h"

#include <QDialog>

#include <deque>

namespace vidivedo::gui {

namespace {
// The queue is a function-local static, built on first use, so it does not depend on the
// initialisation order of other source files. It has no lock and is meant for one thread.
std::deque<Answerer>& answers() {
    static std::deque<Answerer> queue;
    return queue;
}

int showBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, caption, text, buttons, parent);
    box.setTextFormat(Qt::PlainText); // an error's text may hold a path, which is never markup
    return execModal(box);
}
} // namespace

void answerNext(Answerer answerer) { answers().push_back(std::move(answerer)); }
// Wraps the fixed code in an answerer that ignores the dialog, so both kinds of answer share one
// queue and keep their order.
void answerNext(int result) {
    answerNext([result](QDialog&) { return result; });
}
int pendingAnswers() { return int(answers().size()); }
void clearAnswers() { answers().clear(); }

int execModal(QDialog& dialog) {
    if (!answers().empty()) {
        // Taken off the queue before it runs, so an answerer that opens another modal dialog uses
        // up the next entry and not itself. With two answers queued, the first call to execModal
        // gets the first and a nested call gets the second.
        Answerer next = std::move(answers().front());
        answers().pop_front();
        return next(dialog);
    }
    return dialog.exec();
}

// Escape or closing the box yields Cancel, so anything but OK comes back as false.
bool confirm(QWidget* parent, const QString& text) {
    return showBox(parent, QMessageBox::NoIcon, QStringLiteral("Confirmation"), text,
                   QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

void inform(QWidget* parent, const QString& text) {
    showBox(parent, QMessageBox::NoIcon, QStringLiteral("Information"), text, QMessageBox::Ok);
}

void reportError(QWidget* parent, const QString& text) {
    showBox(parent, QMessageBox::Critical, appinfo::Title, withFullStop(text),
            QMessageBox::Ok);
}

} // namespace vidivedo::gui
