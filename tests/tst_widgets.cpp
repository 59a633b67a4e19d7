// SPDX-License-Identifier: MIT
// The small widgets of the main window, the pictures, and the folder chooser.

#include "gui/Artwork.h"
#include "gui/Dialogs.h"
#include "gui/FindAnimation.h"
#include "gui/FolderDialog.h"
#include "gui/Gauge.h"
#include "testutil.h"

#include <QAbstractFileIconProvider>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

#include <climits>
#include <memory>
#include <sys/inotify.h>

using namespace vidivedo;
using namespace vidivedo::gui;

namespace {

// The folder the dialog gives, as DirButtonClick takes it; a failure gives "<failed>".
QString chooseFolder() {
    QString folder;
    return vidivedo::gui::FolderDialog::choose(nullptr, folder) ? folder : QStringLiteral("<failed>");
}

const QRgb Navy = qRgb(0, 0, 128);

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

bool nearColour(QRgb a, QRgb b, int tolerance = 40) {
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance &&
           qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

[[nodiscard]] bool touch(const QString& path) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) return true;
    qWarning("cannot make %s: %s", qPrintable(path), qPrintable(f.errorString()));
    return false;
}

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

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

    void folderDialogCancel();
    void folderDialogOpensOnCurrentFolder();
    void folderDialogTreeAndName();
    void folderDialogAcceptsExistingFolder();
    void folderDialogCreatesNestedFolder();
    void folderDialogQuestionAnswers_data();
    void folderDialogQuestionAnswers();
    void folderDialogEmptyNameFails();
    void folderDialogNeverOpensTheFilesItLists();

private:
    // Queued after a test's own answers: a dialog nobody expected is refused and noted, so a
    // fault shows as a failure instead of a dialog waiting for a person.
    void guardUnexpectedDialogs() {
        answerNext([this](QDialog& d) {
            unexpected_ = d.windowTitle().isEmpty() ? QStringLiteral("(untitled dialog)") : d.windowTitle();
            return int(QDialog::Rejected);
        });
    }

    QTemporaryDir settingsDir_;
    QString startFolder_;
    QString unexpected_;
};

void TestWidgets::initTestCase() {
    QVERIFY(settingsDir_.isValid());
    testutil::setSettingsFolder(settingsDir_.path());
    startFolder_ = QDir::currentPath();
}

void TestWidgets::cleanup() {
    clearAnswers();
    unexpected_.clear();
    QDir::setCurrent(startFolder_);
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
    QCoreApplication::processEvents();
    PaintCounter paints;
    g->installEventFilter(&paints);

    // No events are let run between the calls and the checks: the paint must be done by then.
    g->setProgress(40);
    QCOMPARE(paints.count, 1);
    g->setProgress(40);
    QCOMPARE(paints.count, 1);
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
    const QImage img = g.grab().toImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(img.size(), QSize(273, 22));

    // A single dark border...
    for (const QPoint p : {QPoint(0, 0), QPoint(272, 0), QPoint(0, 21), QPoint(272, 21), QPoint(136, 0),
                           QPoint(136, 21), QPoint(0, 11), QPoint(272, 11)})
        QVERIFY2(qGray(img.pixel(p)) < 100, qPrintable(QStringLiteral("border at %1,%2").arg(p.x()).arg(p.y())));
    // ...and inside it the bar, as wide as its share of the 271 inner pixels, the rest white.
    const int filled = qRound(271 * percent / 100.0);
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
            if (x > filled && c != qRgb(255, 255, 255) && qBlue(c) >= qRed(c)) darkOnWhite = true;
            if (x > filled) QVERIFY(qBlue(c) >= qRed(c)); // navy text, not some other colour
        }
    }
    // Outside the text's box nothing but bar and background.
    for (int y = 2; y < 20; ++y)
        for (const int x : {20, 250})
            QCOMPARE(img.pixel(x, y), x <= filled ? Navy : qRgb(255, 255, 255));
    const int textLeft = 126, textRight = 146; // "100%" and "0%" both cover the middle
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
    while (wraps < 2 && clock.elapsed() < 20000) {
        QTest::qWait(5);
        const int f = a.currentFrame();
        if (f == seen.last()) continue;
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
    a->stop();

    const QImage shot = parent.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage frame =
        art::animationFrame(FindAnimation::StopFrame, 1).toImage().convertToFormat(QImage::Format_ARGB32);
    QImage expected(16, 16, QImage::Format_ARGB32);
    expected.fill(backdrop);
    {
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
                    colours.insert(img.pixel(x, y) & 0xf0f0f0);
                }
        QVERIFY(solid > img.width() * img.height() / 3);
        QVERIFY(colours.size() >= 5);
    }
}

// --- FolderDialog ---

void TestWidgets::folderDialogCancel() {
    bool shown = false;
    answerNext([&](QDialog& d) {
        shown = true;
        auto* cancel = d.findChild<QPushButton*>(QStringLiteral("FolderCancel"));
        if (!cancel) return -1;
        cancel->click();
        return d.result();
    });
    guardUnexpectedDialogs();
    const QString chosen = chooseFolder();
    QVERIFY(shown);
    QVERIFY(chosen.isNull());
    QVERIFY2(unexpected_.isEmpty(), qPrintable(unexpected_));
}

void TestWidgets::folderDialogOpensOnCurrentFolder() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString first = tmp.filePath(QStringLiteral("first")), second = tmp.filePath(QStringLiteral("second"));
    QVERIFY(QDir().mkpath(first + QStringLiteral("/inner")));
    QVERIFY(QDir().mkpath(second));
    QVERIFY(touch(first + QStringLiteral("/b.txt")));
    QVERIFY(touch(first + QStringLiteral("/a.dat")));
    QVERIFY(touch(second + QStringLiteral("/z.bin")));

    struct Seen {
        QString name;
        QStringList files;
        bool greyed = true;
    };
    auto look = [](Seen& seen) {
        return [&seen](QDialog& d) {
            auto& dialog = static_cast<FolderDialog&>(d);
            seen.name = dialog.folderName();
            auto* files = d.findChild<QListWidget*>(QStringLiteral("FolderFiles"));
            auto* box = d.findChild<QDialogButtonBox*>();
            auto* edit = d.findChild<QLineEdit*>(QStringLiteral("FolderName"));
            // Modal, OK and Cancel only, and the name field is what folderName() reports.
            if (!files || !box || !edit || !d.isModal() || box->buttons().size() != 2 ||
                !d.findChild<QPushButton*>(QStringLiteral("FolderOk")) || edit->text() != seen.name)
                return -1;
            for (int i = 0; i < files->count(); ++i) {
                seen.files << files->item(i)->text();
                if (files->item(i)->flags() & (Qt::ItemIsEnabled | Qt::ItemIsSelectable)) seen.greyed = false;
            }
            return int(QDialog::Rejected);
        };
    };

    Seen one, two;
    QVERIFY(QDir::setCurrent(first));
    answerNext(look(one));
    guardUnexpectedDialogs();
    QVERIFY(chooseFolder().isNull());
    QVERIFY2(unexpected_.isEmpty(), qPrintable(unexpected_));
    QCOMPARE(one.name, QDir::currentPath());
    QCOMPARE(one.files, QStringList({QStringLiteral("a.dat"), QStringLiteral("b.txt")}));
    QVERIFY(one.greyed);

    clearAnswers();
    QVERIFY(QDir::setCurrent(second));
    answerNext(look(two));
    guardUnexpectedDialogs();
    QVERIFY(chooseFolder().isNull());
    QVERIFY2(unexpected_.isEmpty(), qPrintable(unexpected_));
    QCOMPARE(two.name, QDir::currentPath());
    QCOMPARE(two.files, QStringList{QStringLiteral("z.bin")});
}

void TestWidgets::folderDialogTreeAndName() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString sub = QDir(tmp.path()).canonicalPath() + QStringLiteral("/sub");
    QVERIFY(QDir().mkpath(sub));
    QVERIFY(touch(sub + QStringLiteral("/inside.txt")));

    FolderDialog d;
    auto* tree = d.findChild<QTreeView*>(QStringLiteral("FolderTree"));
    auto* name = d.findChild<QLineEdit*>(QStringLiteral("FolderName"));
    auto* files = d.findChild<QListWidget*>(QStringLiteral("FolderFiles"));
    QVERIFY(tree && name && files);
    auto* model = qobject_cast<QFileSystemModel*>(tree->model());
    QVERIFY(model);
    // The root of the file system is reachable from the tree.
    QVERIFY(model->index(QDir::rootPath()).isValid());
    QCOMPARE(tree->rootIndex().isValid() ? model->filePath(tree->rootIndex()) : QDir::rootPath(), QDir::rootPath());

    // Picking a folder in the tree names it and lists its files.
    tree->setCurrentIndex(model->index(sub));
    QCOMPARE(d.folderName(), sub);
    QCOMPARE(files->count(), 1);
    QCOMPARE(files->item(0)->text(), QStringLiteral("inside.txt"));

    // Typing an existing folder's name moves the tree there without changing what was typed.
    const QString typed = tmp.path() + QStringLiteral("/sub/..");
    name->clear();
    QTest::keyClicks(name, typed);
    QCOMPARE(d.folderName(), typed);
    QCOMPARE(model->filePath(tree->currentIndex()), QFileInfo(tmp.path()).absoluteFilePath());
    QCOMPARE(files->count(), 0);
}

void TestWidgets::folderDialogAcceptsExistingFolder() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    answerNext([&](QDialog& d) {
        static_cast<FolderDialog&>(d).setFolderName(tmp.path());
        auto* ok = d.findChild<QPushButton*>(QStringLiteral("FolderOk"));
        if (!ok) return -1;
        ok->click(); // the button does what pressOk does
        return d.result();
    });
    guardUnexpectedDialogs();
    QCOMPARE(chooseFolder(), tmp.path());
    QVERIFY2(unexpected_.isEmpty(), qPrintable(QStringLiteral("asked: ") + unexpected_));
    QCOMPARE(pendingAnswers(), 1); // the guard is still there: no question was asked
}

void TestWidgets::folderDialogCreatesNestedFolder() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString target = tmp.filePath(QStringLiteral("a/b/c"));
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    answerNext([&](QDialog& d) {
        auto& dialog = static_cast<FolderDialog&>(d);
        dialog.setFolderName(target);
        dialog.pressOk();
        return d.result();
    });
    answerNext([&](QDialog& d) {
        auto& box = static_cast<QMessageBox&>(d);
        caption = box.windowTitle();
        text = box.text();
        icon = box.icon();
        buttons = box.standardButtons();
        return int(QMessageBox::Yes);
    });
    guardUnexpectedDialogs();
    QCOMPARE(chooseFolder(), target);
    QVERIFY2(unexpected_.isEmpty(), qPrintable(unexpected_));
    QCOMPARE(caption, QStringLiteral("Confirm"));
    QCOMPARE(text, QStringLiteral("The specified directory does not exist. Create it?"));
    QCOMPARE(icon, QMessageBox::Question);
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QVERIFY(QFileInfo(tmp.filePath(QStringLiteral("a"))).isDir());
    QVERIFY(QFileInfo(tmp.filePath(QStringLiteral("a/b"))).isDir());
    QVERIFY(QFileInfo(target).isDir());
}

void TestWidgets::folderDialogQuestionAnswers_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("no") << int(QMessageBox::No) << false;
    QTest::newRow("closed") << int(QDialog::Rejected) << false;
}

void TestWidgets::folderDialogQuestionAnswers() {
    QFETCH(int, answer);
    QFETCH(bool, accepted);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString target = tmp.filePath(QStringLiteral("new/one"));
    FolderDialog d;
    d.setFolderName(target);
    answerNext(answer);
    guardUnexpectedDialogs();
    d.pressOk();
    QCOMPARE(pendingAnswers(), 1); // exactly one question
    QCOMPARE(d.result() == QDialog::Accepted, accepted);
    QCOMPARE(d.folderName(), target);
    QVERIFY(!QFileInfo::exists(target)); // only choose() makes the folder, after the dialog is left
}

void TestWidgets::folderDialogEmptyNameFails() {
    answerNext([](QDialog& d) {
        auto& dialog = static_cast<FolderDialog&>(d);
        dialog.setFolderName(QString());
        dialog.pressOk();
        return d.result();
    });
    answerNext(int(QMessageBox::Yes));
    guardUnexpectedDialogs();
    QString folder;
    const platform::Result r = FolderDialog::choose(nullptr, folder);
    QCOMPARE(QString::fromStdString(r.message()), QStringLiteral("Unable to create directory"));
    QVERIFY(folder.isNull());
    QVERIFY2(unexpected_.isEmpty(), qPrintable(unexpected_));
}

// The dialog lists names and tells folders from files by the directory alone: a FIFO would block
// whoever opens it, and a file on a stalled share or a device such as /proc/kmsg would block a read.
void TestWidgets::folderDialogNeverOpensTheFilesItLists() {
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString folder = QDir(tmp.path()).canonicalPath();
    QVERIFY(QDir(folder).mkdir(QStringLiteral("sub")));
    testutil::FifoWatchdog fifo(QFile::encodeName(folder + QStringLiteral("/pipe")).toStdString());
    QVERIFY(fifo.made());
    QVERIFY(touch(folder + QStringLiteral("/plain"))); // no extension: only its contents could tell its type
    QVERIFY(touch(folder + QStringLiteral("/notes.txt")));

    // Every open of an entry of the folder is seen here (folders open with IN_ISDIR).
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    const auto closeWatch = qScopeGuard([&] { ::close(watch); });
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS) >= 0);

    QVERIFY(QDir::setCurrent(folder));
    {
        FolderDialog d;
        auto* model = d.findChild<QFileSystemModel*>();
        auto* files = d.findChild<QListWidget*>(QStringLiteral("FolderFiles"));
        QVERIFY(model && files);
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        d.show();
        QStringList shown;
        for (int i = 0; i < files->count(); ++i)
            shown << files->item(i)->text();
        QCOMPARE(shown, QStringList({QStringLiteral("notes.txt"), QStringLiteral("pipe"), QStringLiteral("plain")}));
        // The folder's entries, the files among them, have reached the model with their types.
        QTRY_VERIFY(loaded.contains(QVariantList{folder}));
        QVERIFY(model->index(folder + QStringLiteral("/sub")).isValid());
        QVERIFY(!d.grab().isNull()); // drawn, which asks for icons too
        // What the model asks of an entry it is given, asked here of every kind there is.
        QAbstractFileIconProvider* icons = model->iconProvider();
        QVERIFY(icons);
        for (const char* name : {"pipe", "plain", "notes.txt", "sub"}) {
            const QFileInfo info(folder + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(!icons->type(info).isEmpty());
            (void)icons->icon(info);
        }
    }
    QVERIFY2(!fifo.opened(), "the dialog opened the FIFO");
    QStringList opened;
    char buffer[4096];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (!(e->mask & IN_ISDIR) && e->len > 0) opened << QString::fromLocal8Bit(e->name);
            p += sizeof(inotify_event) + e->len;
        }
    }
    QVERIFY2(opened.isEmpty(), qPrintable(QStringLiteral("opened: ") + opened.join(u' ')));
    // And the watch does see a file opened: this one.
    QFile plain(folder + QStringLiteral("/plain"));
    QVERIFY(plain.open(QIODevice::ReadOnly));
    QVERIFY(::read(watch, buffer, sizeof buffer) > 0);
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
