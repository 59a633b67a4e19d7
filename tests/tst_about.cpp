// SPDX-License-Identifier: MIT
// The About window: scrolling credits, masks, placement, the link, closing keys and the picture.

#include "core/appinfo.h"
#include "gui/Dialogs.h"
#include "gui/Unit2.h"
#include "testutil.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <array>
#include <memory>

using vidivedo::gui::TForm2;

using Tops = std::array<int, 5>;
// Lets QTest carry a Tops value in a data column and hand it back through QFETCH. The alias is
// needed as well: the comma in std::array<int, 5> would be read as a second macro argument.
Q_DECLARE_METATYPE(Tops)

namespace {

// Stands in for the browser: QDesktopServices hands it every http address.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Repeated addresses are kept, so comparing with a list of one also proves that a click opened
    // the page once, not twice.
    QList<QUrl> urls;
    // QDesktopServices finds this method at run time by the name given to setUrlHandler, so it
    // must stay invokable, take one QUrl and keep the name "open" used there.
    Q_INVOKABLE void open(const QUrl& url) { urls << url; }
};

// A missing name ends the whole test program through qFatal, so callers use the result without
// checking it for null.
QLabel* label(TForm2& form, const char* name) {
    auto* l = form.findChild<QLabel*>(QLatin1String(name));
    if (!l) qFatal("no label %s", name);
    return l;
}

// The order is part of the contract: entry i here is entry i of a Tops, and the expected figures
// in the tables are written from Label2 to Label6.
std::array<QLabel*, 5> movingLabels(TForm2& form) {
    return {label(form, "Label2"), label(form, "Label3"), label(form, "Label4"), label(form, "Label5"),
            label(form, "Label6")};
}

// Reads the tops relative to the label's parent widget, not to the screen, so where the window
// stands does not matter.
Tops tops(TForm2& form) {
    Tops t{};
    const auto labels = movingLabels(form);
    for (size_t i = 0; i < labels.size(); ++i)
        t[i] = labels[i]->y();
    return t;
}

// A stand-in for the main window: a top-level widget whose About button has the focus.
struct MainWindow {
    QWidget window;
    // Must be declared after window, whose address it takes while the members are being built. The
    // window, as parent, deletes both buttons.
    QPushButton* about = new QPushButton(QStringLiteral("About"), &window);
    MainWindow(QRect geometry) {
        about->setObjectName(QStringLiteral("AboutButton"));
        // A second button that can take the focus, so finding the focus on About is not simply the
        // one possible outcome.
        new QPushButton(QStringLiteral("Other"), &window);
        window.setGeometry(geometry);
    }
    // The order counts: focusWidget() reports the focus of the active window, so the button is
    // focused after activation has been waited for. False means that the window never became
    // active or the button did not take the focus.
    bool showActive() {
        window.show();
        window.activateWindow();
        if (!QTest::qWaitForWindowActive(&window)) return false;
        about->setFocus();
        return QApplication::focusWidget() == about;
    }
};

// Shows the window for real inside the answerer, so that its frame, focus and keys are live.
// (qWaitForWindowActive won't do: a dialog counts as active while its main window is.)
bool showForReal(QDialog& d) {
    d.show();
    d.activateWindow();
    // Runs the event loop until the dialog is the active window; returns false if that does not
    // happen in time, so callers must look at the result before trusting a position they read.
    return QTest::qWaitFor([&d] { return QApplication::activeWindow() == &d; });
}

} // namespace

// QTest runs initTestCase once, then cleanup after every test function and every data row. The
// tests build their own TForm2, so the credits start from the same tops each time.
class TestAbout : public QObject {
    Q_OBJECT
    QTemporaryDir settingsDir;

private slots:
    // Runs before any form exists, so that settings are looked up in the temporary folder from the
    // start.
    void initTestCase() {
        QVERIFY(settingsDir.isValid());
        testutil::setSettingsFolder(settingsDir.path());
    }
    // The count is read before the queue is emptied and compared last, because a failing QCOMPARE
    // returns at once and would skip the clearing. A count above 0 means that a test queued an
    // answer which no dialog used up.
    void cleanup() {
        const int unused = vidivedo::gui::pendingAnswers();
        vidivedo::gui::clearAnswers(); // also after a failed test, so that its answers go no further
        QCOMPARE(unused, 0);
    }

    void windowSettings() {
        MainWindow main(QRect(100, 100, 500, 400));
        TForm2 form(&main.window);
        QVERIFY(!form.isVisible());
        QCOMPARE(form.windowTitle(), QStringLiteral("Vidivedo"));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(form.minimumSize(), QSize(254, 166));
        QCOMPARE(form.maximumSize(), QSize(254, 166));
        const Qt::WindowFlags flags = form.windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        // Compared in steps of 1/255, since the opacity is a fraction (230 / 255 is about 0.902)
        // that may not come back exactly.
        QCOMPARE(qRound(form.windowOpacity() * 255), 230);
        QVERIFY(!form.windowIcon().isNull());
        QCOMPARE(label(form, "Label7")->text(), vidivedo::appinfo::HomeHost);
        QCOMPARE(label(form, "Label7")->cursor().shape(), Qt::PointingHandCursor);
    }

    // Every line fits its label, and every moving line stays within the lower mask's width.
    void textsFit() {
        TForm2 form(nullptr);
        auto* panel1 = form.findChild<QFrame*>(QStringLiteral("Panel1"));
        auto* panel3 = form.findChild<QFrame*>(QStringLiteral("Panel3"));
        QVERIFY(panel1 && panel3);
        for (QLabel* l : form.findChildren<QLabel*>()) {
            // Image1 is a QLabel too, but it holds the picture and not a line of text.
            if (l->objectName() == QLatin1String("Image1")) continue;
            QVERIFY2(l->sizeHint().width() <= l->width(), qPrintable(l->objectName()));
            QVERIFY2(l->sizeHint().height() <= l->height(), qPrintable(l->objectName()));
            if (l->parentWidget() == panel1)
                QVERIFY2(l->geometry().right() < panel1->contentsRect().right(), qPrintable(l->objectName()));
        }
        // x() and geometry() are relative to the parent, so these comparisons hold as long as the
        // moving labels and Panel3 share one.
        for (QLabel* l : movingLabels(form)) {
            QVERIFY2(l->x() >= panel3->x(), qPrintable(l->objectName()));
            QVERIFY2(l->geometry().right() <= panel3->geometry().right(), qPrintable(l->objectName()));
        }
        // Measures the text itself, not its label. x plus the advance is the column just past the
        // text, while right() is the last column inside, hence the + 1: text 100 wide at x 30
        // fills columns 30 to 129 and sums to 130.
        auto* link = label(form, "Label7");
        for (QLabel* l : movingLabels(form))
            QVERIFY2(l->fontMetrics().horizontalAdvance(l->text()) + l->x() <= link->geometry().right() + 1,
                     qPrintable(l->objectName()));
    }

    void moveText_data() {
        QTest::addColumn<int>("ticks");
        QTest::addColumn<Tops>("expected");
        // A top above 2 loses 1 per tick, and any other becomes 92, so a line passes through the
        // 91 tops from 92 to 2 and is back after 91 ticks. Label2 starts at 22, reaches 2 after 20
        // ticks and wraps on the 21st.
        QTest::newRow("start") << 0 << Tops{22, 36, 50, 64, 78};
        QTest::newRow("one tick") << 1 << Tops{21, 35, 49, 63, 77};
        QTest::newRow("Label2 at its lowest top") << 20 << Tops{2, 16, 30, 44, 58};
        QTest::newRow("Label2 wraps to 92") << 21 << Tops{92, 15, 29, 43, 57};
        QTest::newRow("Label2 rising again") << 22 << Tops{91, 14, 28, 42, 56};
        // Label6 needs 76 ticks from 78 to 2 and wraps on the 77th. Label2 wrapped on tick 21 and
        // has risen 56 since: 92 - 56 = 36.
        QTest::newRow("Label6 wraps") << 77 << Tops{36, 50, 64, 78, 92};
        QTest::newRow("one short of the cycle") << 90 << Tops{23, 37, 51, 65, 79};
        QTest::newRow("a full cycle") << 91 << Tops{22, 36, 50, 64, 78};
        QTest::newRow("two cycles and one") << 183 << Tops{21, 35, 49, 63, 77};
    }
    void moveText() {
        QFETCH(int, ticks);
        QFETCH(Tops, expected);
        TForm2 form(nullptr);
        // The form starts this timer itself; stopped, it leaves the calls below as the one thing
        // that moves the lines.
        form.findChild<QTimer*>(QStringLiteral("Timer1"))->stop();
        for (int i = 0; i < ticks; ++i) {
            form.MoveText();
            // Checked after every tick, so a line that leaves the range and comes back before the
            // last tick still fails.
            for (int top : tops(form))
                QVERIFY2(top >= 2 && top <= 92, qPrintable(QString::number(top)));
        }
        QCOMPARE(tops(form), expected);
        // The link, the fixed Label1 and the left edge of a moving line must not change with the
        // ticks.
        QCOMPARE(label(form, "Label7")->y(), 102);
        QCOMPARE(label(form, "Label1")->pos(), QPoint(12, 8));
        QCOMPARE(label(form, "Label2")->x(), 30);
    }

    void moveTextStep_data() {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("next");
        QTest::newRow("3 rises to 2") << 3 << 2;
        QTest::newRow("2 wraps") << 2 << 92;
        // Ticks from the starting tops never lead below 2; this row pins that the wrap also
        // catches such a top and does not wait for exactly 2.
        QTest::newRow("below 2 wraps") << 1 << 92;
        QTest::newRow("92 rises") << 92 << 91;
    }
    void moveTextStep() {
        QFETCH(int, top);
        QFETCH(int, next);
        TForm2 form(nullptr);
        form.findChild<QTimer*>(QStringLiteral("Timer1"))->stop();
        // All five get the same top, so the wrap is checked for each label on its own, whatever
        // the distance between the lines.
        for (QLabel* l : movingLabels(form))
            l->move(l->x(), top);
        form.MoveText();
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(tops(form), (Tops{next, next, next, next, next}));
    }

    void timerMovesTextWhileHidden() {
        TForm2 form(nullptr);
        auto* timer = form.findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 110);
        QCOMPARE(timer->timerType(), Qt::PreciseTimer); // a coarse one may fire every 105 ms
        QVERIFY(!form.isVisible());
        // Label2 starts at 22, so a top below 21 takes two ticks, about 220 ms. It would wrap to
        // 92 on tick 21, after about 2300 ms, which is past this limit.
        QTRY_VERIFY_WITH_TIMEOUT(label(form, "Label2")->y() < 21, 2000);
    }

    // Outside rows 11 to 91 of the credits box a moving line is never seen, wherever it is.
    void masksHideLinesOutsideTheBand_data() {
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("seen"); // 1: some of the line shows, 0: none, -1: either
        QTest::newRow("2, mostly under the upper mask") << 2 << -1;
        QTest::newRow("8") << 8 << -1;
        QTest::newRow("50, in the band") << 50 << 1;
        QTest::newRow("88") << 88 << -1;
        QTest::newRow("90, mostly under the lower mask and the link") << 90 << -1;
        QTest::newRow("92, out of sight") << 92 << 0;
    }
    void masksHideLinesOutsideTheBand() {
        QFETCH(int, top);
        QFETCH(int, seen);
        TForm2 form(nullptr);
        form.findChild<QTimer*>(QStringLiteral("Timer1"))->stop();
        auto* panel1 = form.findChild<QFrame*>(QStringLiteral("Panel1"));
        const auto labels = movingLabels(form);
        for (QLabel* l : labels)
            l->hide();
        // The reference picture, with no moving line in it. grab() renders the panel with its
        // children and masks although the form is never shown.
        const QImage empty = panel1->grab().toImage();
        // One line is shown at a time, so any pixel that differs from the reference belongs to
        // that line and the message can name it.
        for (QLabel* l : labels) {
            // A line without text changes no pixel and would fail the row that expects something
            // to be seen.
            if (l->text().isEmpty()) continue;
            l->show();
            l->move(l->x(), top);
            const QImage shot = panel1->grab().toImage();
            QCOMPARE(shot.size(), empty.size());
            bool differs = false;
            for (int y = 0; y < shot.height(); ++y) {
                const bool inBand = y >= 11 && y <= 91;
                for (int x = 0; x < shot.width(); ++x) {
                    if (shot.pixel(x, y) == empty.pixel(x, y)) continue;
                    // This holds in every row, also where seen is -1: there the line may show or
                    // not, but never outside the band.
                    QVERIFY2(inBand,
                             qPrintable(QStringLiteral("%1 shows at %2,%3").arg(l->objectName()).arg(x).arg(y)));
                    differs = true;
                }
            }
            if (seen >= 0) QCOMPARE(differs, seen == 1);
            l->hide();
        }
    }

    // The first showing is centred over the main window as it is then; a negative place becomes 0.
    void firstShowingCentres_data() {
        QTest::addColumn<QRect>("mainAtShowing");
        QTest::addColumn<bool>("mainFramed");
        QTest::addColumn<QPoint>("expected");
        // The frames are centred: the offscreen platform gives a framed window 2 pixels all round,
        // so with both framed the client sizes decide: left = x + (w - 254) / 2, top = y + (h - 166) / 2,
        // halves toward zero.
        QTest::newRow("moved and grown") << QRect(100, 80, 600, 400) << true << QPoint(273, 197);
        // Width: (99 - 254) / 2 = -77, so left is 23. Height: (33 - 166) / 2 = -66, so top is 34.
        // Rounding down instead would give 22 and 33.
        QTest::newRow("odd negative halves") << QRect(100, 100, 99, 33) << true << QPoint(23, 34);
        // Unclamped, this would be 10 - 77 = -67 and 5 - 58 = -53.
        QTest::newRow("clamped left and top") << QRect(10, 5, 100, 50) << true << QPoint(0, 0);
        // Each side is clamped by itself: left stays 300 + 123 = 423, while top, 20 - 63 = -43,
        // becomes 0.
        QTest::newRow("clamped top only") << QRect(300, 20, 500, 40) << true << QPoint(423, 0);
        // The About window's own frame counts, not one like the main window's (a window manager frames
        // a fixed-size window otherwise): here the main window has none, the About window 258 x 170.
        QTest::newRow("main window without a frame") << QRect(100, 80, 600, 400) << false << QPoint(271, 195);
    }
    void firstShowingCentres() {
        QFETCH(QRect, mainAtShowing);
        QFETCH(bool, mainFramed);
        QFETCH(QPoint, expected);
        MainWindow main(QRect(0, 0, 300, 200));
        // Set before the first showing, because changing window flags hides a window that is
        // already visible.
        main.window.setWindowFlag(Qt::FramelessWindowHint, !mainFramed);
        QVERIFY(main.showActive());
        TForm2 form(&main.window);
        // Moved after the form was built, so a place worked out in the constructor from the old
        // 300 x 200 window would fail here.
        main.window.move(mainAtShowing.topLeft());
        main.window.resize(mainAtShowing.size());
        QTRY_COMPARE(main.window.pos(), mainAtShowing.topLeft());
        // Confirms the 2 pixels of frame on each side that the expected places are worked out
        // with; on a platform with other frames the test stops here instead of reporting a wrong
        // place.
        QCOMPARE(main.window.frameGeometry().size() - main.window.size(), mainFramed ? QSize(4, 4) : QSize(0, 0));
        QRect shownAt(-1, -1, 0, 0); // stays so unless the window really showed
        // The callback returns an int, so QVERIFY, which returns without a value, cannot be used
        // in it. Findings go out through captured variables and are checked after showAbout() has
        // returned.
        vidivedo::gui::answerNext([&](QDialog& d) {
            if (showForReal(d)) shownAt = d.frameGeometry();
            d.done(QDialog::Rejected);
            return d.result();
        });
        QCOMPARE(form.showAbout(), int(QDialog::Rejected));
        QCOMPARE(shownAt, QRect(expected, QSize(258, 170)));
    }

    // A later showing opens where the window was last, even after the user moved it and the main
    // window moved too.
    void laterShowingKeepsPlace() {
        MainWindow main(QRect(100, 100, 600, 400));
        QVERIFY(main.showActive());
        TForm2 form(&main.window);
        vidivedo::gui::answerNext([](QDialog& d) {
            showForReal(d);
            d.move(321, 123); // the user drags it
            d.done(QDialog::Rejected);
            return d.result();
        });
        form.showAbout();
        // Centring again would now give about (573, 417), well away from the place the user chose,
        // so the two cannot be confused.
        main.window.move(400, 300);
        QTRY_COMPARE(main.window.pos(), QPoint(400, 300));
        QPoint shownAt(-1, -1); // stays so unless the window really showed
        vidivedo::gui::answerNext([&](QDialog& d) {
            if (showForReal(d)) shownAt = d.frameGeometry().topLeft();
            d.done(QDialog::Rejected);
            return d.result();
        });
        form.showAbout();
        QCOMPARE(shownAt, QPoint(321, 123));
    }

    void linkFollowsThePointer() {
        TForm2 form(nullptr);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        auto* link = label(form, "Label7");
        // Reads the palette anew at every call, so one lambda serves before, during and after the
        // hover.
        const auto color = [link] { return link->palette().color(QPalette::WindowText); };
        QCOMPARE(color(), QColor(0, 0, 255));
        QVERIFY(link->font().underline());
        // Puts the pointer on the form but off the link first, so that the next move really enters
        // the link.
        QTest::mouseMove(&form, QPoint(40, 150));
        QTest::mouseMove(link, link->rect().center());
        QTRY_COMPARE(color(), QColor(0, 128, 128));
        // A move inside the link must leave the hover colour alone.
        QTest::mouseMove(link, link->rect().center() + QPoint(3, 0));
        QCOMPARE(color(), QColor(0, 128, 128));
        QTest::mouseMove(&form, QPoint(40, 150));
        QTRY_COMPARE(color(), QColor(0, 0, 255));
    }

    void clickingTheLinkOpensTheHomePage() {
        UrlCatcher browser;
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &browser, "open");
        // Declared after browser and so destroyed before it: the handler is gone before the object
        // it points to, also when a failing check returns early.
        const auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("http")); });
        MainWindow main(QRect(100, 100, 600, 400));
        QVERIFY(main.showActive());
        TForm2 form(&main.window);
        bool openAfterClick = false;
        vidivedo::gui::answerNext([&](QDialog& d) {
            if (showForReal(d)) {
                auto* link = d.findChild<QLabel*>(QStringLiteral("Label7"));
                QTest::mouseClick(link, Qt::LeftButton, {}, link->rect().center());
                // Read before done(), which would hide the dialog whatever the click did.
                openAfterClick = d.isVisible();
            }
            d.done(QDialog::Rejected);
            return d.result();
        });
        form.showAbout();
        QCOMPARE(browser.urls, QList<QUrl>{QUrl(QStringLiteral("http://vidivedo.example.org/index.htm"))});
        QVERIFY(openAfterClick);
    }

    // Enter and Space press the focused default button; Escape does nothing. After closing, the
    // main window's About button has the focus again.
    void closing_data() {
        QTest::addColumn<int>("key"); // 0: the close box
        QTest::addColumn<bool>("closes");
        QTest::newRow("Return") << int(Qt::Key_Return) << true;
        QTest::newRow("Enter") << int(Qt::Key_Enter) << true;
        QTest::newRow("Space") << int(Qt::Key_Space) << true;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("close box") << 0 << true;
    }
    void closing() {
        QFETCH(int, key);
        QFETCH(bool, closes);
        MainWindow main(QRect(100, 100, 600, 400));
        QVERIFY(main.showActive());
        TForm2 form(&main.window);
        bool shown = false, focused = false, closed = false;
        vidivedo::gui::answerNext([&](QDialog& d) {
            shown = showForReal(d);
            focused = QApplication::focusWidget() == d.findChild<QPushButton*>(QStringLiteral("BitBtn1"));
            if (key)
                QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
            else
                d.close();
            // Taken before the fallback below. Both ways of closing give Rejected, so the result
            // cannot tell whether the key did it; this flag can. The fallback ends the Escape row,
            // where the dialog is still open.
            closed = !d.isVisible();
            if (!closed) d.done(QDialog::Rejected);
            return d.result();
        });
        QCOMPARE(form.showAbout(), int(QDialog::Rejected));
        QVERIFY(shown);
        QVERIFY(focused);
        QCOMPARE(closed, closes);
        QVERIFY(!form.isVisible());
        // Polled, because the main window gets activation and focus back through events that may
        // arrive after showAbout() has returned.
        QTRY_COMPARE(QApplication::focusWidget(), main.about);
    }

    void pictureComesFromTheResource() {
        QImageReader reader(QStringLiteral(":/about/about.jpg"));
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage picture = reader.read();
        QCOMPARE(picture.size(), QSize(75, 105));
        QVERIFY(!picture.isGrayscale());
        TForm2 form(nullptr);
        auto* image1 = label(form, "Image1");
        // The pixmap has the size of the file's picture and the label has the same size, so it is
        // shown unscaled.
        QCOMPARE(image1->pixmap().size(), QSize(75, 105));
        QCOMPARE(image1->geometry(), QRect(6, 24, 75, 105));
    }
};

// Both Q_OBJECT classes are defined in this .cpp, so their generated moc code has to be included
// after them; without it the program does not link.
QTEST_MAIN(TestAbout)
#include "tst_about.moc"
