// SPDX-License-Identifier: MIT
// The two passes on small fixture trees: what they find, count and show, read by one thread or several.

#include "core/rowtexts.h"
#include "core/scanner.h"
#include "core/text.h"
#include "scanfixture.h"
#include "testutil.h"

#include <QDateTime>
#include <QTest>

#include <cstring>
#include <ctime>
#include <map>
#include <sys/mount.h>

using namespace vidivedo;
using testutil::Scan;
using testutil::siblingFolders;
using Point = OperationHost::Point;

class TestScanner : public QObject {
    Q_OBJECT

private slots:
    // Three copies met in three folders: the second is numbered, the first follows it as "*",
    // the third comes as "*" when its folder is reached.
    void threeCopies() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const auto order = siblingFolders(root, 3);
        QCOMPARE(order.size(), std::size_t(3));
        for (const auto& f : order)
            QVERIFY(testutil::makeFile(root + f + "/a.txt", 100));
        Scan scan(root);
        scan.run();
        const QString o0 = QString::fromStdString(order[0]), o1 = QString::fromStdString(order[1]),
                      o2 = QString::fromStdString(order[2]);
        QCOMPARE(scan.rows(), QStringList({"1 " + o1 + "/a.txt", "* " + o0 + "/a.txt", "* " + o2 + "/a.txt"}));
        QCOMPARE(scan.state.DblCount, 1);
        QCOMPARE(scan.state.FileCount, 3);
        QCOMPARE(scan.state.table.rowCount(), std::size_t(1));
        QVERIFY(scan.state.table.shown(0));
        QCOMPARE(scan.host.info, QStringLiteral("3/1"));
    }

    // A later pair of one name and size is found even when the first file of that name had
    // another size; each row keeps its own file's letter case.
    void nameAndSizeTogetherMakeTheKey() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const auto order = siblingFolders(root, 3);
        QCOMPARE(order.size(), std::size_t(3));
        QVERIFY(testutil::makeFile(root + order[0] + "/a.txt", 100));
        QVERIFY(testutil::makeFile(root + order[1] + "/A.TXT", 200));
        QVERIFY(testutil::makeFile(root + order[2] + "/a.Txt", 200));
        Scan scan(root);
        scan.run();
        QCOMPARE(scan.rows(), QStringList({"1 " + QString::fromStdString(order[2]) + "/a.Txt",
                                           "* " + QString::fromStdString(order[1]) + "/A.TXT"}));
        QCOMPARE(scan.state.table.rowCount(), std::size_t(2));
    }

    void sizesPast32Bits() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const auto order = siblingFolders(root, 3);
        QCOMPARE(order.size(), std::size_t(3));
        const long long big = (4LL << 30) + 100; // agrees with 100 modulo 4 GiB
        QVERIFY(testutil::makeFile(root + order[0] + "/wrap.txt", 100));
        QVERIFY(testutil::makeFile(root + order[1] + "/wrap.txt", big));
        QVERIFY(testutil::makeFile(root + order[0] + "/two.doc", (2LL << 30) + 1));
        QVERIFY(testutil::makeFile(root + order[1] + "/two.doc", (2LL << 30) + 1));
        QVERIFY(testutil::makeFile(root + order[2] + "/two.doc", (2LL << 30) + 1));
        Scan scan(root);
        scan.run();
        QCOMPARE(scan.state.DblCount, 1);
        QCOMPARE(scan.state.results.size(), std::size_t(3));
        QCOMPARE(rowtexts::size(scan.state.files, scan.state.results.at(0).file), QStringLiteral("2147483649"));
        for (std::size_t i = 0; i < 3; ++i)
            scan.state.results.setChecked(i, true);
        QCOMPARE(kilobytes(checkedBytes(scan.state)), 3 * ((2LL << 30) + 1) / 1024);
    }

    // A hard link is one file: counted, never recorded or listed.
    void hardLinkIsNotACopy() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const auto order = siblingFolders(root, 2);
        QCOMPARE(order.size(), std::size_t(2));
        QVERIFY(testutil::makeFile(root + order[0] + "/same.txt", 10));
        QVERIFY(::link((root + order[0] + "/same.txt").c_str(), (root + order[1] + "/SAME.TXT").c_str()) == 0);
        Scan scan(root);
        scan.run();
        QCOMPARE(scan.rows(), QStringList());
        QCOMPARE(scan.state.FileCount, 2);
    }

    // A folder reached a second time (here through a bind mount) is passed over.
    void secondPathToAFolderIsPassedOver() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(testutil::makeFile(root + "a/x.txt", 10));
        QVERIFY(testutil::makeDir(root + "b"));
        if (::mount((root + "a").c_str(), (root + "b").c_str(), nullptr, MS_BIND, nullptr) != 0)
            QSKIP("bind mounts need privileges this run lacks");
        Scan scan(root);
        scan.run();
        ::umount((root + "b").c_str());
        QCOMPARE(scan.rows(), QStringList());
        QCOMPARE(scan.state.FileCount, 1);
        QCOMPARE(scan.state.DirTotal, 3); // root and one of a, b
    }

    void filterAndNamesWithoutExtension() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const auto order = siblingFolders(root, 2);
        QCOMPARE(order.size(), std::size_t(2));
        for (const auto& f : order)
            for (const char* name : {"README", "trail.", "x.oc", "photo.jpeg"})
                QVERIFY(testutil::makeFile(root + f + "/" + name, 1));
        Scan scan(root);
        scan.run();
        QCOMPARE(scan.state.FileCount, 8);
        QCOMPARE(scan.rows().size(), 2); // only x.oc passes: OC occurs in DOC
        QVERIFY(scan.rows().at(0).endsWith(QStringLiteral("x.oc")));
        scan.run(QString()); // an empty filter lets nothing pass, but every file is counted
        QCOMPARE(scan.state.FileCount, 8);
        QCOMPARE(scan.rows(), QStringList());
    }

    void caseFoldingBeyondAscii_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<bool>("group");
        QTest::newRow("cyrillic") << QByteArray("\xd0\x9e\xd1\x82\xd1\x87\xd1\x91\xd1\x82.DOC")
                                  << QByteArray("\xd0\xbe\xd1\x82\xd1\x87\xd1\x91\xd1\x82.doc") << true;
        QTest::newRow("not utf8, case differs")
            << QByteArray("r\xe9sum\xe9.txt") << QByteArray("R\xe9SUM\xe9.TXT") << true;
        QTest::newRow("not utf8, bytes differ") << QByteArray("a\xff.txt") << QByteArray("a\xfe.txt") << false;
        QTest::newRow("raw byte vs character") << QByteArray("\xe9.txt") << QByteArray("\xc3\xa9.txt") << false;
    }
    void caseFoldingBeyondAscii() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(bool, group);
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const auto order = siblingFolders(root, 2);
        QCOMPARE(order.size(), std::size_t(2));
        QVERIFY(testutil::makeFile(root + order[0] + "/" + first.toStdString(), 5));
        QVERIFY(testutil::makeFile(root + order[1] + "/" + second.toStdString(), 5));
        Scan scan(root);
        scan.run();
        QCOMPARE(scan.state.DblCount, group ? 1 : 0);
        if (group) {
            // Each row keeps its own bytes, so the file can be deleted exactly.
            QCOMPARE(QByteArray::fromStdString(std::string(scan.state.files.name(scan.state.results.at(0).file))),
                     second);
            QCOMPARE(QByteArray::fromStdString(std::string(scan.state.files.name(scan.state.results.at(1).file))),
                     first);
        }
    }

    void attributesLinksAndSpecialFiles() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const auto order = siblingFolders(root, 2);
        QCOMPARE(order.size(), std::size_t(2));
        for (const auto& f : order) {
            QVERIFY(testutil::makeFile(root + f + "/plain.txt", 1));
            QVERIFY(testutil::makeFile(root + f + "/locked.txt", 2));
            QVERIFY(testutil::makeFile(root + f + "/.hidden.txt", 3));
            // The read-only attribute is the mode's alone: no one need be refused the file.
            QVERIFY(::chmod((root + f + "/locked.txt").c_str(), 0444) == 0);
            QVERIFY(::symlink("plain.txt", (root + f + "/link.txt").c_str()) == 0);
            QVERIFY(::mkfifo((root + f + "/pipe.txt").c_str(), 0644) == 0);
        }
        QVERIFY(::symlink(".", (root + order[0] + "/loop").c_str()) == 0); // a cycle, if it were followed
        Scan scan(root);
        scan.run();
        QCOMPARE(scan.state.FileCount, 6);
        QCOMPARE(scan.state.DirTotal, 4);
        std::map<QString, QString> letters;
        for (std::size_t i = 0; i < scan.state.results.size(); ++i) {
            const auto f = scan.state.results.at(i).file;
            letters[displayName(scan.state.files.name(f))] = rowtexts::attr(scan.state.files, f);
        }
        QCOMPARE(letters.size(), std::size_t(3));
        QCOMPARE(letters[QStringLiteral("plain.txt")], QStringLiteral("A"));
        QCOMPARE(letters[QStringLiteral("locked.txt")], QStringLiteral("R"));
        QCOMPARE(letters[QStringLiteral(".hidden.txt")], QStringLiteral("-"));
    }

    // The offset in force at the scan applies to every file, whatever half of the year it is from.
    void timeTextsUseTheScanMomentsOffset() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        const auto order = siblingFolders(root, 2);
        QCOMPARE(order.size(), std::size_t(2));
        const long long summer = 1594814401; // 2020-07-15 12:00:01 UTC, an odd second
        const long long winter = 1579089601; // 2020-01-15 12:00:01 UTC
        for (const auto& f : order) {
            QVERIFY(testutil::makeFile(root + f + "/s.txt", 1));
            QVERIFY(testutil::setMtime(root + f + "/s.txt", summer, 999999999));
            QVERIFY(testutil::makeFile(root + f + "/w.txt", 2));
            QVERIFY(testutil::setMtime(root + f + "/w.txt", winter));
        }
        Scan scan(root);
        scan.run();
        const int now = int(QDateTime::currentDateTime().offsetFromUtc());
        const auto hour = [&](long long t) { return TwoDigits(std::uint16_t((t % 86400 + now) / 3600 % 24)); };
        QCOMPARE(scan.state.results.size(), std::size_t(4));
        for (std::size_t i = 0; i < 4; ++i) {
            const auto f = scan.state.results.at(i).file;
            const bool isSummer = scan.state.files.name(f) == "s.txt";
            QCOMPARE(rowtexts::time(scan.state.files, f), hour(isSummer ? summer : winter) + QStringLiteral(":00:00"));
            QCOMPARE(rowtexts::date(scan.state.files, f),
                     isSummer ? QStringLiteral("2020-07-15") : QStringLiteral("2020-01-15"));
        }
    }

    // A chain far deeper than a path may be long is walked to its end, with few folders held open.
    void deepTree() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < 5000; ++i) {
            QVERIFY(::mkdirat(fd, "d", 0755) == 0);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
            QVERIFY(fd >= 0);
            if (i == 10 || i == 20) ::close(::openat(fd, "deep.txt", O_CREAT | O_WRONLY, 0644));
        }
        ::close(fd);
        Scan scan(root);
        scan.run();
        QCOMPARE(scan.state.DblCount, 1);
        QCOMPARE(scan.state.DirTotal, 5002);
    }

    void gaugeAndLabelRules() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        QVERIFY(testutil::makeFile(root + "one.txt", 1));
        Scan scan(root);
        scan.run();
        QCOMPARE(scan.host.gaugeSets, std::vector<int>({50})); // a single folder ends at 50
        QCOMPARE(scan.state.DirsDone, 1);
        // When the label already shows the folder, nothing counts and the gauge stays.
        scan.host.gaugeSets.clear();
        scan.host.gaugeValue = 0;
        scan.host.label = displayName(root);
        scan.run();
        QCOMPARE(scan.state.DirsDone, 0);
        QVERIFY(scan.host.gaugeSets.empty());
    }

    // A scan that does not count its folders first finds the same rows in the same order, with the
    // same counters and the same labels, at one thread and at several; it only leaves the total
    // and the gauge alone, and never walks the tree twice.
    void countingFoldersChangesNothingFound_data() {
        QTest::addColumn<QStringList>("starts"); // relative to the tree; "" is the tree itself
        QTest::addColumn<QString>("exclude");
        QTest::newRow("one folder") << QStringList{""} << QString();
        QTest::newRow("several folders") << QStringList{"a", "b", "c"} << QString();
        QTest::newRow("a folder inside another, given first") << QStringList{"a/in", ""} << QString();
        QTest::newRow("a folder inside another, given after") << QStringList{"", "a/in"} << QString();
        QTest::newRow("the same folder twice") << QStringList{"b", "b/"} << QString();
        QTest::newRow("excluded folders") << QStringList{""} << QStringLiteral("in");
        QTest::newRow("an excluded folder given") << QStringList{"a/in", "b"} << QStringLiteral("in");
    }
    void countingFoldersChangesNothingFound() {
        QFETCH(QStringList, starts);
        QFETCH(QString, exclude);
        testutil::TempDir dir;
        const std::string tree = testutil::tempPath(dir);
        for (const char* f : {"a", "b", "c", "a/in", "a/in/deep", "b/in", "c/x", "c/x/y"})
            for (const char* name : {"same.txt", "Other.DOC", "x.mp3"})
                QVERIFY(testutil::makeFile(tree + f + "/" + name, std::strlen(f) % 3));
        QVERIFY(testutil::makeFile(tree + "b/in/linked.txt", 5));
        // Hard links: one file met by several paths, within a folder and across folders given apart.
        for (const char* link : {"a/in/deep/LINKED.TXT", "c/linked.txt", "c/x/y/linked.txt"})
            QVERIFY(::link((tree + "b/in/linked.txt").c_str(), (tree + link).c_str()) == 0);
        const auto found = [](const Scan& s) {
            QStringList out = s.rows();
            out << QStringLiteral("FileCount %1 DblCount %2 DirsDone %3")
                       .arg(s.state.FileCount)
                       .arg(s.state.DblCount)
                       .arg(s.state.DirsDone);
            out << s.host.shown << s.host.label;
            return out;
        };
        for (const int jobs : {1, 8}) {
            QStringList outcomes[2];
            for (const bool count : {true, false}) {
                Scan scan(AddSlash(tree + starts[0].toStdString()), jobs);
                for (qsizetype i = 1; i < starts.size(); ++i)
                    scan.moreRoots.push_back(AddSlash(tree + starts[i].toStdString()));
                if (!exclude.isEmpty()) QVERIFY(scan.options.scope.exclude(exclude.toStdString()));
                scan.countFolders = count;
                scan.run();
                outcomes[count] = found(scan);
                if (count) {
                    QVERIFY(scan.host.counts[Point::SurveyFolder] > 0);
                    QVERIFY(!scan.host.gaugeSets.empty());
                } else {
                    QCOMPARE(scan.host.counts[Point::SurveyFolder], 0);
                    QCOMPARE(scan.state.DirTotal, 1);
                    QVERIFY(scan.host.gaugeSets.empty());
                }
            }
            QVERIFY(outcomes[1].size() > 3);
            QCOMPARE(outcomes[0], outcomes[1]);
        }
    }
};

int main(int argc, char** argv) {
    // A zone with summer time, so that the two halves of the year differ.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    TestScanner t;
    return QTest::qExec(&t, argc, argv);
}
#include "tst_scanner.moc"
