// SPDX-License-Identifier: MIT
// vidivedo-gui-bench: one full scan in the real main window, for timing from outside.
//
//   vidivedo-gui-bench [--ext LIST] FOLDER
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise, with the settings in a
// temporary folder so that the user's own extension list never changes the figures. Prints the
// folder label after the scan on standard output and the time the scan took on standard error.

#include "core/appinfo.h"
#include "core/text.h"
#include "gui/Unit1.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

template <class T> T* child(QWidget& window, const char* name) {
    T* w = window.findChild<T*>(QString::fromLatin1(name));
    if (!w) {
        std::fprintf(stderr, "vidivedo-gui-bench: the window has no %s\n", name);
        std::exit(2);
    }
    return w;
}

} // namespace

int main(int argc, char** argv) {
    // --ext LIST: typed into the extension field before Scan, as a user would.
    const char* ext = nullptr;
    if (argc == 4 && std::strcmp(argv[1], "--ext") == 0) {
        ext = argv[2];
        argv[1] = argv[3];
        argc = 2;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: vidivedo-gui-bench [--ext LIST] FOLDER\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");

    QTemporaryDir settingsDir;
    if (!settingsDir.isValid()) {
        std::fprintf(stderr, "vidivedo-gui-bench: cannot make a temporary settings folder\n");
        return 2;
    }
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    // Qt only warns without one; the temporary folder is private to us, as that folder must be.
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", settingsDir.path().toLocal8Bit());

    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(vidivedo::appinfo::Title);
    QApplication::setOrganizationName(vidivedo::appinfo::Organization);

    vidivedo::gui::TForm1 form;
    form.show();
    form.ActivateForm();

    // Nobody is there to answer a message box: one that opens would stall the run for good, so it is
    // closed, reported, and the run fails.
    int boxesClosed = 0;
    QTimer watchdog;
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        QString text = modal->windowTitle();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) text += QStringLiteral(": ") + box->text();
        std::fprintf(stderr, "vidivedo-gui-bench: closed a modal window (%s)\n", qPrintable(text));
        ++boxesClosed;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    });
    watchdog.start(500);

    child<QLineEdit>(form, "EditDir")->setText(vidivedo::displayName(argv[1]));
    if (ext) child<QLineEdit>(form, "EditExt")->setText(QString::fromUtf8(ext));
    QElapsedTimer clock;
    clock.start();
    child<QPushButton>(form, "ScanButton")->click();
    const qint64 ms = clock.elapsed();

    const QString label = child<QLabel>(form, "DirLabel")->text();
    std::printf("%s\n", label.toUtf8().constData());
    std::fprintf(stderr, "vidivedo-gui-bench: scan %lld ms\n", static_cast<long long>(ms));
    std::fflush(stdout);
    return boxesClosed == 0 ? 0 : 3;
}
