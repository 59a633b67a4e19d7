// SPDX-License-Identifier: MIT
// The entry routine: no command line is read; Qt is handed the program's name only.
#include "core/appinfo.h"
#include "gui/Artwork.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"

#include <QApplication>

int main(int, char** argv) {
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(vidivedo::appinfo::Title);
    QApplication::setApplicationDisplayName(vidivedo::appinfo::Title);
    QApplication::setOrganizationName(vidivedo::appinfo::Organization);
    QApplication::setApplicationVersion(vidivedo::appinfo::Version);
    QApplication::setDesktopFileName(QStringLiteral(VIDIVEDO_APP_ID)); // the desktop entry's name, less ".desktop"
    QApplication::setWindowIcon(vidivedo::gui::art::windowIcon());

    vidivedo::gui::TForm1 form1;
    vidivedo::gui::TForm2 form2(&form1); // hidden until the About button shows it
    form1.setAboutWindow(&form2);
    form1.show();
    return QApplication::exec();
}
