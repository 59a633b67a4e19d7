// SPDX-License-Identifier: MIT
// Content comparison of the groups a scan found, on small trees with real contents, with one reading
// thread (events between files and chunks, where a test can act) and with several.

#include "compare/contentmatch.h"
#include "compare/hashcache.h"
#include "compare/verify.h"
#include "core/marking.h"
#include "core/scanner.h"
#include "core/text.h"
#include "hashcachefixture.h"
#include "testutil.h"
#include "verifyfixture.h"

#include <QTest>

#include <linux/magic.h>
#include <sys/vfs.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sys/stat.h>

using namespace vidivedo;
using testutil::contents;
using testutil::HookHost;
using testutil::scan;
using Point = OperationHost::Point;

namespace {

// Each "path=contents code" of files, below root, all with one last-write time.
[[nodiscard]] bool writeTree(const std::string& root, const QStringList& files) {
    for (const QString& f : files) {
        const auto eq = f.indexOf(QLatin1Char('='));
        if (!testutil::writeFile(root + f.left(eq).toStdString(), contents(f.mid(eq + 1).toStdString())) ||
            !testutil::setMtime(root + f.left(eq).toStdString(), 1700000000))
            return false;
    }
    return true;
}

// Every file recorded, whatever its name, for the comparison by contents.
ScanOptions contentRule() {
    ScanOptions o;
    o.everyFile = true;
    o.match = ScanOptions::Match::Content;
    return o;
}

// The files of the sets as paths relative to root, and the rows checked for their layout: each set's
// rows together, its first file met numbered (the sets numbered in the order of these first files)
// and unticked, its other files after it in the order met, captioned "*" and ticked.
std::set<std::set<QString>> checkedSets(const ScanState& state, const std::vector<std::uint32_t>& groups,
                                        const std::string& root) {
    std::set<std::set<QString>> sets;
    std::set<QString> current;
    std::uint32_t number = 0, lastFile = 0, lastFirst = 0;
    bool ok = groups.size() == state.results.size();
    for (std::size_t i = 0; ok && i < state.results.size(); ++i) {
        const ResultRow& r = state.results.at(i);
        const bool first = r.group != 0;
        if (first) {
            if (!current.empty()) sets.insert(current);
            current.clear();
            ok = r.group == ++number && !r.checked && (number == 1 || r.file > lastFirst);
            lastFirst = r.file;
        } else {
            ok = i > 0 && r.checked && r.file > lastFile;
        }
        ok = ok && groups[i] == number;
        lastFile = r.file;
        current.insert(displayName(state.files.fullPath(r.file).substr(root.size())));
    }
    if (!current.empty()) sets.insert(current);
    if (!ok) sets.insert({QStringLiteral("<rows out of their layout>")});
    return sets;
}

std::set<std::set<QString>> setsOf(const QString& expected) {
    std::set<std::set<QString>> want;
    for (const QString& set : expected.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
        const QStringList paths = set.split(QLatin1Char(','));
        want.insert(std::set<QString>(paths.begin(), paths.end()));
    }
    return want;
}

} // namespace

class TestVerify : public QObject {
    Q_OBJECT

private slots:
    void sets_data() {
        QTest::addColumn<QStringList>("files"); // path=contents code
        QTest::addColumn<QString>("expected");  // sets of paths, "|" between sets
        QTest::addColumn<QList<int>>("counts"); // copies, sets, differ, unreadable
        QTest::addColumn<QString>("meddle");    // what happens after the scan or while reading
        QTest::addColumn<qint64>("bytesRead");  // -1: not checked
        const std::string big = "big:300000:-1";
        QTest::newRow("identical") << QStringList{"a/x.txt=hello", "b/X.TXT=hello"} << "a/x.txt b/X.TXT"
                                   << QList<int>{2, 1, 0, 0} << "" << qint64(10);
        QTest::newRow("empty files are identical")
            << QStringList{"a/e.txt=", "b/e.txt="} << "a/e.txt b/e.txt" << QList<int>{2, 1, 0, 0} << "" << qint64(0);
        QTest::newRow("differ in the last byte")
            << QStringList{QString::fromStdString("a/x.txt=" + big), "b/x.txt=big:300000:299999"} << ""
            << QList<int>{0, 0, 2, 0} << "" << qint64(600000);
        QTest::newRow("differ in the first block: not read further")
            << QStringList{QString::fromStdString("a/x.txt=" + big), "b/x.txt=big:300000:10",
                           QString::fromStdString("c/x.txt=" + big)}
            << "a/x.txt c/x.txt" << QList<int>{2, 1, 1, 0} << ""
            << qint64(3 * Verifier::FirstBlock + 2 * (300000 - Verifier::FirstBlock));
        QTest::newRow("three and a stranger")
            << QStringList{"a/x.txt=same", "b/x.txt=same", "c/x.txt=diff", "d/x.txt=same"} << "a/x.txt b/x.txt d/x.txt"
            << QList<int>{3, 1, 1, 0} << "" << qint64(-1);
        QTest::newRow("one group, two sets")
            << QStringList{"a/x.txt=AAAA", "b/x.txt=BBBB", "c/x.txt=AAAA", "d/x.txt=BBBB"}
            << "a/x.txt c/x.txt|b/x.txt d/x.txt" << QList<int>{4, 2, 0, 0} << "" << qint64(-1);
        QTest::newRow("groups interleaved in the list")
            << QStringList{"f1/x.txt=X", "f1/y.txt=Y", "f2/x.txt=X", "f2/y.txt=Y", "f3/x.txt=Z", "f3/y.txt=Y"}
            << "f1/x.txt f2/x.txt|f1/y.txt f2/y.txt f3/y.txt" << QList<int>{5, 2, 1, 0} << "" << qint64(-1);
        QTest::newRow("unreadable: removed after the scan")
            << QStringList{"a/x.txt=same", "b/x.txt=same", "c/x.txt=same"} << "a/x.txt b/x.txt"
            << QList<int>{2, 1, 0, 1} << "remove c/x.txt" << qint64(-1);
        QTest::newRow("unreadable: a FIFO in its place") << QStringList{"a/x.txt=same", "b/x.txt=same"} << ""
                                                         << QList<int>{0, 0, 1, 1} << "fifo b/x.txt" << qint64(-1);
        QTest::newRow("unreadable: rewritten, size and time kept")
            << QStringList{"a/x.txt=same", "b/x.txt=same", "c/x.txt=same"} << "a/x.txt c/x.txt"
            << QList<int>{2, 1, 0, 1} << "rewrite b/x.txt" << qint64(-1);
        QTest::newRow("changed while being read")
            << QStringList{QString::fromStdString("a/x.txt=" + big), QString::fromStdString("b/x.txt=" + big)} << ""
            << QList<int>{0, 0, 0, 2} << "touch while reading" << qint64(-1);
    }
    void sets() {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QFETCH(QList<int>, counts);
        QFETCH(QString, meddle);
        QFETCH(qint64, bytesRead);
        // "touch while reading" the files named after it (a/x and b/y unless told)
        const bool touching = meddle.startsWith(QLatin1String("touch while reading"));
        QStringList touch = meddle.mid(int(std::strlen("touch while reading"))).split(' ', Qt::SkipEmptyParts);
        if (touching && touch.isEmpty()) touch = QStringList{"a/x", "b/y"};
        for (const int jobs : {1, 4}) {
            if (touching && jobs > 1) continue; // needs the events between chunks
            testutil::TempDir dir;
            const std::string root = testutil::tempPath(dir);
            QVERIFY(writeTree(root, files));
            ScanState state;
            HookHost host;
            scan(state, host, root);
            std::vector<std::uint32_t> before;
            for (std::size_t i = 0; i < state.results.size(); ++i)
                before.push_back(state.results.at(i).file);

            const std::string target = root + meddle.section(QLatin1Char(' '), 1).toStdString();
            if (meddle.startsWith(QLatin1String("remove"))) {
                QVERIFY(::unlink(target.c_str()) == 0);
            } else if (meddle.startsWith(QLatin1String("fifo"))) {
                QVERIFY(::unlink(target.c_str()) == 0);
                QVERIFY(::mkfifo(target.c_str(), 0644) == 0);
            } else if (meddle.startsWith(QLatin1String("rewrite"))) {
                QVERIFY(testutil::writeFile(target, "SAME"));
                QVERIFY(testutil::setMtime(target, 1700000000));
            }
            Verifier verifier(state, host);
            verifier.setJobs(jobs);
            verifier.setPumpInterval(0);
            bool touched = false;
            if (meddle == QLatin1String("touch while reading")) {
                // Once the reading to the end has begun, both files get a new last-write time.
                host.hook = [&](Point p) {
                    if (p == Point::Verify && verifier.bytesVerified() > 2 * Verifier::FirstBlock) {
                        touched = testutil::setMtime(root + "a/x.txt", 1700000100) &&
                                  testutil::setMtime(root + "b/x.txt", 1700000100);
                        host.hook = nullptr;
                    }
                };
            }
            std::vector<std::string> problems;
            verifier.setProblemReport([&](std::uint32_t f, const std::string& why) {
                problems.push_back(state.files.fullPath(f).substr(root.size()) + ": " + why);
            });
            std::vector<std::uint32_t> groups;
            state.Busy = true;
            const VerifyCounts c = verifier.run(groups);
            marking::defaultMarking(state.results);
            QCOMPARE(touched, touching);

            QCOMPARE((QList<int>{int(c.copies), int(c.sets), int(c.differ), int(c.unreadable)}), counts);
            QVERIFY(c.complete);
            QCOMPARE(problems.size(), std::size_t(counts[3]));
            if (bytesRead >= 0) QCOMPARE(verifier.bytesVerified(), bytesRead);
            QCOMPARE(groups.size(), state.results.size());

            // The rows keep the scan's order; each set's first row is numbered in turn and unticked,
            // its other rows are captioned "*" and ticked.
            std::size_t pos = 0;
            std::uint32_t numbered = 0;
            std::map<std::uint32_t, std::set<QString>> found;
            for (std::size_t i = 0; i < state.results.size(); ++i) {
                const ResultRow& r = state.results.at(i);
                while (pos < before.size() && before[pos] != r.file)
                    ++pos;
                QVERIFY2(pos < before.size(), "a row out of the scan's order");
                const bool first = found.count(groups[i]) == 0;
                if (first) QCOMPARE(groups[i], ++numbered);
                QCOMPARE(r.group, first ? groups[i] : 0u);
                QCOMPARE(r.checked, !first);
                found[groups[i]].insert(displayName(state.files.fullPath(r.file).substr(root.size())));
            }
            std::set<std::set<QString>> got, want;
            for (const auto& [n, paths] : found)
                got.insert(paths);
            for (const QString& set : expected.split(QLatin1Char('|'), Qt::SkipEmptyParts)) {
                const QStringList paths = set.split(QLatin1Char(' '));
                want.insert(std::set<QString>(paths.begin(), paths.end()));
            }
            QVERIFY2(got == want, qPrintable(QStringLiteral("jobs %1").arg(jobs)));
        }
    }

    // Copies by contents alone: names play no part, only files of a size another file has are read,
    // and a file changed while it is read is no copy.
    void byContents_data() {
        QTest::addColumn<QStringList>("files"); // path=contents code
        QTest::addColumn<QString>("expected");  // sets of paths, "," between paths and "|" between sets
        QTest::addColumn<QList<int>>("counts"); // copies, sets, differ, unreadable, of a size of their own
        QTest::addColumn<QString>("meddle");
        QTest::addColumn<qint64>("bytesRead"); // -1: not checked
        const std::string big = "big:300000:-1";
        QTest::newRow("renamed copies") << QStringList{"a/beach.jpg=photo", "b/IMG_0004.JPG=photo",
                                                       "c/report (1).doc=photo", "d/02 - Song=photo"}
                                        << "a/beach.jpg,b/IMG_0004.JPG,c/report (1).doc,d/02 - Song"
                                        << QList<int>{4, 1, 0, 0, 0} << "" << qint64(20);
        QTest::newRow("a size of its own is never read")
            << QStringList{"a/x.txt=twelve bytes", "a/y=zz", "b/z.doc=zz", "c/w=three"} << "a/y,b/z.doc"
            << QList<int>{2, 1, 0, 0, 2} << "" << qint64(4);
        QTest::newRow("equal sizes, differing in the first block: not read further")
            << QStringList{QString::fromStdString("a/x=" + big), "b/y=big:300000:10",
                           QString::fromStdString("c/z=" + big)}
            << "a/x,c/z" << QList<int>{2, 1, 1, 0, 0} << ""
            << qint64(3 * Verifier::FirstBlock + 2 * (300000 - Verifier::FirstBlock));
        QTest::newRow("equal sizes, differing in the last byte")
            << QStringList{QString::fromStdString("a/x=" + big), "b/y=big:300000:299999", "c/s=hello", "d/t=hellp"}
            << "" << QList<int>{0, 0, 4, 0, 0} << "" << qint64(600000 + 10);
        QTest::newRow("names alike, contents not")
            << QStringList{"a/x.txt=AAAA", "b/x.txt=BBBB", "c/y.txt=AAAA"} << "a/x.txt,c/y.txt"
            << QList<int>{2, 1, 1, 0, 0} << "" << qint64(-1);
        QTest::newRow("empty files are never copies") << QStringList{"a/e.txt=", "b/e.txt=", "c/f=", "d/x=1", "e/y=1"}
                                                      << "d/x,e/y" << QList<int>{2, 1, 0, 0, 0} << "" << qint64(2);
        QTest::newRow("several sets of one size")
            << QStringList{"a/1=AAAA", "b/2=BBBB", "c/3=AAAA", "d/4=BBBB", "e/5=CCCC"} << "a/1,c/3|b/2,d/4"
            << QList<int>{4, 2, 1, 0, 0} << "" << qint64(-1);
        QTest::newRow("changed while being read")
            << QStringList{QString::fromStdString("a/x=" + big), QString::fromStdString("b/y=" + big), "c/s=same",
                           "d/t=same"}
            << "c/s,d/t" << QList<int>{2, 1, 0, 2, 0} << "touch while reading" << qint64(-1);
        QTest::newRow("removed after the scan") << QStringList{"a/x=same", "b/y=same", "c/z=same"} << "a/x,b/y"
                                                << QList<int>{2, 1, 0, 1, 0} << "remove c/z" << qint64(-1);
        // Small files: the first block of each, and the rest only of those whose first block another shares.
        QTest::newRow("small, differing in the first block: a block of each")
            << QStringList{"a/s=big:20000:10", "b/t=big:20000:-1"} << "" << QList<int>{0, 0, 2, 0, 0} << ""
            << qint64(2 * Verifier::FirstBlock);
        QTest::newRow("up to 16 KiB: whole at once") << QStringList{"a/s=big:10000:10", "b/t=big:10000:-1"} << ""
                                                     << QList<int>{0, 0, 2, 0, 0} << "" << qint64(2 * 10000);
        QTest::newRow("small copies in one folder, named apart: each byte read once")
            << QStringList{"a/p=big:20000:-1", "a/q=big:20000:-1", "c/r=big:20000:10"} << "a/p,a/q"
            << QList<int>{2, 1, 1, 0, 0} << "" << qint64(2 * 20000 + Verifier::FirstBlock);
        QTest::newRow("small namesakes read whole, a stranger sharing their first block to its end")
            << QStringList{"a/x.dat=big:20000:-1", "b/x.dat=big:20000:-1", "c/y.dat=big:20000:19999"}
            << "a/x.dat,b/x.dat" << QList<int>{2, 1, 1, 0, 0} << "" << qint64(3 * 20000);
        QTest::newRow("small copies in one folder, changed while being read")
            << QStringList{"a/x=big:20000:-1", "a/y=big:20000:-1", "c/s=same", "d/t=same"} << "c/s,d/t"
            << QList<int>{2, 1, 0, 2, 0} << "touch while reading a/x a/y" << qint64(-1);
    }
    void byContents() {
        QFETCH(QStringList, files);
        QFETCH(QString, expected);
        QFETCH(QList<int>, counts);
        QFETCH(QString, meddle);
        QFETCH(qint64, bytesRead);
        // "touch while reading" the files named after it (a/x and b/y unless told)
        const bool touching = meddle.startsWith(QLatin1String("touch while reading"));
        QStringList touch = meddle.mid(int(std::strlen("touch while reading"))).split(' ', Qt::SkipEmptyParts);
        if (touching && touch.isEmpty()) touch = QStringList{"a/x", "b/y"};
        for (const int jobs : {1, 4}) {
            if (touching && jobs > 1) continue; // needs the events between chunks
            testutil::TempDir dir;
            const std::string root = testutil::tempPath(dir);
            QVERIFY(writeTree(root, files));
            ScanState state;
            HookHost host;
            scan(state, host, root, jobs, contentRule());
            QCOMPARE(state.results.size(), std::size_t(0)); // the walk only records
            if (meddle.startsWith(QLatin1String("remove")))
                QVERIFY(::unlink((root + meddle.section(QLatin1Char(' '), 1).toStdString()).c_str()) == 0);
            Verifier verifier(state, host);
            verifier.setJobs(jobs);
            verifier.setPumpInterval(0);
            bool touched = false;
            if (touching) {
                // Once every first block is read and the reading to the end has begun.
                host.hook = [&](Point p) {
                    if (p == Point::Verify && verifier.bytesVerified() > 2 * Verifier::FirstBlock + 8) {
                        touched = true;
                        for (const QString& f : touch)
                            touched = testutil::setMtime(root + f.toStdString(), 1700000100) && touched;
                        host.hook = nullptr;
                    }
                };
            }
            int problems = 0;
            verifier.setProblemReport([&](std::uint32_t, const std::string&) { ++problems; });
            std::vector<std::uint32_t> groups;
            state.Busy = true;
            const ContentCounts c = matchContents(state, verifier, groups);
            marking::defaultMarking(state.results);
            QCOMPARE(touched, touching);
            QCOMPARE((QList<int>{int(c.copies), int(c.sets), int(c.differ), int(c.unreadable), int(c.sizeOfTheirOwn)}),
                     counts);
            QVERIFY(c.complete);
            QCOMPARE(problems, counts[3]);
            QCOMPARE(state.DblCount, counts[1]);
            if (bytesRead >= 0) QCOMPARE(verifier.bytesVerified(), bytesRead);
            QVERIFY2(checkedSets(state, groups, root) == setsOf(expected),
                     qPrintable(QStringLiteral("jobs %1").arg(jobs)));
        }
    }

    // The rows of the cache's blocks are written by this thread while the lanes read on (under the
    // thread sanitizer, a race there shows), those read further once a row is written beside it; the
    // sets are those of a comparison without a cache, and the next run reads nothing.
    void cacheWrittenWhileTheLanesRead() {
        testutil::TempDir dir, cacheDir;
        const std::string root = testutil::tempPath(dir);
        // Enough files that the lanes hand many over while they still read: pairs, and strangers; a
        // third of the pairs over the size read whole at once, in one folder, so that a lane reads the
        // second to its end and the first through the file it still holds; a sixth of them so in two
        // folders, read to their end only once the first step, and the rows of their blocks, are done.
        std::vector<std::string> paths;
        for (int i = 0; i < 3000; ++i) {
            std::string words = "file " + std::to_string(i / 2);
            if (i % 6 < 2 || i % 12 == 2 || i % 12 == 3)
                words = words + std::string(std::size_t(Verifier::WholeSmall), 'w') + words;
            const int folder = i % 12 == 2 || i % 12 == 3 ? 40 + i % 2 : i / 2 % 40;
            paths.push_back(root + "d" + std::to_string(folder) + "/f" + std::to_string(i));
            QVERIFY(testutil::writeFile(paths.back(), words));
        }
        hashcachetest::letSettle(paths);
        struct statfs fs;
        const bool cacheable = ::statfs(root.c_str(), &fs) == 0 &&
                               (fs.f_type == EXT4_SUPER_MAGIC || fs.f_type == BTRFS_SUPER_MAGIC); // what it keeps
        const std::string cacheFile = testutil::tempPath(cacheDir) + "hashes.sqlite";
        std::string notice;
        std::set<QString> uncached;
        for (int round = 0; round < 3; ++round) {
            ScanState state;
            HookHost host;
            scan(state, host, root, 4, contentRule());
            const std::unique_ptr<HashCache> cache =
                round == 0 ? nullptr : HashCache::open(cacheFile, false, Verifier::HashLayout, notice);
            QVERIFY2(round == 0 || cache, notice.c_str());
            Verifier verifier(state, host);
            verifier.setPumpInterval(0);
            verifier.setJobs(4);
            verifier.setCache(cache.get());
            std::vector<std::uint32_t> groups;
            state.Busy = true;
            const ContentCounts c = matchContents(state, verifier, groups);
            QVERIFY(c.complete);
            QVERIFY2(c.cacheKept, c.cacheKept.message().c_str());
            QCOMPARE(c.sets, 1500);
            std::set<QString> found;
            for (std::size_t i = 0; i < state.results.size(); ++i)
                found.insert(QString::number(groups[i]) + QLatin1Char(' ') +
                             QString::fromStdString(state.files.fullPath(state.results.at(i).file)));
            if (round == 0) uncached = found;
            QCOMPARE(found, uncached);
            // Each file read, then known from the round before.
            QCOMPARE(c.hashed, round == 1 || (round == 2 && !cacheable) ? 3000 : 0);
            QCOMPARE(c.fromCache, round == 2 && cacheable ? 3000 : 0);
        }
    }

    // One file reached by several paths, hard links, is never two copies: of its paths the one nearest
    // to the folder given stays, although the walk meets the deeper ones first (the file lies in the
    // folder the file system lists last), and a copy of it elsewhere makes a set with that one.
    void hardLinksAreNeverTwoCopies() {
        testutil::TempDir dir;
        const std::string root = testutil::tempPath(dir);
        for (int i = 0; i < 8; ++i)
            QVERIFY(testutil::makeDir(root + "t" + std::to_string(i) + "/deeper"));
        const std::vector<std::string> order = testutil::readdirOrder(root);
        const std::string file = root + order.back() + "/x";
        QVERIFY(testutil::writeFile(file, "same"));
        for (std::size_t i = 0; i + 1 < order.size(); ++i)
            QVERIFY(::link(file.c_str(), (root + order[i] + "/deeper/link").c_str()) == 0);
        for (const bool withCopy : {false, true}) {
            if (withCopy) QVERIFY(testutil::writeFile(root + order.back() + "/copy", "same"));
            ScanState state;
            HookHost host;
            scan(state, host, root, 1, contentRule());
            QCOMPARE(state.files.count(), std::size_t(withCopy ? 9 : 8)); // every path recorded by the walk
            QVERIFY(state.files.fullPath(0) != file);                     // a deeper one met first
            Verifier verifier(state, host);
            verifier.setPumpInterval(0);
            std::vector<std::uint32_t> groups;
            state.Busy = true;
            const ContentCounts c = matchContents(state, verifier, groups);
            marking::defaultMarking(state.results);
            QCOMPARE(c.secondPaths, 7);
            QCOMPARE(c.sets, withCopy ? 1 : 0);
            QCOMPARE(c.sizeOfTheirOwn, withCopy ? 0 : 1);
            QCOMPARE(verifier.bytesVerified(), withCopy ? 8 : 0);
            if (withCopy)
                QVERIFY(checkedSets(state, groups, root) ==
                        setsOf(QString::fromStdString(order.back() + "/x," + order.back() + "/copy")));
        }
    }
};

QTEST_GUILESS_MAIN(TestVerify)
#include "tst_verify.moc"
