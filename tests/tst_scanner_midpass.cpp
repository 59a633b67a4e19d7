// SPDX-License-Identifier: MIT
// The two passes while a host acts at their pump points: Stop, Close, a folder changed or removed, the
// filter saved, and a new scan nested inside a stopped one.

#include "core/scanner.h"
#include "core/text.h"
#include "scanfixture.h"
#include "testutil.h"

#include <QTest>

#include <sys/mount.h>

using namespace vidivedo;
using testutil::Scan;
using testutil::siblingFolders;
using Point = OperationHost::Point;

class TestScannerMidPass : public QObject {
    Q_OBJECT

private slots:
    // A sub-folder changed between its parent's listing and the walk's entering it: a folder moved in,
    // a link in its place, or a file system mounted over it, is not the folder listed, and is passed
    // over without a word; what the listing showed is entered as it is.
    void subFolderChangedBeforeItIsOpened_data() {
        QTest::addColumn<QString>("change");
        for (const char* change : {"none", "folder moved in", "link", "bind mount", "tmpfs mounted"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void subFolderChangedBeforeItIsOpened() {
        QFETCH(QString, change);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir) + "tree/", outside = testutil::tempPath(dir) + "outside";
        QVERIFY(testutil::makeFile(outside + "/a.txt", 3));
        QVERIFY(testutil::makeFile(outside + "/x/b.txt", 4));
        const auto order = siblingFolders(root, 2);
        QCOMPARE(order.size(), std::size_t(2));
        for (const std::string& f : order)
            QVERIFY(testutil::makeFile(root + f + "/a.txt", 3));
        const std::string target = root + order[1];
        bool mounted = false;
        struct Unmount {
            const std::string& path;
            const bool& mounted;
            ~Unmount() {
                if (mounted) ::umount(path.c_str());
            }
        } unmount{target, mounted};
        const auto changeIt = [&] {
            if (change == QLatin1String("folder moved in"))
                return ::rename(target.c_str(), (target + ".old").c_str()) == 0 &&
                       ::rename(outside.c_str(), target.c_str()) == 0;
            if (change == QLatin1String("link"))
                return ::rename(target.c_str(), (target + ".old").c_str()) == 0 &&
                       ::symlink(outside.c_str(), target.c_str()) == 0;
            if (change == QLatin1String("bind mount"))
                mounted = ::mount(outside.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
            if (change == QLatin1String("tmpfs mounted"))
                mounted = ::mount("none", target.c_str(), "tmpfs", 0, nullptr) == 0 &&
                          testutil::makeFile(target + "/a.txt", 3) && testutil::makeFile(target + "/y/c.txt", 5);
            return mounted;
        };
        Scan scan(root, 1);
        scan.countFolders = false;
        bool changed = change == QLatin1String("none");
        scan.host.hook = [&](Point p, int n) {
            if (p == Point::ScanFolder && n == 3 && !changed) changed = changeIt(); // about to enter order[1]
        };
        scan.run();
        if (change.contains(QLatin1String("mount")) && !mounted) QSKIP("mounts need privileges this run lacks");
        QVERIFY(changed);
        QVERIFY(scan.host.unreadable.empty());
        if (change == QLatin1String("none")) {
            QCOMPARE(scan.rows().size(), 2);
            QCOMPARE(scan.state.FileCount, 2);
        } else {
            QCOMPARE(scan.rows(), QStringList());
            QCOMPARE(scan.state.FileCount, 1); // the first folder's file alone
        }
    }

    void stopDuringSurvey() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const auto order = siblingFolders(root, 3);
        QCOMPARE(order.size(), std::size_t(3));
        for (const auto& f : order)
            QVERIFY(testutil::makeFile(root + f + "/a.txt", 1));
        Scan scan(root);
        scan.host.hook = [&](Point p, int n) {
            if (p == Point::SurveyFolder && n == 2) scan.host.stop();
        };
        scan.run();
        QCOMPARE(scan.state.DirTotal, 2); // the root only
        QCOMPARE(scan.host.counts[Point::ScanFolder], 1);
        QCOMPARE(scan.host.label, QStringLiteral("Process stopped.")); // no end-of-folder update ran
        QCOMPARE(scan.state.FileCount, 0);
        QVERIFY(scan.rows().isEmpty());
    }

    // Stopped before the first entry of A: A's files are still examined (and can still form a
    // group), its sub-folder is not entered, and A and the root get their end-of-folder updates.
    void stopDuringDetection() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(testutil::makeFile(root + "A/x.txt", 10));
        QVERIFY(testutil::makeFile(root + "A/X.TXT", 10));
        QVERIFY(testutil::makeFile(root + "A/S/s.txt", 10));
        Scan scan(root);
        int scanFolders = 0;
        scan.host.hook = [&](Point p, int) {
            if (p == Point::ScanFolder) ++scanFolders;
            if (p == Point::ScanEntry && scanFolders == 2 && scan.state.Busy) scan.host.stop();
        };
        scan.run();
        QCOMPARE(scan.state.FileCount, 2);
        QCOMPARE(scan.state.DblCount, 1);
        QCOMPARE(scan.rows().size(), 2);
        QCOMPARE(scan.host.label, displayName(root)); // A's path, then the root's, replaced "Process stopped."
        QCOMPARE(scan.state.DirTotal, 4);
        QCOMPARE(scan.state.DirsDone, 2);
        QCOMPARE(scan.host.gaugeSets, std::vector<int>({25, 50}));
    }

    void folderRemovedBetweenPasses() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(testutil::makeDir(root + "gone"));
        QVERIFY(testutil::makeDir(root + "kept"));
        Scan scan(root);
        bool removed = false;
        scan.host.hook = [&](Point p, int n) {
            if (p == Point::ScanFolder && n == 1) removed = ::rmdir((root + "gone").c_str()) == 0;
        };
        scan.run();
        QVERIFY(removed);
        QCOMPARE(scan.state.DirTotal, 4);
        QCOMPARE(scan.state.DirsDone, 2); // kept and the root
    }

    // The save button during a pass: files examined after it meet the new filter, including files
    // read before it that the old filter had left out.
    void filterChangedDuringPass() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(testutil::makeFile(root + "a.zip", 7));
        QVERIFY(testutil::makeFile(root + "A.ZIP", 7));
        QVERIFY(testutil::makeFile(root + "b.txt", 7));
        QVERIFY(testutil::makeFile(root + "B.TXT", 7));
        Scan scan(root);
        scan.host.hook = [&](Point p, int n) {
            if (p == Point::ScanEntry && n == 1) scan.state.ExtFilter.set(QStringLiteral("ZIP"));
        };
        scan.run();
        QCOMPARE(scan.state.DblCount, 1);
        QVERIFY(scan.rows().at(0).endsWith(QStringLiteral(".zip"), Qt::CaseInsensitive));
    }

    // Close releases the table while the pass is suspended; the pass finishes without it.
    void tableReleasedDuringPass() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (int i = 0; i < 6; ++i)
            QVERIFY(testutil::makeFile(root + "f" + std::to_string(i) + ".txt", 1));
        QVERIFY(testutil::makeFile(root + "sub/f0.txt", 1));
        Scan scan(root);
        scan.host.hook = [&](Point p, int n) {
            if (p == Point::ScanEntry && n == 3) {
                scan.state.Busy = false;
                scan.state.table.release();
            }
        };
        scan.run();
        QVERIFY(!scan.state.table.exists());
        QCOMPARE(scan.state.FileCount, 6); // the root's files still counted; sub is not entered
        QVERIFY(scan.state.results.size() <= 2);
    }

    // After a Stop, a whole new scan can run nested inside the old pass, which then finishes on
    // the new state without touching anything stale.
    void newScanNestedInsideAStoppedPass() {
        testutil::TempDir dir, other;
        const std::string root = testutil::tempPath(dir), second = testutil::tempPath(other);
        const auto order = siblingFolders(root, 3);
        QCOMPARE(order.size(), std::size_t(3));
        for (const auto& f : order)
            for (int i = 0; i < 5; ++i)
                QVERIFY(testutil::makeFile(root + f + "/n" + std::to_string(i) + ".txt", i));
        const auto order2 = siblingFolders(second, 2);
        QCOMPARE(order2.size(), std::size_t(2));
        for (const auto& f : order2)
            QVERIFY(testutil::makeFile(second + f + "/z.txt", 3));
        Scan scan(root);
        bool nested = false;
        scan.host.hook = [&](Point p, int n) {
            if (p != Point::ScanEntry || n != 8 || nested) return;
            nested = true;
            scan.host.stop();
            resetScanData(scan.state);
            Scanner inner(scan.state, scan.host);
            inner.setPumpInterval(0);
            inner.scan(second);
        };
        scan.run();
        QVERIFY(nested);
        for (std::size_t i = 0; i < scan.state.results.size(); ++i) {
            const auto f = scan.state.results.at(i).file;
            QVERIFY(f < scan.state.files.count());
            QVERIFY(!scan.state.files.fullPath(f).empty());
        }
        QVERIFY(scan.state.DblCount >= 1);
    }
};

QTEST_GUILESS_MAIN(TestScannerMidPass)
#include "tst_scanner_midpass.moc"
