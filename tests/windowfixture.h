// SPDX-License-Identifier: MIT
#pragma once
// What every test of the main window shares: the application set up as the program sets it up,
// settings in a temporary folder, a fresh window per test, its controls found by name, and the
// check that every dialog answer a test set up was used.

#include "gui/Application.h"
#include "gui/Dialogs.h"
#include "gui/Unit1.h"
#include "testutil.h"

#include <QApplication>
#include <QDir>
#include <QTest>

#include <memory>

namespace testutil {

class WindowFixture {
protected:
    // Once per test program.
    void setUpProgram() {
        vidivedo::gui::setUpApplication(); // as the program does
        setSettingsFolder(settingsDir_.path());
        QDir().mkpath(settingsDir_.path());
        QApplication::setQuitOnLastWindowClosed(false);
    }
    // A fresh window, shown, that lets events run at every pump point; false when it never showed.
    // Activation is left to the test.
    [[nodiscard]] bool bringUp() {
        form_ = std::make_unique<vidivedo::gui::TForm1>();
        form_->setPumpInterval(0);
        form_->show();
        if (QTest::qWaitForWindowExposed(form_.get())) return true;
        qWarning("the window was never shown");
        return false;
    }
    // Closes the window and drops the answers left; true when every box a test expected came up.
    [[nodiscard]] bool tearDown() {
        const int unused = vidivedo::gui::pendingAnswers();
        vidivedo::gui::clearAnswers();
        form_.reset();
        if (unused == 0) return true;
        qWarning("%d answers set up for boxes that never came up", unused);
        return false;
    }
    template <class T> T* child(const char* name) const {
        T* w = form_->findChild<T*>(QLatin1String(name));
        if (!w) qFatal("no control %s", name);
        return w;
    }

    TempDir settingsDir_;
    std::unique_ptr<vidivedo::gui::TForm1> form_;
};

} // namespace testutil
