// SPDX-License-Identifier: MIT
// The main window driven as a user would, on the offscreen platform: start-up and settings, and the
// small commands.

#include "core/appinfo.h"
#include "core/text.h"
#include "gui/Application.h"
#include "gui/Dialogs.h"
#include "gui/FindAnimation.h"
#include "gui/FolderDialog.h"
#include "gui/Gauge.h"
#include "gui/InfoListView.h"
#include "gui/ResultModel.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "mainwindowfixture.h"
#include "testutil.h"
#include "windowfixture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <optional>

using namespace vidivedo;
using namespace vidivedo::gui;
using testutil::answerBox;
using testutil::Box;
using Point = OperationHost::Point;

namespace {

// Shows the dialog for a moment and notes the title its platform window was given.
Answerer noteShownTitle(QStringList& titles, int result) {
    // titles is captured by reference, so the list must outlive the queued answer; result is
    // copied into it.
    return [&titles, result](QDialog& d) {
        d.show();
        [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&d);
        // windowHandle() is null until a platform window exists; the substitute text then fails
        // the comparison instead of crashing the run.
        titles << (d.windowHandle() ? d.windowHandle()->title() : QStringLiteral("(no window)"));
        d.hide();
        return result;
    };
}

} // namespace

// Qt Test runs the private slots by itself, and a slot ending in _data supplies the rows for the
// slot with the same stem. Tests open the window themselves through start(), because some must
// prepare the settings store first, and cleanup() takes it down after each test or row. Dialogs
// are modal, so an answer has to be queued before the click that opens one.
class TestMainWindow : public QObject, private testutil::MainWindowFixture {
    Q_OBJECT

    [[nodiscard]] bool writeStore(const QByteArray& contents) {
        // The bytes are written raw rather than through QSettings, so rows can hold damaged or
        // oddly quoted text. QFile does not create folders, hence mkpath first.
        QDir().mkpath(settingsDir_.path() + QStringLiteral("/Roredidiz"));
        QFile f(settingsFile());
        if (f.open(QIODevice::WriteOnly) && f.write(contents) == contents.size()) return true;
        qWarning("cannot write %s: %s", qPrintable(settingsFile()), qPrintable(f.errorString()));
        return false;
    }

private slots:
    void initTestCase() { setUpProgram(); }
    void cleanup() {
        // QVERIFY returns from the function when it fails. The outcome is therefore kept until the
        // store is gone, otherwise the next test would start with this one's settings.
        const bool closed = tearDown();
        QFile::remove(settingsFile());
        QDir().rmdir(settingsDir_.path() + QStringLiteral("/Roredidiz"));
        QVERIFY(closed);
    }

    // cleanup() leaves no store behind, so this start meets none: the built-in list fills the
    // field, and the folder field takes the current directory of the process.
    void firstStart() {
        QVERIFY(start());
        QCOMPARE(form_->windowTitle(), QStringLiteral("Vidivedo"));
        QCOMPARE(child<QLineEdit>("EditExt")->text(), QStringLiteral("DOC;TXT;MP3;WAV;JPG;BMP"));
        QCOMPARE(child<QLineEdit>("EditDir")->text(), QDir::currentPath());
        QCOMPARE(child<QLabel>("InfoLabel")->toolTip(), QString());
        QCOMPARE(child<QLabel>("DirLabel")->text(), QStringLiteral("Select folder and press scan button."));
        QCOMPARE(form_->resultModel()->rowCount(), 0);
        QCOMPARE(QApplication::focusWidget(), child<QWidget>("InfoList"));
        QCOMPARE(child<Gauge>("ProgressBar")->progress(), 0);
        QVERIFY(!child<FindAnimation>("Animate")->isActive());
        QSettings s(settingsFile(), QSettings::IniFormat);
        QCOMPARE(s.allKeys().size(), 4);
        QCOMPARE(s.value("ExtDBL").toString(), QStringLiteral("DOC;TXT;MP3;WAV;JPG;BMP"));
    }

    // store is the raw text of the settings, field what the edit shows, filter what the program's
    // state holds, and error the expected report, empty where none may come. Field and filter can
    // differ in case: a stored mp3;avi is shown as MP3;AVI while the filter keeps the stored
    // spelling.
    void storedLists_data() {
        QTest::addColumn<QByteArray>("store");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("error");
        QTest::newRow("lower case") << QByteArray("[General]\nExtDBL=mp3;avi\n") << "MP3;AVI"
                                    << "mp3;avi" << QString();
        QTest::newRow("quoted lower case") << QByteArray("[General]\nExtDBL=\"mp3;avi\"\n") << "MP3;AVI"
                                           << "mp3;avi" << QString();
        // A key that is present with no value is not the same as a missing key: the field stays
        // blank instead of taking the default list.
        QTest::newRow("empty") << QByteArray("[General]\nExtDBL=\n") << ""
                               << "" << QString();
        QTest::newRow("other spelling") << QByteArray("[General]\nextdbl=wav\n") << "WAV"
                                        << "wav" << QString();
        QTest::newRow("damaged after the list") << QByteArray("[General]\nExtDBL=\"mp3;avi\"\n[Broken\n") << "MP3;AVI"
                                                << "mp3;avi" << QString();
        // The stored text has a backslash and a digit here, not a raw NUL byte. The list is
        // expected to end at that point, so avi is dropped.
        QTest::newRow("ends at a zero") << QByteArray("[General]\nExtDBL=mp3\\0avi\n") << "MP3"
                                        << "mp3" << QString();
        // @Variant( is how QSettings marks a serialised value that is not plain text. This is the
        // one row with a report, and both the field and the filter fall back to the default list.
        QTest::newRow("not text") << QByteArray("[General]\nExtDBL=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)\n")
                                  << "DOC;TXT;MP3;WAV;JPG;BMP"
                                  << "DOC;TXT;MP3;WAV;JPG;BMP"
                                  << "Invalid data type for 'ExtDBL'";
        // Quotes around the whole value are taken off, as in the quoted row above, but quotes that
        // begin partway through stay part of the list.
        QTest::newRow("quoted tail") << QByteArray("[General]\nExtDBL=mp3;\"avi\"\n") << "MP3;\"AVI\""
                                     << "mp3;\"avi\"" << QString();
        QTest::newRow("a number") << QByteArray("[General]\nExtDBL=5\n") << "5"
                                  << "5" << QString();
    }
    void storedLists() {
        QFETCH(QByteArray, store);
        QFETCH(QString, field);
        QFETCH(QString, filter);
        QFETCH(QString, error);
        QVERIFY(writeStore(store));
        // The same at every start, and the stored list stays as it was written.
        for (int run = 1; run <= 2; ++run) {
            if (run == 2) form_.reset();
            Box box;
            answerBox(QMessageBox::Ok, &box); // also catches a report that should not come
            QVERIFY(start());
            QCOMPARE(box.text, error);
            // An answer still waiting means that no box opened: one is left when no error is
            // expected, none after a report has used it. The leftover is cleared so that it cannot
            // answer a dialog of the next run.
            QCOMPARE(pendingAnswers(), error.isEmpty() ? 1 : 0);
            clearAnswers();
            QCOMPARE(child<QLineEdit>("EditExt")->text(), field);
            QCOMPARE(form_->state().ExtFilter.text(), filter);
            if (!error.isEmpty()) {
                QCOMPARE(box.caption, QStringLiteral("Vidivedo"));
                QCOMPARE(box.icon, QMessageBox::Critical);
                QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            }
            // The steps after the settings ran in every case.
            QCOMPARE(child<QLabel>("DirLabel")->text(), QStringLiteral("Select folder and press scan button."));
            QVERIFY(form_->state().table.exists());
            QFile f(settingsFile());
            QVERIFY(f.open(QIODevice::ReadOnly));
            // The header line is cut off and the rest must appear byte for byte. contains() is
            // used because the start may put its other values next to the list.
            QVERIFY(f.readAll().contains(store.sliced(qstrlen("[General]\n"))));
        }
    }

    // A store that cannot be used is reported at its first step, and the window goes on: one that
    // cannot be created (under a regular file, even for root), and files that are no regular file,
    // which are never opened (a FIFO would block the program for good).
    void unusableStore_data() {
        QTest::addColumn<QString>("kind");
        for (const char* k : {"under a file", "FIFO", "link to a FIFO", "link to a file", "folder", "locked folder"})
            QTest::newRow(k) << k;
    }
    void unusableStore() {
        QFETCH(QString, kind);
        testutil::TempDir dir;
        // The guard runs on the early returns of QVERIFY and QSKIP too. It is declared after dir,
        // so the settings folder points back at the shared one before the temporary one is
        // destroyed.
        const auto restore = qScopeGuard([&] { testutil::setSettingsFolder(settingsDir_.path()); });
        const std::string store = dir.path().toStdString() + "/Roredidiz/Vidivedo.conf";
        QVERIFY(testutil::makeDir(dir.path().toStdString() + "/Roredidiz"));
        if (kind == "under a file") {
            QVERIFY(testutil::makeFile(dir.path().toStdString() + "/file"));
            testutil::setSettingsFolder(dir.path() + "/file");
        } else {
            testutil::setSettingsFolder(dir.path());
            const std::string other = dir.path().toStdString() + "/other";
            if (kind == "FIFO") QVERIFY(::mkfifo(store.c_str(), 0600) == 0);
            // The link rows need their target first: other is made as a FIFO or a three-byte file,
            // then store becomes a symbolic link to it.
            if (kind == "link to a FIFO") QVERIFY(::mkfifo(other.c_str(), 0600) == 0);
            if (kind == "link to a file") QVERIFY(testutil::makeFile(other, 3));
            if (kind.startsWith("link")) QVERIFY(::symlink(other.c_str(), store.c_str()) == 0);
            if (kind == "folder") QVERIFY(testutil::makeDir(store));
        }
        // A store with every value in place, in a folder nobody may change, not even root.
        const QByteArray complete =
            "[General]\nDisplayName=Vidivedo\nExtDBL=mp3\nURL=" + appinfo::HomeUrl.toUtf8() + "\nVersion=1.0\n";
        // The store must be written before the lock, since nothing can be created in the folder
        // afterwards.
        if (kind == "locked folder") QVERIFY(testutil::writeFile(store, complete.toStdString()));
        std::optional<testutil::ImmutableFolder> locked;
        if (kind == "locked folder") {
            locked.emplace(dir.path().toStdString() + "/Roredidiz");
            if (!locked->locked()) QSKIP("cannot make a folder immutable here");
        }
        ::alarm(60); // should the store be opened after all, fail instead of hanging
        // A pending alarm would outlive this test and end the process in a later one, so it is
        // cancelled on every way out.
        const auto disarm = qScopeGuard([] { ::alarm(0); });
        Box atStart, atSave;
        answerBox(QMessageBox::Ok, &atStart);
        QVERIFY(start());
        QCOMPARE(atStart.text, QStringLiteral("Failed to set data for 'DisplayName'"));
        // Holds for the locked row as well, although its store names mp3: a start that fails at
        // DisplayName leaves the default list in place.
        QCOMPARE(child<QLineEdit>("EditExt")->text(), QStringLiteral("DOC;TXT;MP3;WAV;JPG;BMP"));
        child<QLineEdit>("EditExt")->setText(QStringLiteral("zip"));
        answerBox(QMessageBox::Ok, &atSave);
        child<QToolButton>("ExtButton")->click();
        QCOMPARE(atSave.text, QStringLiteral("Failed to set data for 'ExtDbl'")); // no full stop after a quote
        // The failed save still changes the filter in memory, while nothing reaches the store.
        QCOMPARE(form_->state().ExtFilter.text(), QStringLiteral("ZIP"));
        // Whatever was there is left as it was.
        struct stat st;
        // lstat looks at the entry itself, without following a link or opening a FIFO; stat would
        // report a link's target instead.
        if (kind == "FIFO") QVERIFY(::lstat(store.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
        if (kind.startsWith("link")) QVERIFY(::lstat(store.c_str(), &st) == 0 && S_ISLNK(st.st_mode));
        if (kind == "link to a file") QCOMPARE(QFileInfo(QString::fromStdString(store)).size(), 3);
        if (kind == "folder") QVERIFY(::lstat(store.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        if (kind == "locked folder") {
            QFile f(QString::fromStdString(store));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), complete);
        }
    }

    void saveButton() {
        QVERIFY(start());
        // The mix shows what capitalising touches: Latin letters go up, the blank after the
        // semicolon stays, and ж is left small. The field keeps the typed text until the next
        // start reads the stored list.
        child<QLineEdit>("EditExt")->setText(QStringLiteral("mp3; avi;Ёж"));
        Box box;
        answerBox(QMessageBox::Ok, &box);
        child<QToolButton>("ExtButton")->click();
        QCOMPARE(box.caption, QStringLiteral("Information"));
        QCOMPARE(box.text, QStringLiteral("Extensions are saved !"));
        QCOMPARE(box.icon, QMessageBox::NoIcon);
        QCOMPARE(child<QLineEdit>("EditExt")->text(), QStringLiteral("mp3; avi;Ёж"));
        QCOMPARE(form_->state().ExtFilter.text(), QStringLiteral("MP3; AVI;Ёж"));
        QSettings s(settingsFile(), QSettings::IniFormat);
        QCOMPARE(s.value("ExtDBL").toString(), QStringLiteral("MP3; AVI;Ёж"));
        // The next start reads it back.
        form_.reset();
        QVERIFY(start());
        QCOMPARE(child<QLineEdit>("EditExt")->text(), QStringLiteral("MP3; AVI;Ёж"));
    }

    // The window manager shows the title each platform window is given. Qt appends the application's
    // display name to it when one is set, so none may be: the captions are the bare words.
    void captionsReachTheWindowManagerBare() {
        // With no display name set, applicationDisplayName() returns the application's name, so a
        // changed name shows through only in that case. The old name is put back before the
        // comparison, which may leave the test early.
        const QString name = QApplication::applicationName();
        QApplication::setApplicationName(QStringLiteral("probe"));
        const QString display = QApplication::applicationDisplayName();
        QApplication::setApplicationName(name);
        QCOMPARE(display, QStringLiteral("probe")); // it follows the name: none of its own

        QVERIFY(start());
        TForm2 about(form_.get());
        form_->setAboutWindow(&about);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        // Two files alike in name and size make one group, so that the Delete click further down
        // has a ticked row to ask about.
        for (const char* f : {"a/x.txt", "b/x.txt"})
            QVERIFY(testutil::makeFile(root + f, 1));
        QStringList titles;
        titles << form_->windowHandle()->title();
        bool asked = false;
        form_->setPumpHook([&](Point p) {
            if (p != Point::ScanEntry || asked) return;
            // Set before the clicks, so a hook call that comes while a dialog is up returns at
            // once. Both questions get Cancel, which lets the scan run to its end.
            asked = true;
            answerNext(noteShownTitle(titles, QMessageBox::Cancel));
            child<QPushButton>("StopButton")->click();
            answerNext(noteShownTitle(titles, QMessageBox::Cancel));
            child<QPushButton>("CloseButton")->click();
        });
        scan(root);
        form_->setPumpHook({});
        answerNext(noteShownTitle(titles, QMessageBox::Cancel));
        child<QPushButton>("DeleteButton")->click();
        answerNext(noteShownTitle(titles, QMessageBox::Ok));
        child<QToolButton>("ExtButton")->click();
        answerNext(noteShownTitle(titles, QDialog::Rejected));
        child<QPushButton>("AboutButton")->click();
        answerNext([&](QDialog& d) {
            // Called for its side effect of noting the title; the value it returns is dropped. The
            // question about the missing folder opens inside pressOk(), so its answer is queued
            // from within this one.
            noteShownTitle(titles, 0)(d);
            auto& dialog = static_cast<FolderDialog&>(d);
            dialog.setFolderName(QString::fromStdString(root + "missing"));
            answerNext(noteShownTitle(titles, QMessageBox::No));
            dialog.pressOk();
            return int(QDialog::Rejected);
        });
        child<QToolButton>("DirButton")->click();
        answerNext(noteShownTitle(titles, QMessageBox::Ok));
        reportError(form_.get(), QStringLiteral("Disk on fire"));
        // In order: the main window, Stop, Close, Delete, the save message, About, the folder
        // dialog, its question, and the error report.
        QCOMPARE(titles, QStringList({"Vidivedo", "Confirmation", "Confirmation", "Confirmation", "Information",
                                      "Vidivedo", "Select Directory", "Confirm", "Vidivedo"}));
    }

    void activationRunsOnce() {
        QVERIFY(start());
        // Marks that a second run of the start-up steps would overwrite, as they put the current
        // directory into the folder field.
        child<QLineEdit>("EditDir")->setText(QStringLiteral("/elsewhere"));
        child<QLabel>("InfoLabel")->setText(QStringLiteral("7/7"));
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        // The handler is also called directly, so the check does not rest on the activation events
        // alone.
        form_->ActivateForm();
        QCOMPARE(child<QLineEdit>("EditDir")->text(), QStringLiteral("/elsewhere"));
        QCOMPARE(child<QLabel>("InfoLabel")->text(), QStringLiteral("7/7"));
    }

    void tabOrder() {
        QVERIFY(start());
        const char* order[] = {"EditExt",      "EditDir",     "ScanButton",  "StopButton",
                               "DeleteButton", "AboutButton", "CloseButton", "InfoList"};
        QWidget* w = child<QWidget>("EditExt");
        for (const char* name : order) {
            QCOMPARE(w->objectName(), QLatin1String(name));
            w = w->nextInFocusChain();
            // The focus chain also holds labels, containers and the window itself, so widgets that
            // are hidden or do not take Tab are passed over. DirButton and ExtButton are not in
            // the list and would fail the test if Tab reached them.
            while (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(form_.get()))
                w = w->nextInFocusChain();
        }
        QCOMPARE(w->objectName(), QStringLiteral("EditExt")); // and round again
    }

    void layoutAndDocking() {
        QVERIFY(start());
        QCOMPARE(form_->size(), QSize(680, 261));
        QCOMPARE(form_->minimumSize(), QSize(680, 261));
        // Maps a control's corner into the window. ProgressBar sits at 394,18 in FolderBox, which
        // is at 1,1, giving 395,19; CloseButton at 10,140 in ActionBox at 583,55 gives 593,195.
        const auto geometryIn = [&](const char* name) {
            QWidget* w = child<QWidget>(name);
            return QRect(w->mapTo(form_.get(), QPoint(0, 0)), w->size());
        };
        // Every control in window coordinates: its place in its container plus the container's.
        const std::pair<const char*, QRect> places[] = {
            {"TopPanel", {0, 0, 680, 55}},       {"FolderBox", {1, 1, 678, 53}},
            {"EditDir", {11, 21, 150, 21}},      {"DirButton", {169, 21, 23, 22}},
            {"EditExt", {201, 21, 150, 21}},     {"ExtButton", {359, 19, 23, 22}},
            {"ProgressBar", {395, 19, 273, 22}}, {"InfoList", {0, 55, 583, 175}},
            {"ActionBox", {583, 55, 97, 175}},   {"ScanButton", {593, 75, 75, 25}},
            {"StopButton", {593, 105, 75, 25}},  {"DeleteButton", {593, 135, 75, 25}},
            {"AboutButton", {593, 165, 75, 25}}, {"CloseButton", {593, 195, 75, 25}},
            {"HintBox", {0, 230, 680, 31}},      {"Bevel1", {4, 239, 99, 18}},
            {"Animate", {8, 240, 16, 16}},       {"InfoLabel", {34, 242, 65, 13}},
        };
        for (const auto& [name, place] : places) {
            // QCOMPARE would not say which control is off, so the message is built with its name
            // and actual place.
            if (geometryIn(name) != place)
                QFAIL(qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                                     .arg(QLatin1String(name))
                                     .arg(geometryIn(name).x())
                                     .arg(geometryIn(name).y())
                                     .arg(geometryIn(name).width())
                                     .arg(geometryIn(name).height())));
        }
        QCOMPARE(geometryIn("DirLabel").topLeft(), QPoint(110, 242));
        QCOMPARE(child<QWidget>("ProgressBar")->geometry(), QRect(394, 18, 273, 22));
        QCOMPARE(child<QWidget>("CloseButton")->geometry(), QRect(10, 140, 75, 25));
        form_->resize(900, 400);
        // The layout may need events to settle, so this check retries. The list takes what its
        // neighbours leave: 900 - 97 = 803 wide and 400 - 55 - 31 = 314 high.
        QTRY_COMPARE(geometryIn("InfoList"), QRect(0, 55, 803, 314));
        QCOMPARE(geometryIn("ActionBox"), QRect(803, 55, 97, 314));
        QCOMPARE(geometryIn("TopPanel").width(), 900);
        QCOMPARE(geometryIn("FolderBox"), QRect(1, 1, 898, 53));
        QCOMPARE(geometryIn("HintBox"), QRect(0, 369, 900, 31));
        QCOMPARE(child<QWidget>("ProgressBar")->geometry(), QRect(394, 18, 273, 22)); // keeps place and width
        QCOMPARE(child<QWidget>("InfoLabel")->geometry().topLeft(), QPoint(34, 12));
        form_->resize(100, 100);
        QCOMPARE(form_->size(), QSize(680, 261));

        auto* header = child<InfoListView>("InfoList")->horizontalHeader();
        const QStringList captions = {QStringLiteral("\u2116"), "Date", "Time", "Size", "FileName", "Attr", "Path"};
        const int widths[] = {50, 70, 60, 60, 110, 30};
        for (int c = 0; c < 7; ++c) {
            QCOMPARE(form_->resultModel()->headerData(c, Qt::Horizontal).toString(), captions[c]);
            // widths has six entries for seven columns; the guard keeps Path, whose width is not
            // fixed here, from reading past the end.
            if (c < 6) QCOMPARE(header->sectionSize(c), widths[c]);
        }
        QVERIFY(!header->sectionsClickable());
    }

    void hoverHighlight() {
        QVERIFY(start());
        auto* scanButton = child<QPushButton>("ScanButton");
        auto* stopButton = child<QPushButton>("StopButton");
        // ToolTipBase colours the caption of the button last entered and WindowText is the normal
        // colour, so stopButton lighting up has to put scanButton back.
        const QColor info = form_->palette().color(QPalette::ToolTipBase);
        const QColor text = form_->palette().color(QPalette::WindowText);
        QTest::mouseMove(scanButton, QPoint(5, 5));
        QTRY_COMPARE(scanButton->palette().color(QPalette::ButtonText), info);
        QTest::mouseMove(child<QWidget>("InfoList"), QPoint(30, 30)); // leaving keeps the highlight
        QCOMPARE(scanButton->palette().color(QPalette::ButtonText), info);
        QTest::mouseMove(stopButton, QPoint(5, 5));
        QTRY_COMPARE(stopButton->palette().color(QPalette::ButtonText), info);
        QCOMPARE(scanButton->palette().color(QPalette::ButtonText), text);
    }

    void folderButton() {
        QVERIFY(start());
        testutil::TempDir dir;
        auto* editDir = child<QLineEdit>("EditDir");
        editDir->setText(QStringLiteral("/kept"));
        // Cancel changes nothing.
        answerNext(QDialog::Rejected);
        child<QToolButton>("DirButton")->click();
        QCOMPARE(editDir->text(), QStringLiteral("/kept"));
        // A new nested name: the question, Yes, and the folders exist.
        const QString nested = dir.path() + QStringLiteral("/new/nested/folder");
        QString openedOn;
        Box question;
        answerNext([&](QDialog& d) {
            auto& dialog = static_cast<FolderDialog&>(d);
            openedOn = dialog.folderName();
            dialog.setFolderName(nested);
            answerBox(QMessageBox::Yes, &question);
            dialog.pressOk();
            return d.result();
        });
        child<QToolButton>("DirButton")->click();
        QCOMPARE(openedOn, QDir::currentPath()); // not the folder in the field
        QCOMPARE(question.text, QStringLiteral("The specified directory does not exist. Create it?"));
        QVERIFY(QFileInfo(nested).isDir());
        QCOMPARE(editDir->text(), nested);
        // An empty name, confirmed: the error report, and the field keeps its text.
        Box error;
        answerNext([&](QDialog& d) {
            auto& dialog = static_cast<FolderDialog&>(d);
            dialog.setFolderName(QString());
            answerBox(QMessageBox::Yes);
            dialog.pressOk();
            // Queued after pressOk(), because the report is raised once the dialog has returned
            // and not from within it.
            answerBox(QMessageBox::Ok, &error);
            return d.result();
        });
        child<QToolButton>("DirButton")->click();
        QCOMPARE(error.text, QStringLiteral("Unable to create directory."));
        QCOMPARE(error.icon, QMessageBox::Critical);
        QCOMPARE(editDir->text(), nested);
    }

    void closeWhenIdle() {
        QVERIFY(start());
        child<QPushButton>("CloseButton")->click(); // no question
        QVERIFY(!form_->isVisible());
        // No answer is queued for the click, and closing also removes the table.
        QVERIFY(!form_->state().table.exists());
    }
};

// Supplies main() with a QApplication. The moc output is included below it because the Q_OBJECT
// class is declared in this source and not in a header.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
