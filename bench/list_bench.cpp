// SPDX-License-Identifier: MIT
// vidivedo-list-bench: the result list of the real main window with a million rows.
//
//   vidivedo-list-bench [ROWS]
//
// Fills the window's scan state with ROWS result rows (default 1,000,000) without touching the
// disk, hands them to the list as one batch, then times what a user does with a long list: paging
// through it, jumping to the end, and the marking commands. Prints one line per step, in ms, and
// the worst single frame. Runs on the offscreen platform unless QT_QPA_PLATFORM says otherwise.

#include "gui/InfoListView.h"
#include "gui/ResultModel.h"
#include "gui/Unit1.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <string>

using namespace vidivedo;

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir settingsDir;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", settingsDir.path().toLocal8Bit());
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);

    gui::TForm1 window;
    window.resize(1000, 700);
    window.show();
    window.ActivateForm();
    auto* view = window.findChild<gui::InfoListView*>(QStringLiteral("InfoList"));

    QElapsedTimer clock;
    clock.start();
    ScanState& state = window.state();
    platform::FileInfo info;
    info.kind = platform::Kind::File;
    info.attr = platform::AttrArchive;
    info.mtimeSec = 1700000000;
    std::uint32_t folder = 0;
    for (long i = 0; i < rows; ++i) {
        if (i % 200 == 0) folder = state.files.addFolder("/home/user/Pictures/Holiday " + std::to_string(i / 200) + "/");
        info.size = 1000 + i / 2;
        info.ino = std::uint64_t(i);
        const std::string name = "IMG_" + std::to_string(100000 + i / 2) + (i % 2 ? ".JPG" : ".jpg");
        state.results.append(state.files.add(folder, name, info), i % 2 ? 0 : std::uint32_t(i / 2 + 1));
    }
    const qint64 built = clock.restart();
    window.resultModel()->syncAppended();
    QApplication::processEvents();
    std::printf("rows %ld: state built in %lld ms, shown in %lld ms\n", rows, built, clock.restart());

    // Paging: each step is one frame a user would wait for.
    qint64 worst = 0;
    const int pages = 200;
    QScrollBar* bar = view->verticalScrollBar();
    for (int p = 0; p < pages; ++p) {
        QElapsedTimer frame;
        frame.start();
        bar->setValue(int(std::min<long>(bar->maximum(), long(bar->maximum()) * p / pages)));
        view->viewport()->repaint();
        worst = std::max(worst, frame.elapsed());
    }
    std::printf("%d pages in %lld ms, worst frame %lld ms\n", pages, clock.restart(), worst);
    view->scrollToBottom();
    view->viewport()->repaint();
    std::printf("to the end: %lld ms\n", clock.restart());

    for (const char* command : {"CheckAll", "ClearCheck", "Custom"}) {
        window.findChild<QAction*>(QLatin1String(command))->trigger();
        view->viewport()->repaint();
        std::printf("%s: %lld ms\n", command, clock.restart());
    }
    return 0;
}
