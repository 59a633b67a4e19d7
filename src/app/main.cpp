// SPDX-License-Identifier: MIT
// The entry routine: no command line is read; Qt is handed the program's name only.
#include "gui/Application.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "platform/limits.h"

#include <QApplication>

int main(int, char** argv) {
    platform::allowManyOpenFiles();
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    vidivedo::gui::setUpApplication();

    vidivedo::gui::TForm1 form1;
    vidivedo::gui::TForm2 form2(&form1); // hidden until the About button shows it
    form1.setAboutWindow(&form2);
    form1.show();
    return QApplication::exec();
}
