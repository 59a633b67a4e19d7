// SPDX-License-Identifier: MIT
#pragma once
// The program's names and version, as the window, the headless scanner and the settings use them.

#include <QString>

namespace vidivedo::appinfo {

inline const QString Title = QStringLiteral("Vidivedo");
inline const QString Organization = QStringLiteral("Roredidiz");
inline const QString Version = QStringLiteral("1.0.0.0");
inline const QString HomeHost = QStringLiteral("vidivedo.example.org"); // a reserved example domain
inline const QString HomeUrl = QStringLiteral("http://vidivedo.example.org");

} // namespace vidivedo::appinfo
