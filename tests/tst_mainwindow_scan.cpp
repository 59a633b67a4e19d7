// SPDX-License-Identifier: MIT
// The main window's Scan and Stop driven as a user would, on the offscreen platform, with handlers run
// nested inside the passes, and the window's close asked for while a scan runs.

#include "core/folderreading.h"
#include "core/text.h"
#include "gui/Application.h"
#include "gui/Dialogs.h"
#include "gui/FindAnimation.h"
#include "gui/Gauge.h"
#include "gui/ResultModel.h"
#include "gui/Unit1.h"
#include "gui/Unit2.h"
#include "mainwindowfixture.h"
#include "testutil.h"
#include "windowfixture.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <stdexcept>

using namespace vidivedo;
using namespace vidivedo::gui;
using testutil::answerBox;
using testutil::Box;
using Point = OperationHost::Point;

// A scan lets events run on its way, and a hook set with setPumpHook() is called at those points
// with a Point naming the stage. That is how the tests press buttons in the middle of a pass.
// Hooks that click guard themselves with a flag or a counter that moves on before the first click,
// because a click can open a dialog or reach the hook again.
class TestMainWindowScan : public QObject, private testutil::MainWindowFixture {
    Q_OBJECT

private slots:
    void initTestCase() { setUpProgram(); }
    void cleanup() {
        const bool closed = tearDown();
        QFile::remove(settingsFile());
        QDir().rmdir(settingsDir_.path() + QStringLiteral("/Roredidiz"));
        QVERIFY(closed);
    }

    void scanShowsGroupsAndSummary() {
        QVERIFY(start());
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        // Names that differ just in case count as the same, so these three of 1000 bytes form one
        // group and the two big.doc another. other.txt has no partner: 3 + 2 = 5 rows out of 6
        // files.
        for (const char* f : {"a/x.txt", "b/X.TXT", "c/x.txt"})
            QVERIFY(testutil::makeFile(root + f, 1000));
        QVERIFY(testutil::makeFile(root + "a/big.doc", 1100));
        QVERIFY(testutil::makeFile(root + "b/big.doc", 1100));
        QVERIFY(testutil::makeFile(root + "a/other.txt", 1));
        child<QLineEdit>("EditExt")->setText(QStringLiteral("doc;txt"));
        // In QtTest mode the tester reports a breach of the model's rules as a test failure while
        // the scan feeds it. The spy makes sure that rows arrive as insertions.
        QAbstractItemModelTester tester(form_->resultModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(form_->resultModel(), &QAbstractItemModel::rowsInserted);
        auto* editDir = child<QLineEdit>("EditDir");
        editDir->setText(dir.path());
        child<QPushButton>("ScanButton")->click();
        QCOMPARE(editDir->text(), dir.path() + QLatin1Char('/'));
        QCOMPARE(child<QLineEdit>("EditExt")->text(), QStringLiteral("doc;txt"));
        QCOMPARE(form_->state().ExtFilter.text(), QStringLiteral("DOC;TXT"));
        QCOMPARE(form_->resultModel()->rowCount(), 5);
        QVERIFY(inserted.count() >= 1);
        // One entry in each group stays unticked: 2 of the three and 1 of the pair make 3.
        QCOMPARE(checkedCount(form_->state().results), std::size_t(3));
        // 1000 + 1000 + 1100 bytes ticked: 3100 / 1024 = 3.
        QCOMPARE(child<QLabel>("DirLabel")->text(),
                 QStringLiteral("Scan done. Found 2 file(s), 3 kb in checked files."));
        QCOMPARE(child<QLabel>("InfoLabel")->text(), QStringLiteral("6/2"));
        QCOMPARE(child<QLabel>("InfoLabel")->toolTip(), QStringLiteral("Scan/Found"));
        QCOMPARE(child<Gauge>("ProgressBar")->progress(), 0);
        QVERIFY(!child<FindAnimation>("Animate")->isActive());
        QVERIFY(!form_->state().Busy);
        // The first row of the first group carries the group's number and is unticked; the row
        // after it, from the same group, shows a star.
        const QModelIndex first = form_->resultModel()->index(0, ResultModel::Caption);
        QCOMPARE(first.data().toString(), QStringLiteral("1"));
        QCOMPARE(first.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        QCOMPARE(form_->resultModel()->index(1, ResultModel::Caption).data().toString(), QStringLiteral("*"));
        QVERIFY(form_->resultModel()->index(0, ResultModel::Path).data().toString().endsWith(QLatin1Char('/')));
        // A second scan starts from nothing.
        const std::size_t tableRows = form_->state().table.rowCount();
        child<QPushButton>("ScanButton")->click();
        QCOMPARE(form_->resultModel()->rowCount(), 5);
        QCOMPARE(form_->state().table.rowCount(), tableRows);
    }

    void emptyFolderField() {
        QVERIFY(start());
        child<QLineEdit>("EditDir")->setText(QString());
        child<QPushButton>("ScanButton")->click();
        // Just the word is checked, not the full message. The field must stay empty: no slash is
        // added, as it is to a named folder.
        QVERIFY(child<QLabel>("DirLabel")->text().contains(QStringLiteral("folder")));
        QCOMPARE(child<QLineEdit>("EditDir")->text(), QString());
        QCOMPARE(child<QLabel>("InfoLabel")->text(), QStringLiteral("0/0"));
    }

    void busyStateDuringScan() {
        QVERIFY(start());
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(testutil::makeFile(root + "a/x.txt", 1));
        QVERIFY(testutil::makeFile(root + "b/x.txt", 1));
        bool checked = false;
        // A failing QVERIFY in here leaves just the hook, not the test, though the failure is
        // recorded. Looking at checked after the scan makes sure that the hook ran at all.
        form_->setPumpHook([&](Point p) {
            if (p != Point::ScanFolder || checked) return;
            checked = true;
            QVERIFY(form_->state().Busy);
            QVERIFY(child<FindAnimation>("Animate")->isActive());
            QCOMPARE(child<QLabel>("InfoLabel")->toolTip(), QStringLiteral("Scan/Found"));
            const auto rowsBefore = form_->state().results.size();
            // Scan pressed during a scan must do nothing: the window is still busy and holds the
            // same rows.
            child<QPushButton>("ScanButton")->click(); // refused
            QVERIFY(form_->state().Busy);
            QCOMPARE(form_->state().results.size(), rowsBefore);
        });
        scan(root);
        QVERIFY(checked);
        QCOMPARE(form_->resultModel()->rowCount(), 2);
    }

    void stopDuringScan_data() {
        QTest::addColumn<int>("point");
        // point holds a Point as int to pass through the data table. rows is the expected number
        // of rows, with -1 for a stop in the middle of detection, where the result depends on how
        // far it got and just has to be below the full 4.
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("rows");
        QTest::newRow("survey, OK") << int(Point::SurveyFolder) << true << 0;
        QTest::newRow("survey, Cancel") << int(Point::SurveyFolder) << false << 4;
        QTest::newRow("detection, OK") << int(Point::ScanEntry) << true << -1;
        QTest::newRow("detection, Cancel") << int(Point::ScanEntry) << false << 4;
    }
    void stopDuringScan() {
        QFETCH(int, point);
        QFETCH(bool, confirm);
        QFETCH(int, rows);
        QVERIFY(start());
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/x.txt", "b/x.txt", "c/y.txt", "d/y.txt"})
            QVERIFY(testutil::makeFile(root + f, 1));
        int reached = 0;
        QString labelBefore, labelAfter;
        Box box;
        form_->setPumpHook([&](Point p) {
            // reached counts just the calls at the chosen point, as the first condition
            // short-circuits. The press comes at the second one, so the stage is under way; later
            // calls take the count past 2 and return.
            if (int(p) != point || ++reached != 2) return;
            labelBefore = child<QLabel>("DirLabel")->text();
            answerBox(confirm ? QMessageBox::Ok : QMessageBox::Cancel, &box);
            child<QPushButton>("StopButton")->click();
            // Read right after the click, while the scan has not returned yet: the final summary
            // replaces this text later.
            labelAfter = child<QLabel>("DirLabel")->text();
        });
        scan(root);
        QCOMPARE(box.caption, QStringLiteral("Confirmation"));
        QCOMPARE(box.text, QStringLiteral("         Terminate process ?"));
        QCOMPARE(box.buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QCOMPARE(labelAfter, confirm ? QStringLiteral("Process stopped.") : labelBefore);
        if (rows >= 0)
            QCOMPARE(form_->resultModel()->rowCount(), rows);
        else
            QVERIFY(form_->resultModel()->rowCount() < 4);
        QVERIFY(child<QLabel>("DirLabel")->text().startsWith(QStringLiteral("Scan done. Found ")));
        QVERIFY(!form_->state().Busy);
    }

    // The save button and the About button work inside a pass; the scan waits and goes on.
    void handlersNestedInAPass() {
        QVERIFY(start());
        TForm2 about(form_.get());
        form_->setAboutWindow(&about);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/x.zip", "b/X.ZIP", "c/y.txt", "d/y.txt"})
            QVERIFY(testutil::makeFile(root + f, 1));
        bool done = false, aboutShown = false;
        form_->setPumpHook([&](Point p) {
            if (p != Point::ScanFolder || done) return;
            done = true;
            // The built-in list has TXT but not ZIP, so without this save the txt pair would be
            // found. With it, x.zip and X.ZIP make the 2 rows.
            child<QLineEdit>("EditExt")->setText(QStringLiteral("zip"));
            answerBox(QMessageBox::Ok); // "Extensions are saved !"
            child<QToolButton>("ExtButton")->click();
            answerNext([&](QDialog& d) {
                aboutShown = &d == &about;
                return int(QDialog::Rejected);
            });
            child<QPushButton>("AboutButton")->click();
        });
        scan(root);
        QVERIFY(aboutShown);
        // The filter saved during the pass applies to what it examines afterwards; the scan itself
        // took the field's text when it began.
        QCOMPARE(form_->state().ExtFilter.text(), QStringLiteral("ZIP"));
        QCOMPARE(form_->state().results.size(), std::size_t(2));
        QVERIFY(child<QLabel>("DirLabel")->text().startsWith(QStringLiteral("Scan done. Found 1 ")));
    }

    // Showing and closing the About window leaves the list, its ticks and the texts as they were.
    void aboutWindowChangesNothing() {
        QVERIFY(start());
        TForm2 about(form_.get());
        form_->setAboutWindow(&about);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/x.txt", "b/x.txt", "c/x.txt"})
            QVERIFY(testutil::makeFile(root + f, 1));
        scan(root);
        const QString info = child<QLabel>("InfoLabel")->text(), dirText = child<QLabel>("DirLabel")->text();
        const QString ext = child<QLineEdit>("EditExt")->text(), folder = child<QLineEdit>("EditDir")->text();
        std::vector<bool> ticks;
        for (std::size_t i = 0; i < form_->state().results.size(); ++i)
            ticks.push_back(form_->state().results.checked(i));
        // The dialog is really shown and activated, so the main window loses the activation and
        // gets it back. The checks below would catch start-up steps that ran again on that second
        // activation.
        answerNext([&](QDialog& d) {
            d.show();
            [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&d);
            d.activateWindow();
            [[maybe_unused]] const bool active = QTest::qWaitFor([&] { return QApplication::activeWindow() == &d; });
            d.done(QDialog::Rejected);
            return int(QDialog::Rejected);
        });
        child<QPushButton>("AboutButton")->click();
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        QCOMPARE(child<QLabel>("InfoLabel")->text(), info);
        QCOMPARE(child<QLabel>("DirLabel")->text(), dirText);
        QCOMPARE(child<QLineEdit>("EditExt")->text(), ext);
        QCOMPARE(child<QLineEdit>("EditDir")->text(), folder);
        QCOMPARE(form_->resultModel()->rowCount(), 3);
        for (std::size_t i = 0; i < ticks.size(); ++i)
            QCOMPARE(form_->state().results.checked(i), ticks[i]);
    }

    // An error inside a pass ends the handler with the error report; the window takes commands again.
    void errorDuringScan() {
        QVERIFY(start());
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/x.txt", "b/x.txt"})
            QVERIFY(testutil::makeFile(root + f, 1));
        bool thrown = false;
        form_->setPumpHook([&](Point p) {
            if (p != Point::ScanEntry || thrown) return;
            thrown = true;
            // Thrown from the hook, the exception passes through the scan just as an error raised
            // inside the pass would.
            throw std::runtime_error("Disk on fire");
        });
        Box box;
        answerBox(QMessageBox::Ok, &box);
        scan(root);
        // The report adds a full stop to the message.
        QCOMPARE(box.text, QStringLiteral("Disk on fire."));
        QCOMPARE(box.caption, QStringLiteral("Vidivedo"));
        // Busy, the running operation and the animation must be put back although the exception
        // left the pass early; the second scan then shows that commands work.
        QVERIFY(!form_->state().Busy);
        QVERIFY(!form_->operationRunning());
        QVERIFY(!child<FindAnimation>("Animate")->isActive());
        form_->setPumpHook({});
        scan(root);
        QCOMPARE(form_->resultModel()->rowCount(), 2);
    }

    void stopWhenIdleAsksNothing() {
        QVERIFY(start());
        // No answer is queued, and the label keeps its start-up text: Stop on an idle window
        // changes nothing there.
        child<QPushButton>("StopButton")->click();
        QCOMPARE(child<QLabel>("DirLabel")->text(), QStringLiteral("Select folder and press scan button."));
    }

    void closeDuringScan_data() {
        QTest::addColumn<bool>("confirm");
        QTest::newRow("OK") << true;
        QTest::newRow("Cancel") << false;
    }
    void closeDuringScan() {
        QFETCH(bool, confirm);
        QVERIFY(start());
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        // Four files alike in name and size, one of them three folders deep, make one group of 4
        // rows for the Cancel case.
        for (const char* f : {"a/x.txt", "b/x.txt", "c/x.txt", "a/b/c/x.txt"})
            QVERIFY(testutil::makeFile(root + f, 1));
        bool asked = false;
        Box box;
        form_->setPumpHook([&](Point p) {
            if (p != Point::ScanEntry || asked) return;
            asked = true;
            answerBox(confirm ? QMessageBox::Ok : QMessageBox::Cancel, &box);
            child<QPushButton>("CloseButton")->click();
        });
        scan(root);
        QCOMPARE(box.text, QStringLiteral("Terminate process and close ?"));
        QCOMPARE(box.caption, QStringLiteral("Confirmation"));
        // OK ends with the window hidden and the table dropped; Cancel leaves both in place.
        QCOMPARE(form_->isVisible(), !confirm);
        QCOMPARE(form_->state().table.exists(), !confirm);
        if (!confirm) QCOMPARE(form_->resultModel()->rowCount(), 4); // the scan went on untouched
        QVERIFY(!form_->state().Busy);
    }

    // At the window's own pace, events let run every 15 ms and what changed shown at most every 45 ms:
    // once the scan is over, the list holds every row and the labels show the last counts, however
    // many turns of events the scan had.
    void everythingShownAtTheEndAtTheWindowsPace() {
        QVERIFY(start());
        form_->setPumpInterval(15);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        // i % 60 and i / 60 give each i a folder of its own, so there are 300 files. Name and size
        // repeat together every 25 * 3 = 75 steps: 1, 76, 151 and 226 are each f1.txt with 1 byte.
        // Sizes run from 0 to 2 bytes.
        for (int i = 0; i < 300; ++i)
            QVERIFY(testutil::makeFile(root + "d" + std::to_string(i % 60) + "/e" + std::to_string(i / 60) + "/f" +
                                           std::to_string(i % 25) + ".txt",
                                       i % 3));
        QAbstractItemModelTester tester(form_->resultModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        scan(root);
        QVERIFY(!form_->state().Busy);
        // The model may lag behind the results between refreshes, so the two are compared with
        // each other rather than with a fixed number; the last refresh has to bring them level.
        QCOMPARE(form_->resultModel()->rowCount(), int(form_->state().results.size()));
        QVERIFY(form_->resultModel()->rowCount() > 0);
        QCOMPARE(child<QLabel>("InfoLabel")->text(),
                 QStringLiteral("%1/%2").arg(form_->state().FileCount).arg(form_->state().DblCount));
        QCOMPARE(form_->state().FileCount, 300);
        QVERIFY(child<QLabel>("DirLabel")->text().startsWith(QStringLiteral("Scan done. Found ")));
    }

    // Stop and Close while the workers count the folders of a tree too large for the walk to count
    // alone: the pass ends as it does anywhere else, and no worker is left.
    void endedWhileTheWorkersCount_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("Stop, OK") << "StopButton" << true;
        QTest::newRow("Stop, Cancel") << "StopButton" << false;
        QTest::newRow("Close, OK") << "CloseButton" << true;
    }
    void endedWhileTheWorkersCount() {
        QFETCH(QString, button);
        QFETCH(bool, confirm);
        QVERIFY(start());
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        // Eight folders more than FirstLaneAfter, so that some are left for the workers to count.
        const int folders = int(FolderReading::FirstLaneAfter) + 8;
        for (int i = 0; i < folders; ++i)
            QVERIFY(testutil::makeFile(root + "d" + std::to_string(i) + "/sub/x.txt", 1));
        // The baseline is taken before the scan; the count afterwards has to come back to it.
        const int threads = testutil::threadCount(testutil::Threads::Own);
        // The walk lets events run before each folder it counts, and reads the start folder and the
        // first FirstLaneAfter - 1 folders d<i> itself (each d<i> counted with its sub, the last one
        // alone); the turns after that are the workers' count's.
        const int firstCountTurn = 2 * int(FolderReading::FirstLaneAfter) - 1;
        int surveyTurns = 0;
        bool pressed = false;
        form_->setPumpHook([&](Point p) {
            if (p != Point::SurveyFolder || ++surveyTurns != firstCountTurn) return;
            pressed = true;
            answerBox(confirm ? QMessageBox::Ok : QMessageBox::Cancel);
            child<QPushButton>(button.toLatin1().constData())->click();
        });
        scan(root);
        QVERIFY(pressed);
        QVERIFY(!form_->state().Busy);
        QCOMPARE(testutil::threadCountSettling(threads, testutil::Threads::Own), threads);
        // The one Close row is confirmed, so the window is gone and the list and labels are not
        // checked.
        if (button == QLatin1String("CloseButton")) {
            QVERIFY(!form_->isVisible());
            return;
        }
        // x.txt is the same in every d folder, so a full scan gives one row per folder; a stop
        // during the survey leaves none.
        QCOMPARE(form_->resultModel()->rowCount(), confirm ? 0 : folders);
        QVERIFY(child<QLabel>("DirLabel")->text().startsWith(QStringLiteral("Scan done. Found ")));
        // Two for each d folder with its sub, one for the start folder and one more on top.
        // Checked just for Cancel, as a stopped survey has not counted everything.
        if (!confirm) QCOMPARE(form_->state().DirTotal, 1 + 2 * folders + 1);
    }

    // The frame asks nothing; the window stays until the scan has ended, then closes.
    void frameCloseDuringScan() {
        QVERIFY(start());
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (const char* f : {"a/x.txt", "b/x.txt"})
            QVERIFY(testutil::makeFile(root + f, 1));
        bool closed = false, stillVisible = false;
        form_->setPumpHook([&](Point p) {
            if (p != Point::ScanFolder || closed) return;
            closed = true;
            // Unlike a click on CloseButton, close() brings no question. Visibility is read at
            // once, still inside the pass, as the window has closed by the time scan() returns.
            form_->close();
            stillVisible = form_->isVisible();
        });
        scan(root);
        QVERIFY(stillVisible);
        QCOMPARE(form_->state().results.size(), std::size_t(2));
        QVERIFY(!form_->isVisible());
    }

    void gaugeDuringScan() {
        QVERIFY(start());
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(testutil::makeFile(root + "only.txt", 1));
        std::vector<int> seen;
        form_->setPumpHook([&](Point) { seen.push_back(child<Gauge>("ProgressBar")->progress()); });
        // A value set on purpose: without the reset, the first number seen would be 37. The hook
        // notes the gauge at every point, whatever the stage.
        child<Gauge>("ProgressBar")->setProgress(37);
        scan(root);
        QVERIFY(!seen.empty());
        QCOMPARE(seen.front(), 0); // the reset took it to 0 before the passes
        QCOMPARE(child<Gauge>("ProgressBar")->progress(), 0);
    }
};

// Gives the program a main() with a QApplication; the moc include that follows is needed as the
// class lives in a source and not in a header.
QTEST_MAIN(TestMainWindowScan)
#include "tst_mainwindow_scan.moc"
