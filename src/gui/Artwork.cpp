// SPDX-License-Identifier: MIT
#include "gui/Artwork.h"

#include <QBitmap>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <utility>
#include <vector>
#include <cmath>

namespace vidivedo::gui::art {

namespace {

constexpr int GlyphSize = 16;
const QColor Magenta(255, 0, 255); // the glyphs' transparent colour; never used in a picture

// A 16 x 16 pixel picture: one character a pixel, '.' for the background.
using PixelRows = std::array<const char*, GlyphSize>;

QColor paletteColour(char c) {
    switch (c) {
    case 'k':
        return QColor(0, 0, 0);
    case 'w':
        return QColor(255, 255, 160); // lit yellow
    case 'y':
        return QColor(255, 224, 64); // folder yellow
    case 'Y':
        return QColor(176, 128, 0); // folder shade
    case 'G':
        return QColor(0, 128, 0); // arrow
    case 'N':
        return QColor(0, 0, 128); // diskette body
    case 'B':
        return QColor(48, 64, 192); // diskette edge light
    case 's':
        return QColor(192, 192, 192); // shutter
    case 'd':
        return QColor(96, 96, 96); // shutter slot
    case 'W':
        return QColor(255, 255, 255); // label, paper
    case 'l':
        return QColor(128, 128, 160); // label and text lines
    case 'g':
        return QColor(88, 88, 88); // paper outline
    case 'f':
        return QColor(208, 208, 216); // paper fold
    default:
        return QColor();
    }
}

// Pixel art is painted logical pixel by logical pixel (a painter on a pixmap scales by its device
// pixel ratio itself), without anti-aliasing, so each pixel becomes a sharp block at any ratio.
void paintPixels(QPainter& p, const PixelRows& rows) {
    for (int y = 0; y < GlyphSize; ++y) {
        for (int x = 0; x < GlyphSize; ++x) {
            const QColor c = paletteColour(rows[y][x]);
            if (c.isValid()) p.fillRect(QRectF(x, y, 1, 1), c);
        }
    }
}

QPixmap blankPixmap(qreal dpr, const QColor& background) {
    QPixmap pm(qRound(GlyphSize * dpr), qRound(GlyphSize * dpr));
    pm.setDevicePixelRatio(dpr);
    pm.fill(background);
    return pm;
}

QPixmap maskedGlyph(const PixelRows& rows, qreal dpr) {
    QPixmap pm = blankPixmap(dpr, Magenta);
    {
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing, false);
        paintPixels(p, rows);
    }
    pm.setMask(pm.createMaskFromColor(Magenta, Qt::MaskInColor));
    return pm;
}

// clang-format off
const PixelRows FolderRows = {
    "................",
    ".........GGG....",
    "........G...G...",
    "........G.GGGGG.",
    ".kkkk......GGG..",
    "kwyyyk......G...",
    "kwyyyykkkkkkk...",
    "kwyyyyyyyyyyk...",
    "kwYkkkkkkkkkkkkk",
    "kwYkwwwwwwwwwwwk",
    "kYkyyyyyyyyyyYk.",
    "kYkyyyyyyyyyyYk.",
    "kkyyyyyyyyyyYk..",
    "kkyyyyyyyyyYYk..",
    "kkkkkkkkkkkkk...",
    "................",
};

const PixelRows DiskRows = {
    "kkkkkkkkkkkkkkk.",
    "kBNssssddssNNNNk",
    "kBNssssddssNNNNk",
    "kBNssssddssNNNNk",
    "kBNssssddssNNNNk",
    "kBNssssssssNNNNk",
    "kBNNNNNNNNNNNNNk",
    "kBWWWWWWWWWWWWNk",
    "kBWllllllllllWNk",
    "kBWWWWWWWWWWWWNk",
    "kBWllllllllllWNk",
    "kBWWWWWWWWWWWWNk",
    "kBWllllllllllWNk",
    "kBWWWWWWWWWWWWNk",
    "kdNNNNNNNNNNNNNk",
    "kkkkkkkkkkkkkkkk",
};

// The sheet the magnifier of the find clip travels over.
const PixelRows SheetRows = {
    "................",
    "..gggggggggg....",
    "..gWWWWWWWWgg...",
    "..gWllllllWgfg..",
    "..gWWWWWWWWgffg.",
    "..gWlllllWWggggg",
    "..gWWWWWWWWWWWWg",
    "..gWllllllllllWg",
    "..gWWWWWWWWWWWWg",
    "..gWlllllllllWWg",
    "..gWWWWWWWWWWWWg",
    "..gWllllllllllWg",
    "..gWWWWWWWWWWWWg",
    "..gWlllllllWWWWg",
    "..gWWWWWWWWWWWWg",
    "..gggggggggggggg",
};
// clang-format on

constexpr int FrameCount = 12;

// A magnifying glass, lens centred at (cx, cy), handle towards the lower right, in 16 x 16 units.
void paintMagnifier(QPainter& p, QPointF centre) {
    constexpr qreal radius = 3.2;
    const QPointF handleFrom = centre + QPointF(radius * 0.72, radius * 0.72);
    const QPointF handleTo = centre + QPointF(radius + 2.9, radius + 2.9);
    p.setPen(QPen(QColor(96, 48, 16), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(handleFrom, handleTo);
    p.setPen(QPen(QColor(24, 24, 40), 1.2));
    p.setBrush(QColor(150, 210, 255, 150));
    p.drawEllipse(centre, radius, radius);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 220));
    p.drawEllipse(centre + QPointF(-1.2, -1.2), 0.9, 0.9);
}

// The lens runs once round a loop over the sheet per cycle, starting at the top left.
QPointF lensCentre(int frame) {
    const qreal angle = 2 * M_PI * (frame - 1) / FrameCount - 0.75 * M_PI;
    return QPointF(7.0 + 2.4 * std::cos(angle), 6.9 + 2.2 * std::sin(angle));
}

// The icon: two identical sheets, one behind the other, and a magnifier over the front one whose
// lens shows a check mark: "these two are the same". Drawn in a 48 x 48 design square.
void paintIcon(QPainter& p, qreal side) {
    const qreal unit = side / 48.0;
    p.scale(unit, unit);
    const bool small = side < 28; // fewer details, so it still reads at 16 and 24 pixels
    // Strokes never thinner than about one device pixel.
    const qreal outline = std::max(small ? 2.6 : 1.8, 1.0 / unit);
    const QColor ink(20, 40, 110);

    auto sheet = [&](QRectF r, const QColor& paper, const QColor& lines) {
        const qreal fold = r.width() * 0.32;
        QPainterPath body;
        body.moveTo(r.topLeft());
        body.lineTo(r.right() - fold, r.top());
        body.lineTo(r.right(), r.top() + fold);
        body.lineTo(r.bottomRight());
        body.lineTo(r.bottomLeft());
        body.closeSubpath();
        p.setPen(QPen(ink, outline, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        p.setBrush(paper);
        p.drawPath(body);
        QPainterPath corner;
        corner.moveTo(r.right() - fold, r.top());
        corner.lineTo(r.right() - fold, r.top() + fold);
        corner.lineTo(r.right(), r.top() + fold);
        p.setBrush(paper.darker(118));
        p.setPen(QPen(ink, outline * 0.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(corner);
        p.setPen(QPen(lines, small ? 2.6 : 2.0, Qt::SolidLine, Qt::FlatCap));
        const int count = small ? 2 : 4;
        const qreal left = r.left() + r.width() * 0.2;
        for (int i = 0; i < count; ++i) {
            const qreal y = r.top() + fold + (r.height() - fold) * (i + 1) / (count + 1.2);
            const qreal right = r.right() - r.width() * (i % 2 ? 0.35 : 0.2);
            p.drawLine(QPointF(left, y), QPointF(right, y));
        }
    };

    p.setRenderHint(QPainter::Antialiasing, true);
    sheet(QRectF(4, 2, 24, 31), QColor(196, 220, 250), QColor(90, 120, 190));
    sheet(QRectF(14, 10, 24, 31), QColor(255, 255, 255), QColor(110, 130, 180));

    // The magnifier over the lower right of the front sheet.
    const QPointF centre(32, 32);
    const qreal radius = small ? 10.5 : 9.5;
    p.setPen(QPen(QColor(70, 40, 20), small ? 6.5 : 5.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre + QPointF(radius * 0.75, radius * 0.75), QPointF(45.5, 45.5));
    p.setPen(QPen(QColor(25, 25, 35), small ? 3.6 : 2.8));
    p.setBrush(QColor(225, 245, 255, 235));
    p.drawEllipse(centre, radius, radius);
    QPainterPath check;
    check.moveTo(centre + QPointF(-5.2, 0.2));
    check.lineTo(centre + QPointF(-1.6, 4.0));
    check.lineTo(centre + QPointF(5.4, -4.4));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 150, 40), small ? 4.2 : 3.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(check);
}

} // namespace

QImage iconImage(int width, int height) {
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const qreal side = std::min(width, height);
    QPainter p(&img);
    p.translate((width - side) / 2.0, (height - side) / 2.0);
    paintIcon(p, side);
    return img;
}

namespace {

// The icon's sizes are drawn when the desktop first asks for them, not at start-up: drawing all of
// them took the window a few milliseconds before it could show, three times over (the program, the
// two windows).
class DrawnIcon final : public QIconEngine {
public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        for (const auto& [s, pm] : drawn_)
            if (s == size) return pm;
        drawn_.emplace_back(size, QPixmap::fromImage(iconImage(size.width(), size.height())));
        return drawn_.back().second;
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        return {QSize(16, 16), QSize(24, 24), QSize(32, 32),   QSize(48, 48),
                QSize(50, 52), QSize(64, 64), QSize(128, 128), QSize(256, 256)};
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QIconEngine* clone() const override { return new DrawnIcon(*this); }

private:
    std::vector<std::pair<QSize, QPixmap>> drawn_;
};

} // namespace

QIcon windowIcon() {
    return QIcon(new DrawnIcon);
}

QPixmap folderGlyph(qreal devicePixelRatio) {
    return maskedGlyph(FolderRows, devicePixelRatio);
}
QPixmap diskGlyph(qreal devicePixelRatio) {
    return maskedGlyph(DiskRows, devicePixelRatio);
}

int animationFrameCount() {
    return FrameCount;
}

QPixmap animationFrame(int frame, qreal devicePixelRatio) {
    frame = (frame - 1 + FrameCount) % FrameCount + 1; // any number names a frame of the loop
    QPixmap pm = blankPixmap(devicePixelRatio, Qt::transparent);
    QPainter p(&pm);
    paintPixels(p, SheetRows);
    p.setRenderHint(QPainter::Antialiasing, true);
    paintMagnifier(p, lensCentre(frame));
    return pm;
}

} // namespace vidivedo::gui::art
