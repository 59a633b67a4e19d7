// SPDX-License-Identifier: MIT
#pragma once
// The program's names and version, as the window, the headless scanner and the settings use them.

#include <QString>

namespace vidivedo::appinfo {

inline const QString Title = QStringLiteral("Vidivedo");
inline const QString Organization = QStringLiteral("Roredidiz");
inline const QString Version = QStringLiteral(VIDIVEDO_VERSION);        // from the build's project version
inline const QString HomeHost = QStringLiteral("vidivedo.example.org"); // a reserved example domain
inline const QString HomeUrl = QStringLiteral("http://vidivedo.example.org");

} // namespace vidivedo::appinfo
