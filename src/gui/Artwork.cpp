#include "gui/Artwork.h"

#include <QPainter>

namespace vidivedo::gui::art {

QImage iconImage(int width, int height) {
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::darkCyan);
    return img;
}
QIcon windowIcon() { return QIcon(QPixmap::fromImage(iconImage(50, 52))); }
static QPixmap glyph(qreal dpr, QColor c) {
    QPixmap p(int(16 * dpr), int(16 * dpr));
    p.fill(c);
    p.setDevicePixelRatio(dpr);
    return p;
}
QPixmap folderGlyph(qreal dpr) { return glyph(dpr, Qt::yellow); }
QPixmap diskGlyph(qreal dpr) { return glyph(dpr, Qt::blue); }
int animationFrameCount() { return 16; }
QPixmap animationFrame(int frame, qreal dpr) { return glyph(dpr, QColor::fromHsv(frame * 20, 200, 200)); }

} // namespace vidivedo::gui::art
