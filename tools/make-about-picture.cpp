// SPDX-License-Identifier: MIT
// Draws the About window's picture, a stack of look-alike pages under a magnifier, and writes it as
// the JPEG that resources/about.qrc carries. Run it again only when the picture should change:
//   vidivedo-about-picture resources/about.jpg

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

// Paints a 75 x 105 picture in memory and saves it as a JPEG, to the path given as first argument
// or to about.jpg. drawPicture() calls the helpers from back to front on one painter: background,
// three overlapping pages, magnifier, sparkles. The order matters because later shapes cover
// earlier ones. The helpers that move or turn the coordinates restore them before the next one
// draws.
constexpr int Width = 75;
constexpr int Height = 105;

void drawBackground(QPainter& p) {
    QLinearGradient sky(0, 0, 0, Height);
    sky.setColorAt(0.0, QColor(24, 52, 104));
    sky.setColorAt(0.6, QColor(32, 110, 140));
    sky.setColorAt(1.0, QColor(40, 140, 130));
    p.fillRect(QRect(0, 0, Width, Height), sky);

    // A white glow behind the pages that fades to nothing 42 pixels from its centre.
    QRadialGradient glow(QPointF(30, 40), 42);
    glow.setColorAt(0.0, QColor(255, 255, 255, 90));
    glow.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(QRect(0, 0, Width, Height), glow);
}

// One page, drawn around its centre so that it can be turned a little.
void drawPage(QPainter& p, QPointF centre, qreal angle, QColor header, bool shadow) {
    constexpr qreal W = 40, H = 52, Fold = 9;
    p.save();
    p.translate(centre);
    p.rotate(angle);
    // Centred on the origin, which translate() has moved to the page's centre, so rotate() turns
    // the page about its middle.
    const QRectF r(-W / 2, -H / 2, W, H);

    if (shadow) {
        // Drawn before the sheet and shifted down and right, so only its edge stays visible.
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 60));
        p.drawRoundedRect(r.translated(2, 2.5), 1.5, 1.5);
    }

    QPainterPath sheet;
    sheet.moveTo(r.topLeft());
    // Cuts the top right corner off diagonally; the triangle drawn later fills the inner side of
    // that cut as the turned-down corner.
    sheet.lineTo(r.right() - Fold, r.top());
    sheet.lineTo(r.right(), r.top() + Fold);
    sheet.lineTo(r.bottomRight());
    sheet.lineTo(r.bottomLeft());
    sheet.closeSubpath();
    QLinearGradient paper(r.topLeft(), r.bottomRight());
    paper.setColorAt(0.0, QColor(255, 255, 255));
    paper.setColorAt(1.0, QColor(214, 226, 238));
    p.setPen(QPen(QColor(90, 110, 140), 0.8));
    p.setBrush(paper);
    p.drawPath(sheet);

    QPainterPath fold;
    fold.moveTo(r.right() - Fold, r.top());
    fold.lineTo(r.right() - Fold, r.top() + Fold);
    fold.lineTo(r.right(), r.top() + Fold);
    fold.closeSubpath();
    p.setBrush(QColor(180, 196, 216));
    p.drawPath(fold);

    // A coloured title and some lines of text.
    p.setPen(Qt::NoPen);
    p.setBrush(header);
    p.drawRoundedRect(QRectF(r.left() + 5, r.top() + 5, 20, 4), 1, 1);
    p.setBrush(QColor(150, 162, 182));
    const qreal lines[] = {26, 22, 28, 18, 27, 24, 14};
    // Rows start 5 apart from 14 below the top. The seventh starts at 14 + 6 * 5 = 44 and ends at
    // 45.6, inside the 52 high page.
    for (int i = 0; i < 7; ++i)
        p.drawRect(QRectF(r.left() + 5, r.top() + 14 + i * 5, lines[i], 1.6));
    p.restore();
}

void drawMagnifier(QPainter& p, QPointF centre, qreal radius) {
    // The handle first, so the ring covers its end.
    p.save();
    p.translate(centre);
    // Turns the x axis to the lower right, so the handle can be drawn as a level bar.
    p.rotate(45);
    QLinearGradient wood(0, -3.5, 0, 3.5);
    wood.setColorAt(0.0, QColor(150, 78, 30));
    wood.setColorAt(0.5, QColor(205, 120, 52));
    wood.setColorAt(1.0, QColor(110, 52, 18));
    p.setPen(QPen(QColor(70, 34, 10), 0.8));
    p.setBrush(wood);
    // With radius 13 the handle runs from 14 to 33 along the turned axis. From the centre (44, 68)
    // its end is near (67, 91), still inside the picture.
    p.drawRoundedRect(QRectF(radius + 1, -3.5, 19, 7), 3, 3);
    p.setBrush(QColor(190, 190, 200));
    p.drawRect(QRectF(radius - 1, -2.5, 4, 5));
    p.restore();

    // The colours are partly transparent, so the pages show through the glass.
    QRadialGradient glass(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
    glass.setColorAt(0.0, QColor(235, 250, 255, 120));
    glass.setColorAt(1.0, QColor(120, 190, 230, 110));
    p.setBrush(glass);
    QLinearGradient metal(centre - QPointF(radius, radius), centre + QPointF(radius, radius));
    metal.setColorAt(0.0, QColor(245, 245, 250));
    metal.setColorAt(0.5, QColor(140, 145, 160));
    metal.setColorAt(1.0, QColor(60, 62, 75));
    p.setPen(QPen(QBrush(metal), 3));
    p.drawEllipse(centre, radius, radius);

    // The glint on the glass.
    p.setPen(QPen(QColor(255, 255, 255, 200), 1.6, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Inset by 4 on each side: with radius 13 the glint follows a circle of radius 9.
    const QRectF arc(centre.x() - radius + 4, centre.y() - radius + 4, 2 * radius - 8, 2 * radius - 8);
    // Qt counts arc angles in sixteenths of a degree, anticlockwise from the right, so this spans
    // 100 to 160 degrees, at the upper left.
    p.drawArc(arc, 100 * 16, 60 * 16);
}

void drawSparkle(QPainter& p, QPointF at, qreal size) {
    p.setPen(QPen(QColor(255, 240, 170), 1.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(at - QPointF(size, 0), at + QPointF(size, 0));
    p.drawLine(at - QPointF(0, size), at + QPointF(0, size));
}

QImage drawPicture() {
    QImage image(Width, Height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawBackground(p);
    drawPage(p, QPointF(30, 36), -9, QColor(200, 70, 60), true);
    drawPage(p, QPointF(36, 42), 4, QColor(60, 140, 70), true);
    drawPage(p, QPointF(33, 50), -2, QColor(40, 90, 190), true);
    drawMagnifier(p, QPointF(44, 68), 13);
    drawSparkle(p, QPointF(63, 14), 3);
    drawSparkle(p, QPointF(10, 92), 2);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    // Nothing is shown; the offscreen platform lets it run without a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen here, so the variable has to be set before this line; a value already
    // set is kept.
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("about.jpg");
    // save() returns false when the file can't be written, which ends the program with status 1.
    if (!drawPicture().save(out, "JPEG", 92)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
