// SPDX-License-Identifier: MIT
#pragma once
// The program's pictures, all drawn by this code: the window icon, the speed-button glyphs and the
// frames of the find-file animation. Drawn for the device pixel ratio asked, so they stay crisp.

#include <QIcon>
#include <QPixmap>

namespace vidivedo::gui::art {

// The window icon (50 x 52 picture at 1x, larger sizes for menus and docks).
QIcon windowIcon();
// The icon picture at any size (used for the installed PNGs as well).
QImage iconImage(int width, int height);

// 16 x 16 glyphs; magenta is their transparent colour.
QPixmap folderGlyph(qreal devicePixelRatio);  // an open folder with a curved arrow
QPixmap diskGlyph(qreal devicePixelRatio);    // a diskette

// Frames of the 16 x 16 find-file clip, numbered from 1.
int animationFrameCount();
QPixmap animationFrame(int frame, qreal devicePixelRatio);

} // namespace vidivedo::gui::art
