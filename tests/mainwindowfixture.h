// SPDX-License-Identifier: MIT
#pragma once
// What the tests of the main window's commands share: a fresh window shown and activated, a scan started
// from its folder field, and message boxes answered, what each showed noted for the test.

#include "core/text.h"
#include "gui/Dialogs.h"
#include "windowfixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <string>

namespace testutil {

// What a message box showed, for the answerer to check.
struct Box {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

inline void answerBox(int result, Box* seen = nullptr) {
    vidivedo::gui::answerNext([=](QDialog& d) {
        auto* box = qobject_cast<QMessageBox*>(&d);
        if (!box) {
            qWarning("expected a message box");
            return int(QMessageBox::Cancel);
        }
        if (seen) *seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
        return result;
    });
}

class MainWindowFixture : public WindowFixture {
protected:
    QString settingsFile() const { return settingsDir_.path() + QStringLiteral("/Roredidiz/Vidivedo.conf"); }
    // A fresh window, shown and activated; false when activation never ran.
    [[nodiscard]] bool start() {
        if (!bringUp()) return false;
        form_->activateWindow();
        const auto info = [&] { return child<QLabel>("InfoLabel")->text(); };
        if (QTest::qWaitFor([&] { return info() == QStringLiteral("0/0"); })) return true; // activation has run
        qWarning("activation has not run: the counts read %s", qPrintable(info()));
        return false;
    }
    void scan(const std::string& folder) {
        child<QLineEdit>("EditDir")->setText(vidivedo::displayName(folder));
        child<QPushButton>("ScanButton")->click();
    }
};

} // namespace testutil
