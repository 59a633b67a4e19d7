// SPDX-License-Identifier: MIT
#include "gui/Application.h"

#include "core/appinfo.h"
#include "gui/Artwork.h"

#include <QApplication>

namespace vidivedo::gui {

void setUpApplication() {
    // The application name is the title Qt falls back on (taskbar, error report). No display name
    // is set: Qt appends it to every window title it hands the window manager, which would turn the
    // bare captions "Confirmation" and "Information" into "Confirmation — Vidivedo".
    QApplication::setApplicationName(appinfo::Title);
    QApplication::setOrganizationName(appinfo::Organization);
    QApplication::setApplicationVersion(appinfo::Version);
    QApplication::setDesktopFileName(QStringLiteral(VIDIVEDO_APP_ID)); // the desktop entry's name, less ".desktop"
    QApplication::setWindowIcon(art::windowIcon());
}

} // namespace vidivedo::gui
