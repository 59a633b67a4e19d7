// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QStringList>

namespace vidivedo::gui {

// The windows' face: a sans-serif of 11 pixels; MS Sans Serif where it exists, otherwise faces of
// a similar width, so that every text fits the places the layout gives it (plain DejaVu Sans is
// wider than the rest).
inline QFont windowFont() {
    QFont font;
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Microsoft Sans Serif"),
                      QStringLiteral("Liberation Sans"), QStringLiteral("Arial"),
                      QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(11);
    return font;
}

} // namespace vidivedo::gui
