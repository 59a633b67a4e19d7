// SPDX-License-Identifier: MIT
#pragma once
// Every modal message box and dialog of the program runs through execModal(), so that a test can
// answer the next one (answerNext) instead of a person; and every handler runs inside guarded(),
// so that no exception ever leaves a Qt slot.

#include <QMessageBox>
#include <QString>

#include <exception>
#include <functional>

class QDialog;
class QWidget;

namespace vidivedo::gui {

// Test seam: the next modal dialog is not shown; the answerer gets it (to read its texts, fill its
// fields, press its buttons) and returns the dialog's result code.
using Answerer = std::function<int(QDialog&)>;
void answerNext(Answerer answerer);
void answerNext(int result); // answers with this result code (QMessageBox::Ok, QDialog::Accepted, ...)
int pendingAnswers();
void clearAnswers();

int execModal(QDialog& dialog);

// "Confirmation" box with OK and Cancel and no icon. True for OK; Cancel and closing the box refuse.
bool confirm(QWidget* parent, const QString& text);
// "Information" box with OK and no icon.
void inform(QWidget* parent, const QString& text);
// The error report: the application title as caption, an error icon, OK, and the full stop rule.
void reportError(QWidget* parent, const QString& text);

template <class F> void guarded(QWidget* parent, F&& handler) noexcept {
    try {
        handler();
    } catch (const std::exception& e) { // what the libraries throw: no memory, no thread to be had
        reportError(parent, QString::fromLocal8Bit(e.what()));
    } catch (...) {
        reportError(parent, QStringLiteral("Unexpected error"));
    }
}

} // namespace vidivedo::gui
