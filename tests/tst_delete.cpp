// SPDX-License-Identifier: MIT
// Marking the result list and deleting the ticked files, in the real window on real files.

#include "core/deletion.h"
#include "core/text.h"
#include "gui/Dialogs.h"
#include "gui/Gauge.h"
#include "gui/InfoListView.h"
#include "gui/ResultModel.h"
#include "gui/Unit1.h"
#include "testutil.h"
#include "windowfixture.h"

#include <QAbstractItemModelTester>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

using namespace vidivedo;
using namespace vidivedo::gui;
using Point = OperationHost::Point;
using testutil::exists;

class TestDelete : public QObject, private testutil::WindowFixture {
    Q_OBJECT

    std::unique_ptr<testutil::TempDir> tree_;
    std::string root_;

    ResultModel* model() { return form_->resultModel(); }
    QString label(const char* name) { return child<QLabel>(name)->text(); }
    std::string fileOf(int row) {
        return form_->state().files.fullPath(form_->state().results.at(std::size_t(row)).file);
    }
    std::vector<bool> ticks() {
        std::vector<bool> t;
        for (std::size_t i = 0; i < form_->state().results.size(); ++i)
            t.push_back(form_->state().results.checked(i));
        return t;
    }
    void tick(const std::vector<int>& rows) {
        for (int r = 0; r < model()->rowCount(); ++r)
            model()->setData(model()->index(r, 0), Qt::Unchecked, Qt::CheckStateRole);
        for (int r : rows)
            model()->setData(model()->index(r, 0), Qt::Checked, Qt::CheckStateRole);
    }
    void selectRow(int row) {
        child<InfoListView>("InfoList")
            ->selectionModel()
            ->setCurrentIndex(model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // Folders a and b each holding the same `groups` names: 2 x groups rows, numbered row first.
    [[nodiscard]] bool scanPairs(int groups, long long size = 10) {
        for (int g = 0; g < groups; ++g)
            for (const char* f : {"a/", "b/"})
                if (!testutil::makeFile(root_ + f + "n" + std::to_string(g) + ".txt", size)) return false;
        scan();
        if (model()->rowCount() == 2 * groups) return true;
        qWarning("%d rows for %d pairs", model()->rowCount(), groups);
        return false;
    }
    void scan() {
        child<QLineEdit>("EditDir")->setText(QString::fromStdString(root_));
        child<QPushButton>("ScanButton")->click();
    }

private slots:
    void initTestCase() { setUpProgram(); }
    void init() {
        tree_ = std::make_unique<testutil::TempDir>();
        root_ = testutil::tempPath(*tree_);
        QVERIFY(bringUp());
        form_->ActivateForm();
    }
    void cleanup() {
        const bool closed = tearDown();
        tree_.reset();
        QVERIFY(closed);
    }

    // --- Marking

    void markingCommandsOnAGroupOfThree() {
        for (const char* f : {"a/g.txt", "b/G.TXT", "c/g.txt"})
            QVERIFY(testutil::makeFile(root_ + f, 5));
        scan();
        QCOMPARE(ticks(), std::vector<bool>({false, true, true})); // the default marking
        QCOMPARE(label("InfoLabel"), QStringLiteral("3/1"));       // no row selected: the scan's own counts stay
        child<QAction>("ClearCheck")->trigger();
        QCOMPARE(ticks(), std::vector<bool>({false, false, false}));
        QVERIFY(label("DirLabel").startsWith(QStringLiteral("Scan done.")));
        selectRow(2);
        child<QAction>("CheckAll")->trigger();
        QCOMPARE(ticks(), std::vector<bool>({true, true, true}));
        QCOMPARE(label("InfoLabel"), QStringLiteral("3/3"));
        QCOMPARE(child<QLabel>("InfoLabel")->toolTip(), QStringLiteral("Check/All"));
        QCOMPARE(label("DirLabel"), QString::fromStdString(fileOf(2)));
        child<QAction>("Custom")->trigger();
        QCOMPARE(ticks(), std::vector<bool>({false, true, true}));
        QCOMPARE(label("InfoLabel"), QStringLiteral("2/3"));
        child<QAction>("ClearCheck")->trigger();
        QCOMPARE(label("InfoLabel"), QStringLiteral("0/3"));
    }

    void nothingWhileBusyOrEmpty() {
        // Empty list: no command changes a text.
        for (const char* a : {"CheckAll", "ClearCheck", "Custom"})
            child<QAction>(a)->trigger();
        form_->InfoListClick();
        child<QPushButton>("DeleteButton")->click(); // no box
        QCOMPARE(label("InfoLabel"), QStringLiteral("0/0"));
        QCOMPARE(label("DirLabel"), QStringLiteral("Select folder and press scan button."));
        // Busy: ticks and texts stay, Delete asks nothing.
        QVERIFY(scanPairs(2));
        selectRow(0);
        const auto before = ticks();
        const QString info = label("InfoLabel"), dir = label("DirLabel");
        form_->state().Busy = true;
        for (const char* a : {"CheckAll", "ClearCheck", "Custom"})
            child<QAction>(a)->trigger();
        form_->InfoListClick();
        child<QPushButton>("DeleteButton")->click();
        form_->state().Busy = false;
        QCOMPARE(ticks(), before);
        QCOMPARE(label("InfoLabel"), info);
        QCOMPARE(label("DirLabel"), dir);
    }

    // A click on a box toggles it and then refreshes the counts; Space toggles without a refresh.
    void clickAndKeyboardToggles() {
        QVERIFY(scanPairs(2));
        auto* view = child<InfoListView>("InfoList");
        view->setHoverDelay(1000000);
        const QRect cell = view->visualRect(model()->index(0, 0));
        QStyleOptionViewItem opt;
        opt.initFrom(view);
        opt.rect = cell;
        opt.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = view->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, view);
        selectRow(1);
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, box.center());
        QVERIFY(form_->state().results.checked(0));
        QCOMPARE(label("InfoLabel"), QStringLiteral("3/4"));
        QCOMPARE(label("DirLabel"), QString::fromStdString(fileOf(1))); // the selected row, not the clicked box's
        QCOMPARE(child<QLabel>("InfoLabel")->toolTip(), QStringLiteral("Check/All"));
        view->setFocus();
        view->setCurrentIndex(model()->index(0, 3));
        QTest::keyClick(view, Qt::Key_Space);
        QVERIFY(!form_->state().results.checked(0));
        QCOMPARE(label("InfoLabel"), QStringLiteral("3/4")); // not refreshed by the keyboard
        // A click on a row that changes no tick still recounts.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(model()->index(2, 4)).center());
        QCOMPARE(label("InfoLabel"), QStringLiteral("2/4"));
        QCOMPARE(label("DirLabel"), QString::fromStdString(fileOf(2)));
    }

    void hoverSelects() {
        QVERIFY(scanPairs(2));
        auto* view = child<InfoListView>("InfoList");
        view->setHoverDelay(0);
        QTest::mouseMove(view->viewport(), view->visualRect(model()->index(2, 4)).center());
        QTRY_COMPARE(view->selectedRow(), 2);
    }

    void popupMenu() {
        QVERIFY(scanPairs(2));
        auto* view = child<InfoListView>("InfoList");
        auto* menu = child<QMenu>("PopupMenu1");
        QCOMPARE(menu->actions().size(), 3);
        QContextMenuEvent mouse(QContextMenuEvent::Mouse, QPoint(10, 10),
                                view->viewport()->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(view->viewport(), &mouse);
        QTRY_VERIFY(menu->isVisible());
        menu->hide();
        selectRow(1);
        QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(), QPoint(1, 1));
        QApplication::sendEvent(view->viewport(), &key);
        QTRY_VERIFY(menu->isVisible());
        const QRect row = view->visualRect(model()->index(1, 0)).united(view->visualRect(model()->index(1, 6)));
        QCOMPARE(menu->pos(), view->viewport()->mapToGlobal(row.intersected(view->viewport()->rect()).center()));
        menu->hide();
    }

    // --- Deletion

    void cancelTouchesNothing() {
        QVERIFY(scanPairs(2));
        const QString info = label("InfoLabel");
        answerNext(QMessageBox::Cancel);
        child<QPushButton>("DeleteButton")->click();
        QCOMPARE(model()->rowCount(), 4);
        QCOMPARE(ticks(), std::vector<bool>({false, true, false, true}));
        QCOMPARE(label("InfoLabel"), info);
        for (int r = 0; r < 4; ++r)
            QVERIFY(exists(fileOf(r)));
    }

    void threeTickedAmongTen() {
        QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(scanPairs(5, 1000));
        tick({1, 4, 8});
        std::vector<std::string> files;
        for (int r = 0; r < 10; ++r)
            files.push_back(fileOf(r));
        QString text, title;
        answerNext([&](QDialog& d) {
            text = static_cast<QMessageBox&>(d).text();
            title = d.windowTitle();
            return int(QMessageBox::Ok);
        });
        child<QPushButton>("DeleteButton")->click();
        QCOMPARE(text, QStringLiteral("        Delete 3 files ?"));
        QCOMPARE(title, QStringLiteral("Confirmation"));
        QCOMPARE(label("InfoLabel"), QStringLiteral("3/0"));
        QCOMPARE(child<QLabel>("InfoLabel")->toolTip(), QStringLiteral("Delete/Skip"));
        QCOMPARE(label("DirLabel"), QStringLiteral("3 file(s) (2 kb) deleted."));
        QCOMPARE(model()->rowCount(), 7);
        int kept = 0;
        for (int r = 0; r < 10; ++r) {
            const bool gone = r == 1 || r == 4 || r == 8;
            QCOMPARE(exists(files[std::size_t(r)]), !gone);
            if (!gone) QCOMPARE(fileOf(kept++), files[std::size_t(r)]); // the others keep their order
        }
        QCOMPARE(child<Gauge>("ProgressBar")->progress(), 0);
        QVERIFY(!form_->state().Busy);
    }

    // Many scattered ticked rows leave in one go; the numbered rows stay, in order.
    void manyScatteredRows() {
        QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(scanPairs(80));
        std::vector<std::string> kept;
        for (int r = 0; r < 160; r += 2)
            kept.push_back(fileOf(r));
        answerNext(QMessageBox::Ok);
        child<QPushButton>("DeleteButton")->click();
        QCOMPARE(label("InfoLabel"), QStringLiteral("80/0"));
        QCOMPARE(model()->rowCount(), 80);
        for (int r = 0; r < 80; ++r) {
            QCOMPARE(fileOf(r), kept[std::size_t(r)]);
            QCOMPARE(model()->index(r, 0).data().toString(), QString::number(r + 1));
        }
    }

    // Past 64 runs of ticked rows the rows leave in one go, at most 64 they leave run by run: either
    // way the views keep up with the row count, a selected row that stays is still the selected and
    // the current row, and a selected row that leaves hands both to the row after its run (or before
    // it, at the end), so that the refresh that follows shows that file.
    void deletionKeepsTheSelection_data() {
        QTest::addColumn<int>("groups");   // the odd rows are ticked: as many runs
        QTest::addColumn<int>("selected"); // before the deletion
        QTest::addColumn<int>("kept");     // the row, numbered as before, that is selected afterwards
        for (const int groups : {10, 80}) {
            const std::string runs = groups > 64 ? "many runs, " : "few runs, ";
            const auto row = [&](const char* what) -> QTestData& {
                return QTest::newRow((runs + what).c_str()) << groups;
            };
            row("a row in the middle") << groups << groups;
            row("the first row") << 0 << 0;
            row("the last row that stays") << 2 * groups - 2 << 2 * groups - 2;
            row("a ticked row") << groups + 1 << groups + 2;
            row("the last row, ticked") << 2 * groups - 1 << 2 * groups - 2;
        }
    }
    void deletionKeepsTheSelection() {
        QFETCH(int, groups);
        QFETCH(int, selected);
        QFETCH(int, kept);
        QAbstractItemModelTester tester(model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(scanPairs(groups));
        auto* list = child<InfoListView>("InfoList");
        selectRow(selected);
        const std::string file = fileOf(kept);
        answerNext(QMessageBox::Ok);
        child<QPushButton>("DeleteButton")->click();
        QCOMPARE(model()->rowCount(), groups);
        QCOMPARE(list->verticalHeader()->count(), groups);
        QCOMPARE(list->selectedRow(), kept / 2);
        QCOMPARE(list->currentIndex().row(), kept / 2);
        QCOMPARE(fileOf(kept / 2), file);
        form_->InfoListClick();
        QCOMPARE(label("DirLabel"), displayName(file));
        QCOMPARE(label("InfoLabel"), QStringLiteral("0/%1").arg(groups));
    }

    // The gauge shows the row position among all rows: N = 8, ticked rows 0, 1 and 3.
    void gaugeFigures() {
        QVERIFY(scanPairs(4));
        tick({0, 1, 3});
        std::vector<int> seen;
        form_->setPumpHook([&](Point p) {
            if (p == Point::DeleteRow) seen.push_back(child<Gauge>("ProgressBar")->progress());
        });
        answerNext(QMessageBox::Ok);
        child<QPushButton>("DeleteButton")->click();
        QCOMPARE(seen, std::vector<int>({0, 0, 12, 12, 38, 38, 38, 38}));
        QCOMPARE(child<Gauge>("ProgressBar")->progress(), 0);
    }

    // What can go wrong with a ticked file after the scan; each is skipped and its row removed.
    void changedSinceTheScan() {
        QVERIFY(scanPairs(6));
        // Read-only when scanned, which is its attribute alone: deleted all the same, by whoever runs it.
        QVERIFY(::chmod(fileOf(0).c_str(), 0444) == 0);
        scan();
        tick({0, 1, 2, 3, 4, 5});
        QVERIFY(::unlink(fileOf(1).c_str()) == 0);  // removed by someone else
        QVERIFY(testutil::makeFile(fileOf(2), 11)); // rewritten with new contents
        const std::string rewritten = fileOf(2);
        QVERIFY(testutil::setMtime(fileOf(3), 1000000000)); // touched
        QVERIFY(::unlink(fileOf(4).c_str()) == 0);
        QVERIFY(testutil::makeDir(fileOf(4))); // now a folder
        const std::string target = fileOf(5) + ".target";
        QVERIFY(::rename(fileOf(5).c_str(), target.c_str()) == 0);
        QVERIFY(::symlink(target.c_str(), fileOf(5).c_str()) == 0); // now a link to the file
        const std::string link = fileOf(5), folder = fileOf(4), touched = fileOf(3), readOnly = fileOf(0);
        answerNext(QMessageBox::Ok);
        child<QPushButton>("DeleteButton")->click();
        QCOMPARE(label("InfoLabel"), QStringLiteral("1/5"));
        QVERIFY(!exists(readOnly));
        QVERIFY(exists(rewritten));
        QVERIFY(exists(touched));
        QVERIFY(QFileInfo(QString::fromStdString(folder)).isDir());
        QVERIFY(exists(link) && exists(target));
        QCOMPARE(model()->rowCount(), 6);
    }

    void folderForbidsDeleting() {
        QVERIFY(scanPairs(1));
        tick({0, 1});
        const std::string lockedFile = fileOf(0), freeFile = fileOf(1);
        {
            const testutil::ImmutableFolder locked(lockedFile.substr(0, lockedFile.rfind('/')));
            if (!locked.locked()) QSKIP("cannot make a folder immutable here");
            answerNext(QMessageBox::Ok);
            child<QPushButton>("DeleteButton")->click();
        }
        QCOMPARE(label("InfoLabel"), QStringLiteral("1/1"));
        QVERIFY(exists(lockedFile));
        QVERIFY(!exists(freeFile));
    }

    void stopAfterFourOfTen() {
        QVERIFY(scanPairs(5));
        tick({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
        std::vector<std::string> files;
        for (int r = 0; r < 10; ++r)
            files.push_back(fileOf(r));
        QString stoppedLabel;
        form_->setPumpHook([&](Point p) {
            if (p != Point::DeleteRow || form_->state().results.size() != 10) return;
            static int n = 0;
            if (++n != 5) return;
            n = 0;
            answerNext(QMessageBox::Ok);
            child<QPushButton>("StopButton")->click();
            stoppedLabel = label("DirLabel");
        });
        answerNext(QMessageBox::Ok);
        child<QPushButton>("DeleteButton")->click();
        QCOMPARE(stoppedLabel, QStringLiteral("Process stopped."));
        for (int r = 0; r < 10; ++r)
            QCOMPARE(exists(files[std::size_t(r)]), r >= 4);
        QCOMPARE(model()->rowCount(), 0); // every ticked row leaves, reached or not
        QCOMPARE(label("InfoLabel"), QStringLiteral("4/0"));
        QCOMPARE(label("DirLabel"), QStringLiteral("4 file(s) (0 kb) deleted."));
    }

    void nameNotUtf8IsDeletedExactly() {
        QVERIFY(testutil::makeFile(root_ + "a/caf\xe9.txt", 3));
        QVERIFY(testutil::makeFile(root_ + "b/CAF\xe9.TXT", 3));
        QVERIFY(testutil::makeFile(root_ + "b/caf\xc3\xa9.txt", 3)); // the same name in UTF-8 is another name
        scan();
        QCOMPARE(model()->rowCount(), 2);
        const std::string ticked = fileOf(1), kept = fileOf(0);
        answerNext(QMessageBox::Ok);
        child<QPushButton>("DeleteButton")->click();
        QVERIFY(!exists(ticked));
        QVERIFY(exists(kept));
        QVERIFY(exists(root_ + "b/caf\xc3\xa9.txt"));
    }

    // Names holding control characters, stray bytes or invisible format characters (a right-to-left
    // override, a zero-width space) show them written out, as the headless scanner writes them, on
    // one line: names that differ only there never look alike. Underneath they stay the very bytes,
    // and the files deleted are the ones listed.
    void namesShowVisibly() {
        const std::string names[] = {"a\nb.txt", "a\\nb.txt",
                                     "a\xff"
                                     "b.txt",
                                     "a\xe2\x80\xae"
                                     "txt.exe",
                                     "a\xe2\x80\x8b"
                                     "b.txt"};
        const QString seen[] = {QStringLiteral("a\\nb.txt"), QStringLiteral("a\\\\nb.txt"),
                                QStringLiteral("a\\xffb.txt"), QStringLiteral("a\\xe2\\x80\\xaetxt.exe"),
                                QStringLiteral("a\\xe2\\x80\\x8bb.txt")};
        const int kinds = int(std::size(names));
        for (const char* folder : {"d\te/", "x/"})
            for (const std::string& name : names)
                QVERIFY(testutil::makeFile(root_ + folder + name, 3));
        child<QLineEdit>("EditExt")->setText(QStringLiteral("TXT;EXE"));
        scan();
        QCOMPARE(model()->rowCount(), 2 * kinds);
        for (int r = 0; r < 2 * kinds; ++r) {
            const std::string file = fileOf(r);
            const std::size_t slash = file.rfind('/');
            const std::string folder = file.substr(root_.size(), slash + 1 - root_.size());
            const auto which =
                std::find(std::begin(names), std::end(names), file.substr(slash + 1)) - std::begin(names);
            QVERIFY(which < kinds);
            const QString path =
                visibleName(root_) + (folder == "x/" ? QStringLiteral("x/") : QStringLiteral("d\\te/"));
            QCOMPARE(model()->index(r, ResultModel::Path).data().toString(), path);
            QCOMPARE(model()->index(r, ResultModel::FileName).data().toString(), seen[which]);
            // The status line shows the selected row's path the same way.
            selectRow(r);
            form_->InfoListClick();
            QCOMPARE(label("DirLabel"), path + seen[which]);
        }
        std::vector<std::string> ticked, kept;
        for (int r = 0; r < 2 * kinds; ++r)
            (form_->state().results.checked(std::size_t(r)) ? ticked : kept).push_back(fileOf(r));
        answerNext(QMessageBox::Ok);
        child<QPushButton>("DeleteButton")->click();
        QCOMPARE(label("InfoLabel"), QStringLiteral("%1/0").arg(kinds));
        for (const std::string& f : ticked)
            QVERIFY(!exists(f));
        for (const std::string& f : kept)
            QVERIFY(exists(f));
    }

    // The status line shows a path as text: a folder name that reads as markup must not make the
    // label fetch a picture, which would read (and here wait for good on) a file.
    void statusLineTakesNoMarkup() {
        testutil::FifoWatchdog fifo(root_ + "pipe");
        QVERIFY(fifo.made());
        const std::string markup = root_ + "<img src=" + root_ + "pipe>/";
        QVERIFY(testutil::makeFile(markup + "x.txt", 1));
        QVERIFY(testutil::makeFile(root_ + "y/x.txt", 1));
        scan();
        QCOMPARE(model()->rowCount(), 2);
        for (int r = 0; r < 2; ++r) {
            if (fileOf(r) != markup + "x.txt") continue;
            selectRow(r);
            form_->InfoListClick();
            QCOMPARE(label("DirLabel"), QString::fromStdString(markup + "x.txt"));
        }
        QVERIFY(!child<QLabel>("DirLabel")->grab().isNull());
        QVERIFY2(!fifo.opened(), "the status line opened a file named in a path");
    }

    void deletedSizesPast4GiB() {
        const long long size = (3LL << 30) + 7;
        for (const char* f : {"a/big.doc", "b/big.doc", "c/big.doc"})
            QVERIFY(testutil::makeFile(root_ + f, size));
        scan();
        QCOMPARE(label("DirLabel"),
                 QStringLiteral("Scan done. Found 1 file(s), %1 kb in checked files.").arg(2 * size / 1024));
        answerNext(QMessageBox::Ok);
        child<QPushButton>("DeleteButton")->click();
        QCOMPARE(label("DirLabel"), QStringLiteral("2 file(s) (%1 kb) deleted.").arg(2 * size / 1024));
    }
};

QTEST_MAIN(TestDelete)
#include "tst_delete.moc"
