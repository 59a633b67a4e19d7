// SPDX-License-Identifier: MIT
// The small widgets of the main window, and the pictures: the gauge, the animation, the glyphs, the icon.

#include "gui/Artwork.h"
#include "gui/FindAnimation.h"
#include "gui/Gauge.h"
#include "testutil.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <climits>

using namespace vidivedo;
using namespace vidivedo::gui;

namespace {

// Checks the gauge, the search animation and the drawn pictures, mostly by turning them into
// images and reading the pixels, otherwise by asking the widgets for their state. The tests build
// their own widgets and images, and share only the settings folder, which is set before the first
// of them runs. A slot ending in _data supplies the rows that the test of the same name fetches,
// one run per row. Pixels are converted to a known format before they are compared, so that exact
// colours such as this bar colour can be tested with plain equality.
const QRgb Navy = qRgb(0, 0, 128);

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        // False passes the event on, so the watched widget still paints; true would swallow it.
        return false;
    }
};

// Compares channel by channel, limits included, and ignores alpha. Against white with a tolerance
// of 60, a channel of 195 still passes and 194 does not.
bool nearColour(QRgb a, QRgb b, int tolerance = 40) {
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

// Qt Test finds the private slots by name and runs them in the order declared, so a _data slot
// must keep the name of its test.
class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void gaugeClamps_data();
    void gaugeClamps();
    void gaugePaintsAtOnceAndOnlyOnChange();
    void gaugePicture_data();
    void gaugePicture();

    void animationStopsOnStopFrame();
    void animationAdvancesAndWraps();
    void animationPaintsOnlyThePicture();

    void glyphs_data();
    void glyphs();
    void animationFrames();
    void icon();

private:
    // The folder is deleted with this object, so as a member it lasts through all the tests.
    QTemporaryDir settingsDir_;
};

void TestWidgets::initTestCase() {
    QVERIFY(settingsDir_.isValid());
    testutil::setSettingsFolder(settingsDir_.path());
}

// --- Gauge ---

void TestWidgets::gaugeClamps_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("set");
    QTest::addColumn<int>("subtract");
    QTest::addColumn<int>("expected");
    QTest::newRow("inside") << 0 << 37 << 0 << 37;
    QTest::newRow("full") << 0 << 100 << 0 << 100;
    QTest::newRow("above") << 0 << 150 << 0 << 100;
    QTest::newRow("huge") << 50 << INT_MAX << 0 << 100;
    // Starts from 50 rather than 0, so that ending at 0 proves the negative value was clamped and
    // not merely ignored.
    QTest::newRow("below") << 50 << -5 << 0 << 0;
    QTest::newRow("most negative") << 50 << INT_MIN << 0 << 0;
    QTest::newRow("take it all off") << 0 << 64 << 64 << 0;
    QTest::newRow("take off more") << 0 << 30 << 45 << 0;
}

void TestWidgets::gaugeClamps() {
    QFETCH(int, start);
    QFETCH(int, set);
    QFETCH(int, subtract);
    QFETCH(int, expected);
    Gauge g;
    g.setProgress(start);
    g.setProgress(set);
    // Takes off from what the gauge reports, as a caller would: 30 less 45 passes -15, which must
    // end as 0. Rows with 0 here skip the second call.
    if (subtract) g.setProgress(g.progress() - subtract);
    QCOMPARE(g.progress(), expected);
}

void TestWidgets::gaugePaintsAtOnceAndOnlyOnChange() {
    QWidget window;
    auto* g = new Gauge(&window);
    g->setGeometry(0, 0, 273, 22);
    QCOMPARE(g->focusPolicy(), Qt::NoFocus);
    window.resize(300, 40);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Lets the paints caused by showing the window finish before the counter is installed, so that
    // the counts below start from a settled widget.
    QCoreApplication::processEvents();
    PaintCounter paints;
    g->installEventFilter(&paints);

    // No events are let run between the calls and the checks: the paint must be done by then.
    g->setProgress(40);
    QCOMPARE(paints.count, 1);
    g->setProgress(40);
    QCOMPARE(paints.count, 1);
    // 250 is clamped to 100, which differs from the 40 shown, so this costs one paint.
    g->setProgress(250);
    QCOMPARE(paints.count, 2);
    g->setProgress(101); // clamps to the 100 it already shows
    QCOMPARE(paints.count, 2);
    g->setProgress(0);
    QCOMPARE(paints.count, 3);
    QCOMPARE(g->progress(), 0);
}

void TestWidgets::gaugePicture_data() {
    QTest::addColumn<int>("percent");
    QTest::newRow("empty") << 0;
    QTest::newRow("40") << 40;
    QTest::newRow("half") << 50;
    QTest::newRow("full") << 100;
}

void TestWidgets::gaugePicture() {
    QFETCH(int, percent);
    Gauge g;
    g.resize(273, 22);
    g.setProgress(percent);
    // RGB32 pixels read back with full alpha, as qRgb makes them, so the comparisons below can be
    // exact.
    const QImage img = g.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(img.size(), QSize(273, 22));

    // A single dark border...
    for (const QPoint p : {QPoint(0, 0), QPoint(272, 0), QPoint(0, 21), QPoint(272, 21), QPoint(136, 0),
                           QPoint(136, 21), QPoint(0, 11), QPoint(272, 11)})
        QVERIFY2(qGray(img.pixel(p)) < 100, qPrintable(QStringLiteral("border at %1,%2").arg(p.x()).arg(p.y())));
    // ...and inside it the bar, as wide as its share of the 271 inner pixels, the rest white.
    const int filled = qRound(271 * percent / 100.0);
    // Rows 1 and 20 are the first and last inside the border, clear of the text. At 40 percent,
    // 271 * 40 / 100 is 108.4, rounded to 108: columns 1 to 108 must be navy and 109 to 271 white.
    for (const int y : {1, 20}) {
        for (int x = 1; x <= 271; ++x) {
            const QRgb expected = x <= filled ? Navy : qRgb(255, 255, 255);
            if (img.pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(img.pixel(x, y), 0, 16)));
        }
    }

    // The percentage is centred and reads over both parts: light over the bar, dark over the rest.
    bool lightOnBar = false, darkOnWhite = false;
    for (int y = 2; y < 20; ++y) {
        for (int x = 96; x < 177; ++x) {
            const QRgb c = img.pixel(x, y);
            if (x <= filled && nearColour(c, qRgb(255, 255, 255), 60)) lightOnBar = true;
            // Smoothed edges of navy text on white are blends in which blue never falls below red,
            // so they count as dark text too.
            if (x > filled && c != qRgb(255, 255, 255) && qBlue(c) >= qRed(c)) darkOnWhite = true;
            if (x > filled) QVERIFY(qBlue(c) >= qRed(c)); // navy text, not some other colour
        }
    }
    // Outside the text's box nothing but bar and background.
    for (int y = 2; y < 20; ++y)
        for (const int x : {20, 250})
            QCOMPARE(img.pixel(x, y), x <= filled ? Navy : qRgb(255, 255, 255));
    const int textLeft = 126, textRight = 146; // "100%" and "0%" both cover the middle
    // At 40 percent the bar ends at 108, before the text, so only dark text is expected. At 50 it
    // ends at 136, inside the text, and both kinds must show. At 100 only light text is left.
    QCOMPARE(lightOnBar, filled > textLeft);
    QCOMPARE(darkOnWhite, filled < textRight);
}

// --- FindAnimation ---

void TestWidgets::animationStopsOnStopFrame() {
    FindAnimation a;
    QCOMPARE(a.size(), QSize(16, 16));
    QVERIFY(a.frameCount() >= 8);
    QVERIFY(!a.isActive());
    QCOMPARE(a.currentFrame(), FindAnimation::StopFrame);
    a.start();
    QVERIFY(a.isActive());
    // Runs the event loop until the frame changes, so the stop below has to bring the picture back
    // from another frame.
    QTRY_VERIFY(a.currentFrame() != FindAnimation::StopFrame);
    a.stop();
    QVERIFY(!a.isActive());
    QCOMPARE(a.currentFrame(), FindAnimation::StopFrame);
}

void TestWidgets::animationAdvancesAndWraps() {
    FindAnimation a;
    const int n = a.frameCount();
    a.start();
    // A frame lasts longer than a few milliseconds of waiting, so every step is seen.
    QList<int> seen{a.currentFrame()};
    QElapsedTimer clock;
    clock.start();
    int wraps = 0;
    // The time limit makes a stuck animation fail the count of wraps below instead of looping
    // forever.
    while (wraps < 2 && clock.elapsed() < 20000) {
        QTest::qWait(5);
        const int f = a.currentFrame();
        if (f == seen.last()) continue;
        // Frames are numbered from 1 to n, and the last is followed by the first: with n = 8, 3
        // leads to 4 and 8 leads to 1. A skipped frame fails here.
        QCOMPARE(f, seen.last() % n + 1);
        if (f == 1) ++wraps;
        seen.append(f);
    }
    QCOMPARE(wraps, 2);
    QVERIFY(a.isActive());
    // Frame lengths of roughly 80 to 100 ms: two and a bit cycles in well under the time allowed.
    QVERIFY(seen.size() >= n + 1);
}

void TestWidgets::animationPaintsOnlyThePicture() {
    const QColor backdrop(0, 170, 60);
    QWidget parent;
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, backdrop);
    parent.setPalette(pal);
    parent.resize(40, 40);
    auto* a = new FindAnimation(&parent);
    a->move(10, 10);
    a->start();
    QTRY_VERIFY(a->currentFrame() != FindAnimation::StopFrame);
    // Stopping after another frame was reached means the grab must show the stop frame with
    // nothing left over from the moving one.
    a->stop();

    const QImage shot = parent.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage frame =
        art::animationFrame(FindAnimation::StopFrame, 1).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage expected(16, 16, QImage::Format_ARGB32);
    expected.fill(backdrop);
    {
        // Drawing over the backdrop leaves it visible where the frame is clear. The inner scope
        // ends the painter before the image is read.
        QPainter p(&expected);
        p.drawImage(0, 0, frame);
    }
    int seeThrough = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            QVERIFY(nearColour(shot.pixel(10 + x, 10 + y), expected.pixel(x, y), 2));
            if (qAlpha(frame.pixel(x, y)) == 0) ++seeThrough;
        }
    }
    // Without enough clear pixels the comparison would say little about the parent showing
    // through.
    QVERIFY(seeThrough > 10);
}

// --- Artwork ---

void TestWidgets::glyphs_data() {
    QTest::addColumn<bool>("folder");
    QTest::addColumn<qreal>("dpr");
    QTest::newRow("folder 100%") << true << 1.0;
    QTest::newRow("folder 200%") << true << 2.0;
    QTest::newRow("disk 100%") << false << 1.0;
    QTest::newRow("disk 200%") << false << 2.0;
}

void TestWidgets::glyphs() {
    QFETCH(bool, folder);
    QFETCH(qreal, dpr);
    const QPixmap pm = folder ? art::folderGlyph(dpr) : art::diskGlyph(dpr);
    QCOMPARE(pm.deviceIndependentSize(), QSizeF(16, 16));
    QCOMPARE(pm.size(), QSize(qRound(16 * dpr), qRound(16 * dpr)));
    QVERIFY(pm.hasAlpha());
    const QImage img = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    // The whole-number scale finds the top left pixel of a block: at 2, column 5 gives 5 / 2 * 2 =
    // 4, so columns 4 and 5 must match.
    const int d = int(dpr);
    int clear = 0, solid = 0;
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QRgb c = img.pixel(x, y);
            // Magenta never shows; every pixel is either see-through or solid (pixel art)...
            QVERIFY(qAlpha(c) == 0 || qAlpha(c) == 255);
            if (qAlpha(c)) QVERIFY(c != qRgb(255, 0, 255));
            qAlpha(c) ? ++solid : ++clear;
            // ...and at 200% each picture pixel is a sharp 2 x 2 block.
            QCOMPARE(c, img.pixel(x / d * d, y / d * d));
        }
    }
    QVERIFY(clear > 0);
    QVERIFY(solid > img.width() * img.height() / 3);
    // The top right corner is background in both pictures.
    QCOMPARE(qAlpha(img.pixel(img.width() - 1, 0)), 0);
}

void TestWidgets::animationFrames() {
    const int n = art::animationFrameCount();
    QVERIFY(n >= 8);
    // Starts as a null image, which differs from any real frame, so the first pass has nothing to
    // trip over.
    QImage previous;
    for (int f = 1; f <= n; ++f) {
        for (const qreal dpr : {1.0, 2.0}) {
            const QPixmap pm = art::animationFrame(f, dpr);
            QCOMPARE(pm.deviceIndependentSize(), QSizeF(16, 16));
            QCOMPARE(pm.width(), int(16 * dpr));
        }
        const QImage img = art::animationFrame(f, 1).toImage().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(qAlpha(img.pixel(0, 0)), 0); // the background is see-through
        QVERIFY(img != previous);             // the glass moves from frame to frame
        previous = img;
    }
}

void TestWidgets::icon() {
    const QIcon icon = art::windowIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (const QSize s : {QSize(16, 16), QSize(24, 24), QSize(32, 32), QSize(48, 48), QSize(50, 52), QSize(64, 64),
                          QSize(128, 128), QSize(256, 256)})
        QVERIFY2(sizes.contains(s), qPrintable(QStringLiteral("%1x%2").arg(s.width()).arg(s.height())));

    // Drawn directly at each size, including 46 x 46, which is not among the icon sizes asked for
    // above.
    for (const QSize s : {QSize(50, 52), QSize(46, 46), QSize(16, 16), QSize(256, 256)}) {
        const QImage img = art::iconImage(s.width(), s.height());
        QCOMPARE(img.size(), s);
        QVERIFY(img.hasAlphaChannel());
        QCOMPARE(qAlpha(img.pixel(img.width() - 1, 0)), 0);
        // A picture, not a blot: many solid pixels in several colours.
        int solid = 0;
        QSet<QRgb> colours;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) == 255) {
                    ++solid;
                    // The mask drops alpha and the low four bits of each channel, so close shades
                    // count as one colour: 0x12 and 0x1f both become 0x10.
                    colours.insert(img.pixel(x, y) & 0xf0f0f0);
                }
        QVERIFY(solid > img.width() * img.height() / 3);
        QVERIFY(colours.size() >= 5);
    }
}

// Creates a full QApplication, which widgets and pixmaps need before they can be made.
QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
